// Semitone-spaced features: the set-up of the bin map, the fold of one
// spectrum, and the feature stream over a mono source.
#include "analysis/SemitoneFeatures.h"

#include "foundation/Matrix.h"
#include "tests/analysis/Signals.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>

using namespace analysis;
using analysistest::memorySource;
using analysistest::pi;

namespace {

// Converts a frequency to its MIDI pitch, floor(12·log2(f/440) + 69), then shifts it so the
// crossover pitch lands on the crossover bin. For example, 1500 Hz gives floor(90.23) = 90, so at
// 24 kHz the slot is 33 + 90 − 78 = 45.
int64_t semitoneSlot(double f, const SemitoneMap &m) {
    return m.crossoverBin + int64_t(std::floor(12.0 * std::log2(f / 440.0) + 69.0)) - m.crossoverMidi;
}

}  // namespace

// At 24 kHz, 24000 / 1024 = 23.4375 Hz per bin, which gives 513 bins from 0 to 512. Bin 21 is 492
// Hz and bin 22 is 515.6 Hz, so the 500 Hz floor falls between them. The crossover bin is 33, at
// 773.4375 Hz, where floor(12·log2(1.7578) + 69) = floor(78.76) = 78.
TEST(SemitoneMap, SetUpAt24kHzWithoutReference) {
    const SemitoneMap m = SemitoneMap::make(24000.0, std::nullopt);
    EXPECT_EQ(m.binWidth, 23.4375);
    EXPECT_EQ(m.crossoverBin, 33);
    EXPECT_EQ(m.crossoverMidi, 78);
    ASSERT_EQ(m.slotOfBin.size(), 513u);
    for (int b = 0; b <= 21; ++b) EXPECT_EQ(m.slotOfBin[b], -1) << b;  // below 500 Hz
    for (int b = 22; b < 33; ++b) EXPECT_EQ(m.slotOfBin[b], b) << b;   // one slot per bin
    EXPECT_EQ(m.slotOfBin[33], 33);  // the semitone of the crossover frequency
    // From the crossover up, slots follow the semitone formula and never decrease. They are capped
    // at 83, so a column has 84 rows.
    for (int b = 33; b <= 512; ++b) {
        EXPECT_EQ(m.slotOfBin[b], std::min<int64_t>(83, semitoneSlot(b * 23.4375, m))) << b;
        EXPECT_GE(m.slotOfBin[b], m.slotOfBin[b - 1]) << b;
    }
}

// At 48 kHz each bin is twice as wide, at 46.875 Hz, yet the crossover stays at bin 33. Bins above
// 13 kHz are dropped as well as those below 500 Hz.
TEST(SemitoneMap, BinsPastThirteenKilohertzAreIgnored) {
    const SemitoneMap m = SemitoneMap::make(48000.0, std::nullopt);  // bin 512 is 24 kHz
    EXPECT_EQ(m.crossoverBin, 33);
    for (int b = 0; b <= 512; ++b) {
        const double f = b * m.binWidth;
        if (f < 500.0 || f > 13000.0) {
            EXPECT_EQ(m.slotOfBin[b], -1) << b;
        } else {
            EXPECT_EQ(m.slotOfBin[b], b < 33 ? b : std::min<int64_t>(83, semitoneSlot(f, m))) << b;
        }
    }
    // 277 · 46.875 = 12984.4 Hz, just under the 13 kHz limit, and 278 · 46.875 = 13031.25 Hz, just
    // over it.
    EXPECT_NE(m.slotOfBin[277], -1);  // 12984 Hz
    EXPECT_EQ(m.slotOfBin[278], -1);  // 13031 Hz
}

// The reference replaces 440 in the pitch formula. 773.4375 / 415 = 1.864 gives floor(79.78) = 79
// as the crossover pitch, one higher than without a reference, and every slot above the crossover
// is recomputed against it.
TEST(SemitoneMap, AReferenceFrequencyMovesTheSemitoneSlots) {
    const SemitoneMap m = SemitoneMap::make(24000.0, 415.0);
    // 773.4 Hz is 79.x in MIDI pitch at A = 415
    EXPECT_EQ(m.crossoverMidi, int64_t(std::floor(12.0 * std::log2(33 * 23.4375 / 415.0) + 69.0)));
    for (int b = 33; b <= 512; ++b) {
        const int64_t t = 33 + int64_t(std::floor(12.0 * std::log2(b * 23.4375 / 415.0) + 69.0)) - m.crossoverMidi;
        EXPECT_EQ(m.slotOfBin[b], std::min<int64_t>(83, t)) << b;
    }
}

// The set-up writes to the "samplestream" log channel. A missing reference is printed as *none*,
// and a given one as its number.
TEST(SemitoneMap, LogsItsSetUp) {
    testsupport::expectLog(
        "samplestream", [] { SemitoneMap::make(24000.0, std::nullopt); },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"SemitoneishFeatureBlockStreamFn: binWidth = 23.4375",
                                              "SemitoneishFeatureBlockStreamFn: crossoverBin = 33",
                                              "SemitoneishFeatureBlockStreamFn: crossoverMidi = 78 (773.438 Hz "
                                              "with referenceFrequency = *none*)"});
        });
    testsupport::expectLog(
        "samplestream", [] { SemitoneMap::make(24000.0, 432.0); },
        [](const std::string &log) {
            return testsupport::inOrder(log, {"(773.438 Hz with referenceFrequency = 432)"});
        });
}

