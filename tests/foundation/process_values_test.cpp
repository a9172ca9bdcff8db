#include "app/ProcessValues.h"

#include <gtest/gtest.h>

namespace {

struct PlatformCase {
    app::PlatformFlags flags;
    const char *name;
    const char *font;
};

class PlatformTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformTest, NameAndFontFamily) {
    const PlatformCase &c = GetParam();
    EXPECT_EQ(app::platformName(c.flags), c.name);
    EXPECT_EQ(app::fontFamilyFor(c.flags), std::vector<std::string>{c.font});
}

INSTANTIATE_TEST_SUITE_P(Flags, PlatformTest,
                         ::testing::Values(PlatformCase{{0, 0, 0}, "Generic", "sans-serif"},
                                           PlatformCase{{0, 1, 0}, "Mac", "SF Pro Text"},
                                           PlatformCase{{1, 0, 0}, "Windows", "Segoe UI"},
                                           PlatformCase{{1, 1, 0}, "Windows", "Segoe UI"}));

TEST(ProcessValues, ThisPlatformIsGeneric) {
    EXPECT_EQ(app::platformName(app::platformFlags()), "Generic");
    EXPECT_EQ(app::fontFamily(), std::vector<std::string>{"sans-serif"});
    EXPECT_EQ(app::platformFlags().stdinFunctionsImplemented, 0);
}

TEST(ProcessValues, SymbolsAreTheirUtf8Bytes) {
    EXPECT_EQ(app::sharpSign, "\u266F");
    EXPECT_EQ(app::flatSign, "\u266D");
    EXPECT_EQ(app::greekSmallBeta, "\u03B2");
}

TEST(ProcessValues, NoteTables) {
    EXPECT_EQ(app::noteNamesSharps[1], "C#");
    EXPECT_EQ(app::noteNamesFlats[10], "Bb");
    for (size_t i = 0; i < 12; ++i) {
        const bool altered = i == 1 || i == 3 || i == 6 || i == 8 || i == 10;
        EXPECT_EQ(app::noteNamesSharpSigns[i].size(), altered ? 4u : 1u) << i;
        EXPECT_EQ(app::noteNamesFlatSigns[i].size(), altered ? 4u : 1u) << i;
        EXPECT_EQ(app::noteNamesSharpSigns[i].substr(0, 1), app::noteNamesSharps[i].substr(0, 1)) << i;
        EXPECT_EQ(app::noteNamesFlatSigns[i].substr(0, 1), app::noteNamesFlats[i].substr(0, 1)) << i;
    }
    EXPECT_EQ(app::noteNamesSharpSigns[6], "F\u266F");
    EXPECT_EQ(app::noteNamesFlatSigns[3], "E\u266D");
}

}  // namespace
