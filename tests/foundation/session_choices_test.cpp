#include "foundation/SessionChoices.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace foundation;

TEST(SessionChoices, AlignmentMethodNamesRoundTrip) {
    for (auto m : {AlignmentMethod::TimewarpWithTuning, AlignmentMethod::Timewarp})
        EXPECT_EQ(alignmentMethodFromName(alignmentMethodName(m)), m);
    EXPECT_STREQ(alignmentMethodName(AlignmentMethod::Timewarp), "timewarp");
}

// Only the whole name, exactly as written, is taken: a prefix, a different
// case, a space, an empty text or one of another choice's names is refused.
TEST(SessionChoices, OnlyExactNamesAreTaken) {
    for (std::string_view text : {"", "wave", "Waveform", "waveform ", " waveform", "overlay-none"})
        EXPECT_EQ(visualModeFromName(text), std::nullopt) << text;
    for (std::string_view text : {"", "overlay", "none", "Overlay-None", "waveform"})
        EXPECT_EQ(overlayLevelFromName(text), std::nullopt) << text;
    for (std::string_view text : {"", "timewarp-", "TIMEWARP", "timewarp-with-tuning ", "waveform"})
        EXPECT_EQ(alignmentMethodFromName(text), std::nullopt) << text;
    // A name with a NUL inside is not the name before the NUL.
    EXPECT_EQ(visualModeFromName(std::string_view("waveform\0x", 10)), std::nullopt);
}

}  // namespace