// A column reads 513 interleaved (re, im) pairs, 1026 doubles in all, and adds each kept bin's
// magnitude into its slot. An all-zero spectrum gives 84 zeros.
TEST(SemitoneMap, FoldsMagnitudesIntoSlots) {
    const SemitoneMap m = SemitoneMap::make(24000.0, std::nullopt);
    std::vector<double> spectrum(1026, 0.0);
    EXPECT_EQ(m.column(spectrum.data(), 513), std::vector<double>(84, 0.0));
    // bins 10 (ignored), 25 (its own slot), and 500 and 501 (one semitone)
    auto set = [&](int b, double re, double im) {
        spectrum[2 * b] = re;
        spectrum[2 * b + 1] = im;
    };
    set(10, 7.0, 0.0);
    set(25, 3.0, 4.0);
    set(500, 0.0, 2.0);
    set(501, -1.0, 0.0);
    // Bins 500 and 501 share a semitone, so their magnitudes 2 and 1 add to 3. Bin 25 keeps its
    // own slot with |3 + 4i| = 5. Bin 10, at 234 Hz, is below the floor and is dropped.
    ASSERT_EQ(m.slotOfBin[500], m.slotOfBin[501]);
    std::vector<double> expected(84, 0.0);
    expected[25] = 5.0;
    expected[m.slotOfBin[500]] = 3.0;
    EXPECT_EQ(m.column(spectrum.data(), 513), expected);
    // Scaling every component by 4 scales each column entry by exactly 4, so the fold is linear in
    // magnitude, with no log or normalisation.
    for (double &v : spectrum) v *= 4.0;  // louder: proportionally larger
    for (double &v : expected) v *= 4.0;
    EXPECT_EQ(m.column(spectrum.data(), 513), expected);
}

// Builds the expected columns directly: a 1024-point Hann-windowed DFT of a frame centred on
// sample k·hop, with samples outside the signal taken as zero. The results are then folded with
// the same map.
TEST(SemitoneFeatureStream, ColumnsAreTheWindowedSpectraOfCentredFrames) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> s(5000);
    for (double &v : s) v = u(random);
    const int64_t hop = 480;
    auto stream = makeSemitoneFeatureStream(memorySource(s), hop);
    const SemitoneMap m = SemitoneMap::make(24000.0, std::nullopt);
    std::vector<std::vector<double>> columns;
    while (auto block = stream->read()) {
        ASSERT_EQ(block->rows(), 84);
        ASSERT_EQ(block->columns(), 1);
        std::vector<double> c(84);
        for (int i = 0; i < 84; ++i) c[i] = foundation::RealMatrix::at(*block, i, 0);
        columns.push_back(c);
    }
    // One column per hop until the centre passes the end plus half a frame: (5000 + 512 + 479) /
    // 480 = 12 columns.
    ASSERT_EQ(columns.size(), size_t((5000 + 512 + hop - 1) / hop));
    for (size_t k : {size_t(0), size_t(4), columns.size() - 1}) {
        std::vector<double> spectrum(1026, 0.0);
        for (int b = 0; b <= 512; ++b) {
            std::complex<double> x = 0.0;
            for (int i = 0; i < 1024; ++i) {
                // Frame k starts 512 samples before its centre, so frame 0 is half padding.
                const int64_t at = int64_t(k) * hop - 512 + i;
                if (at < 0 || at >= 5000) continue;
                const double w = 0.5 - 0.5 * std::cos(2 * pi * i / 1024.0);
                x += s[at] * w * std::polar(1.0, -2 * pi * b * i / 1024.0);
            }
            spectrum[2 * b] = x.real();
            spectrum[2 * b + 1] = x.imag();
        }
        const std::vector<double> expected = m.column(spectrum.data(), 513);
        // The tolerance is relative to each expected value plus one, so both large and near-zero
        // entries are checked.
        for (int i = 0; i < 84; ++i) EXPECT_NEAR(columns[k][i], expected[i], 1e-9 * (1.0 + expected[i])) << k << " " << i;
    }
}

// A 1500 Hz sine should make slot 45 the largest entry (see semitoneSlot).
TEST(SemitoneFeatureStream, ASineLightsItsSemitone) {
    std::vector<double> s(24000);
    const double f = 1500.0;
    for (size_t i = 0; i < s.size(); ++i) s[i] = std::sin(2 * pi * f * double(i) / 24000.0);
    auto stream = makeSemitoneFeatureStream(memorySource(s), 480);
    // Skips 20 columns so the column read next is centred at sample 9600, where the whole frame
    // lies inside the signal.
    for (int k = 0; k < 20; ++k) stream->read();  // past the start
    const auto block = stream->read();
    ASSERT_TRUE(block);
    int64_t best = 0;
    for (int i = 1; i < 84; ++i)
        if (foundation::RealMatrix::at(*block, i, 0) > foundation::RealMatrix::at(*block, best, 0)) best = i;
    EXPECT_EQ(best, semitoneSlot(f, SemitoneMap::make(24000.0, std::nullopt)));
}
