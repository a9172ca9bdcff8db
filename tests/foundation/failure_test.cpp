/*
 * Checks the text describeFailure produces. Fail gives "Fail: " and its message; SysErr gives the
 * system's error text and a bracketed short errno name. Basic failures give their bare kind name,
 * and other std::exception types give their what() text.
 */
#include "foundation/Failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

using namespace foundation;

TEST(DescribeFailure, GeneralFailureCarriesItsMessage) {
    EXPECT_EQ(describeFailure(Fail("Truncated write")), "Fail: Truncated write");
}

TEST(DescribeFailure, SystemFailureGivesTextAndShortName) {
    EXPECT_EQ(describeFailure(SysErr(ENOENT, "open")), "SysErr: No such file or directory [noent]");
    // Errno 99999 has no known short name. Only the "SysErr: " prefix is checked, since the system
    // text for it varies, and errnoShortName reports "<UNKNOWN>".
    EXPECT_EQ(describeFailure(SysErr(99999, "open")).substr(0, 8), "SysErr: ");
    EXPECT_EQ(errnoShortName(99999), "<UNKNOWN>");
}

TEST(DescribeFailure, BasicFailuresGiveTheirNames) {
    EXPECT_EQ(describeFailure(OverflowFailure()), "Overflow");
    EXPECT_EQ(describeFailure(SubscriptFailure()), "Subscript");
    EXPECT_EQ(describeFailure(ClosedStreamFailure()), "ClosedStream");
    EXPECT_EQ(describeFailure(Failure(FailureKind::Shape)), "Shape");
}

TEST(DescribeFailure, OtherExceptionsGiveTheirText) {
    EXPECT_EQ(describeFailure(std::runtime_error("boom")), "boom");
}
