/*
 * Checks that StringBuilder grows by doubling and keeps arbitrary bytes, and that
 * Checked::floorDiv rounds down.
 */
#include "foundation/StringBuilder.h"

#include <gtest/gtest.h>

#include "foundation/Failure.h"

using foundation::StringBuilder;

TEST(StringBuilder, AppendsAndDoublesSoThatItNeverEndsFull) {
    StringBuilder b(4);
    EXPECT_EQ(b.capacity(), 4);
    b.append("abc");
    EXPECT_EQ(b.capacity(), 4);
    b.append("d");  // would fill it exactly: doubles
    EXPECT_EQ(b.capacity(), 8);
    // "efgh" brings the used count to 8, which fills 8 and doubles it to 16. The 13 letters then
    // take the count to 21, past 16, so it ends at 32.
    b.appendAll({"efgh", "", "ijklmnopqrstu"});
    EXPECT_EQ(b.capacity(), 32);
    EXPECT_EQ(b.used(), 21);
    EXPECT_EQ(b.text(), "abcdefghijklmnopqrstu");
    StringBuilder fresh;
    EXPECT_EQ(fresh.capacity(), 4096);
    EXPECT_EQ(fresh.text(), "");
}

TEST(StringBuilder, KeepsBytesAsTheyAre) {
    StringBuilder b;
    const std::string bytes("a\0\xff\n", 4);
    b.append(bytes);
    EXPECT_EQ(b.text(), bytes);
}

#include "foundation/MathUtil.h"

TEST(CheckedFloorDiv, RoundsDown) {
    // Rounds toward negative infinity where C++ division truncates: -7 / 2 gives -4, not -3.
    EXPECT_EQ(foundation::Checked::floorDiv(-7, 2), -4);
    EXPECT_EQ(foundation::Checked::floorDiv(7, 2), 3);
    EXPECT_EQ(foundation::Checked::floorDiv(-8, 2), -4);
    EXPECT_EQ(foundation::Checked::floorDiv(7, -2), -4);
    EXPECT_THROW(foundation::Checked::floorDiv(1, 0), foundation::DivFailure);
}
