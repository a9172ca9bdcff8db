/*
 * Tests PeakLabels::noteText, which names the nearest note of a frequency with its octave and any
 * cents offset. It uses the given tuning, or 440 Hz when none is given, with sharp names unless
 * flat names are passed, and returns nullopt when the input names no note.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/PeakLabels.h"

namespace render {
namespace {

TEST(PeakLabels, NoteTexts) {
    struct Case {
        double f;
        std::optional<double> tuning;
        const char *text;
    };
    // 452 Hz is about 47 cents above A4 and stays A4, while 454 Hz (about 54 cents) rounds to A#4
    // at -46c. Halving 16 Hz to 8 Hz moves C0 to C-1 with the same offset.
    for (const Case &c : {Case{440.0, {}, "A4"}, Case{445.0, {}, "A4+20c"}, Case{452.0, {}, "A4+47c"},
                          Case{454.0, {}, "A#4-46c"}, Case{16.0, {}, "C0-38c"}, Case{8.0, {}, "C-1-38c"},
                          Case{442.0, 442.0, "A4"}, Case{261.6256, {}, "C4"}})
        EXPECT_EQ(PeakLabels::noteText(c.f, c.tuning), std::optional<std::string>(c.text)) << c.f;
    EXPECT_EQ(PeakLabels::noteText(454.0, {}, foundation::noteNamesFlats), std::optional<std::string>("Bb4-46c"));
}

TEST(PeakLabels, FrequenciesThatNameNoNote) {
    // Zero, negative, infinite and NaN frequencies, and a zero tuning, yield no name.
    for (double f : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(PeakLabels::noteText(f, {}), std::nullopt) << f;
    EXPECT_EQ(PeakLabels::noteText(440.0, 0.0), std::nullopt);
}

}  // namespace
}  // namespace render
