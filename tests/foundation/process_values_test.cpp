/*
 * Checks how three platform flags pick a platform name and a font family, and that this build
 * reports the generic platform. It also checks that the musical sign constants and the
 * twelve-entry note name tables agree with each other.
 */
#include "foundation/ProcessValues.h"

#include <gtest/gtest.h>

namespace {

struct PlatformCase {
    foundation::PlatformFlags flags;
    const char *name;
    const char *font;
};

class PlatformTest : public ::testing::TestWithParam<PlatformCase> {};

// The first flag set gives Windows whatever the second flag is. The second flag alone gives Mac,
// and neither gives Generic, each with a one-family font list.
TEST_P(PlatformTest, NameAndFontFamily) {
    const PlatformCase &c = GetParam();
    EXPECT_EQ(foundation::platformName(c.flags), c.name);
    EXPECT_EQ(foundation::fontFamilyFor(c.flags), std::vector<std::string>{c.font});
}

INSTANTIATE_TEST_SUITE_P(Flags, PlatformTest,
                         ::testing::Values(PlatformCase{{0, 0, 0}, "Generic", "sans-serif"},
                                           PlatformCase{{0, 1, 0}, "Mac", "SF Pro Text"},
                                           PlatformCase{{1, 0, 0}, "Windows", "Segoe UI"},
                                           PlatformCase{{1, 1, 0}, "Windows", "Segoe UI"}));

TEST(ProcessValues, ThisPlatformIsGeneric) {
    EXPECT_EQ(foundation::platformName(foundation::platformFlags()), "Generic");
    EXPECT_EQ(foundation::fontFamily(), std::vector<std::string>{"sans-serif"});
    // On this build the flags report that no standard input functions are implemented.
    EXPECT_EQ(foundation::platformFlags().stdinFunctionsImplemented, 0);
}

TEST(ProcessValues, SymbolsAreTheirUtf8Bytes) {
    EXPECT_EQ(foundation::sharpSign, "\u266F");
    EXPECT_EQ(foundation::flatSign, "\u266D");
    EXPECT_EQ(foundation::greekSmallBeta, "\u03B2");
}

TEST(ProcessValues, NoteTables) {
    EXPECT_EQ(foundation::noteNamesSharps[1], "C#");
    EXPECT_EQ(foundation::noteNamesFlats[10], "Bb");
    // Counting from C at 0, indexes 1, 3, 6, 8 and 10 are the altered notes. Their sign forms are
    // four bytes, the letter plus a three-byte UTF-8 sign, while the others are the bare letter.
    // Every sign form starts with the same letter as the plain ASCII name.
    for (size_t i = 0; i < 12; ++i) {
        const bool altered = i == 1 || i == 3 || i == 6 || i == 8 || i == 10;
        EXPECT_EQ(foundation::noteNamesSharpSigns[i].size(), altered ? 4u : 1u) << i;
        EXPECT_EQ(foundation::noteNamesFlatSigns[i].size(), altered ? 4u : 1u) << i;
        EXPECT_EQ(foundation::noteNamesSharpSigns[i].substr(0, 1), foundation::noteNamesSharps[i].substr(0, 1)) << i;
        EXPECT_EQ(foundation::noteNamesFlatSigns[i].substr(0, 1), foundation::noteNamesFlats[i].substr(0, 1)) << i;
    }
    EXPECT_EQ(foundation::noteNamesSharpSigns[6], "F\u266F");
    EXPECT_EQ(foundation::noteNamesFlatSigns[3], "E\u266D");
}

}  // namespace
