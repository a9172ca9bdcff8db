// A result holds a value or a failure with its kind and text; the
// containment rule turns every standard exception into such a failure but
// lets exhausted memory (and anything that is not a standard exception) go
// on.
#include "foundation/Contain.h"
#include "foundation/Result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace foundation_result_test {

using foundation::Failed;
using foundation::FailureKind;
using foundation::Result;

TEST(Result, HoldsAValueOrAFailureWithItsKind) {
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(**made, 7);
    std::unique_ptr<int> taken = std::move(made).value();
    EXPECT_EQ(*taken, 7);

    const Result<std::unique_ptr<int>> missing =
        Result<std::unique_ptr<int>>::failure(FailureKind::FileNotFound, "File \"a.wav\" not found");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.kind(), FailureKind::FileNotFound);
    EXPECT_EQ(missing.error(), "File \"a.wav\" not found");
}

// Asking a result for what it does not hold is an internal error, never a
// read of the wrong alternative.
TEST(Result, AskingForWhatIsNotThereIsAnInternalError) {
    const Result<int> failed = Failed{FailureKind::InvalidFileFormat, "bad header"};
    const Result<int> value = 3;
    try {
        (void)failed.value();
        ADD_FAILURE() << "no failure";
    } catch (const foundation::Fail &e) {
        EXPECT_EQ(std::string(e.what()), "Internal error: the value of a failed result was asked for: bad header");
    }
    EXPECT_THROW((void)value.kind(), foundation::Fail);
    EXPECT_THROW((void)value.error(), foundation::Fail);
}

struct ContainCase {
    const char *name;
    std::function<void()> raise;
    FailureKind kind;
    std::string text;  // the standard description, as users always saw it
};

void PrintTo(const ContainCase &c, std::ostream *os) { *os << c.name; }

class Contain : public ::testing::TestWithParam<ContainCase> {};

TEST_P(Contain, GivesTheFailureWithItsKindAndDescription) {
    const std::optional<Failed> failed = foundation::contain(GetParam().raise);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, GetParam().kind);
    EXPECT_EQ(failed->text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Contain,
    ::testing::Values(
        ContainCase{"general", [] { throw foundation::Fail("Truncated write"); }, FailureKind::Fail,
                    "Fail: Truncated write"},
        ContainCase{"general of a kind",
                    [] { throw foundation::Fail(FailureKind::FailedToWriteFile, "Unable to open \"f\" for writing"); },
                    FailureKind::FailedToWriteFile, "Fail: Unable to open \"f\" for writing"},
        ContainCase{"system", [] { throw foundation::SysErr(ENOSPC, "write"); }, FailureKind::SysErr,
                    "SysErr: No space left on device [nospc]"},
        ContainCase{"without text", [] { throw foundation::OverflowFailure(); }, FailureKind::Overflow, "Overflow"},
        ContainCase{"kind with its own text",
                    [] { throw foundation::Failure(FailureKind::UnknownFileType, "Unknown file type for file \"a\""); },
                    FailureKind::UnknownFileType, "Unknown file type for file \"a\""},
        ContainCase{"other standard exception", [] { throw std::length_error("vector::reserve"); },
                    FailureKind::Other, "vector::reserve"}));

TEST(Containment, WorkThatRunsThroughGivesNothing) {
    int runs = 0;
    EXPECT_FALSE(foundation::contain([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
}

// Exhausted memory is no failure of one piece of work: it goes on to the
// top-level path, unchanged; so does what is not a standard exception.
TEST(Containment, ExhaustedMemoryAndForeignExceptionsGoOn) {
    EXPECT_THROW(foundation::contain([] { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_THROW(foundation::contain([] { throw std::bad_array_new_length(); }), std::bad_array_new_length);
    EXPECT_THROW(foundation::contain([] { throw 7; }), int);
}

}  // namespace foundation_result_test
