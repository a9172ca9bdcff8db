#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "spectral/Cepstral.h"
#include "spectral/Peak.h"
#include "sources.h"

namespace spectral {
namespace {

using foundation::RealMatrix;
using foundation::StorageOrder;

TEST(Peak, LocalPeaksAndPlateaus) {
    std::vector<double> v{1, 3, 3, 2, 5};
    EXPECT_FALSE(Peak::isLocalPeak(0, v));
    EXPECT_FALSE(Peak::isLocalPeak(0, std::vector<double>{2, 2, 2}));
    EXPECT_TRUE(Peak::isLocalPeak(0, std::vector<double>{2, 1, 2}));
    EXPECT_TRUE(Peak::isLocalPeak(1, v));   // the right neighbour may be equal
    EXPECT_FALSE(Peak::isLocalPeak(2, v));  // the left one must be lower
    EXPECT_TRUE(Peak::isLocalPeak(4, v));
    EXPECT_THROW(Peak::isLocalPeak(1, std::vector<double>{1, std::nan(""), 0}), foundation::UnorderedFailure);
}

TEST(Peak, Interpolation) {
    std::vector<double> v{0, 1, 3, 2, 0, 4};
    EXPECT_DOUBLE_EQ(*Peak::interpolate(2, v), 2.0 + 0.5 * (1.0 - 2.0) / (1.0 - 6.0 + 2.0));
    EXPECT_EQ(*Peak::interpolate(5, v), 5.0);  // at the end: its index
    EXPECT_FALSE(Peak::interpolate(1, v));
    EXPECT_EQ(*Peak::interpolate(0, std::vector<double>{2, 1}), 0.0);
}

TEST(Peak, Mass) {
    std::vector<double> v{1, 2, 5, 3, 1, 2};
    EXPECT_EQ(Peak::mass(2, v), 1 + 2 + 5 + 3);  // the trough at 4 is not added
    EXPECT_EQ(Peak::mass(3, v), 0.0);
}

TEST(Cepstrum, SilentSliceHasNoCandidates) {
    EXPECT_TRUE(Cepstrum::candidates(std::vector<double>(40, -13.8), 20, 24000.0).empty());
}

TEST(Cepstrum, SinglePeakHasFullSalience) {
    std::vector<double> v(40);
    for (int64_t i = 0; i < 40; ++i) v[size_t(i)] = -std::abs(double(i - 10));
    auto c = Cepstrum::candidates(v, 50, 24000.0);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].salience, 5.0);
    EXPECT_NEAR(c[0].pitch, 69.0 + 12.0 * std::log2(24000.0 / 60.0 / 440.0), 1e-12);
}

TEST(Cepstrum, RahmonicsAddTheirMass) {
    // Peaks at slice indices 10, 30 and 50 with offset 10: quefrencies 20,
    // 40 and 60, a chain from 10.
    std::vector<double> v(60, 0.0);
    for (int64_t i : {10, 30, 50}) v[size_t(i)] = 1.0;
    v[55] = 0.3;  // a lone lower peak
    auto c = Cepstrum::candidates(v, 10, 24000.0);
    ASSERT_EQ(c.size(), 4u);  // 10, 50, 30 (its own mass again), 55
    EXPECT_NEAR(c[0].pitch, 69.0 + 12.0 * std::log2(24000.0 / 20.0 / 440.0), 1e-9);
    EXPECT_GT(c[0].salience, c[1].salience);
}

TEST(Cepstrum, ReadOfSeveralColumnsFails) {
    RealMatrix two = RealMatrix::constant(StorageOrder::ColumnMajor, {2, 2048}, 0.0);
    try {
        Cepstrum::prepareColumns([&] { return two; }, 1);
        FAIL() << "no failure";
    } catch (const foundation::Fail &f) {
        EXPECT_EQ(f.message(), "Internal error: read (s, 1) returned 2 more than one column");
    }
    int reads = 0;
    auto block = Cepstrum::prepareColumns(
        [&] {
            ++reads;
            if (reads > 2) return RealMatrix::constant(StorageOrder::ColumnMajor, {0, 4}, 0.0);
            return RealMatrix::constant(StorageOrder::ColumnMajor, {1, 4}, 2.0);
        },
        5);
    EXPECT_EQ(block.frames.size(), 2u);
    EXPECT_EQ(block.rms, (std::vector<double>{2.0, 2.0}));
}

CepstrumStage stageFor(double rate) {
    FrameTransform t = FFT::create(2048, Window::hann());
    return CepstrumStage{.fft = t.fft,
                         .window = t.window,
                         .rate = rate,
                         .minFrequency = 55.0,
                         .maxFrequency = 1760.0,
                         .refineLow = 55.0,
                         .refineHigh = 1760.0};
}

TEST(Cepstrum, HarmonicToneFindsItsPitch) {
    const double rate = 24000.0, f0 = 220.0;
    std::vector<double> x(24000, 0.0);
    for (int h = 1; h <= 10; ++h) {
        std::vector<double> s = spectral_test::sine(24000, f0 * h, rate, 0.5 / h);
        for (size_t i = 0; i < x.size(); ++i) x[i] += s[i];
    }
    auto stream = cepstralStream(spectral_test::monoSource(x, rate), stageFor(rate));
    EXPECT_EQ(stream->startTime(), RealTime());  // frames stamped at their centre
    std::optional<CepstralColumn> c;
    for (int i = 0; i < 20; ++i) c = stream->read();
    ASSERT_TRUE(c);
    EXPECT_EQ(stream->time(), RealTime::fromFrames(rate, 20 * 256));
    ASSERT_FALSE(c->candidates.empty());
    EXPECT_NEAR(c->candidates[0].pitch, 57.0, 0.1);  // A3
    EXPECT_NEAR(c->rms, 0.5 * std::sqrt(1.5497677311665408 / 2.0), 0.01);
}

// The refinement tries the largest bin near the candidate's own bin k: the
// bins within two cepstral indices of k's quefrency (2048 / k), at least two
// either side. A note's cepstral pitch can lie three bins sharp at G5, where
// a small peak on the flank of the note's peak used to be taken for it; a
// peak beyond that reach is not taken, and nothing changes when the largest
// bin within reach is not a local peak.
TEST(Cepstrum, RefinementTakesTheLargestPeakWithinReach) {
    const CepstrumStage stage = stageFor(24000.0);
    const double perBin = 24000.0 / 2048.0;
    const auto pitchAtBin = [&](double bin) { return 69.0 + 12.0 * std::log2(bin * perBin / 440.0); };
    struct Case {
        double candidateBin;
        std::vector<std::pair<int64_t, double>> bins;  // over a flat floor of 1e-4
        std::optional<int64_t> peak;                    // the peak taken, none: unchanged
    } cases[] = {
        // G5 and A5 with a flank peak where their cepstral pitch lies (reach 66..75, 73..84).
        {70.0, {{65, 0.1}, {66, 0.6}, {67, 1.0}, {68, 0.7}, {69, 0.03}, {70, 0.05}, {71, 0.02}}, 67},
        {78.0, {{74, 0.6}, {75, 1.0}, {76, 0.5}, {77, 0.03}, {78, 0.04}, {79, 0.02}}, 75},
        // The ends of bin 70's reach: a larger peak at 66 or 75 is taken,
        // one at 65 or 76 (a second voice a semitone and a half away) is not.
        {70.0, {{69, 0.02}, {70, 0.05}, {71, 0.02}, {66, 1.0}}, 66},
        {70.0, {{69, 0.02}, {70, 0.05}, {71, 0.02}, {75, 1.0}}, 75},
        {70.0, {{69, 0.02}, {70, 0.05}, {71, 0.02}, {65, 1.0}}, 70},
        {70.0, {{69, 0.02}, {70, 0.05}, {71, 0.02}, {76, 1.0}}, 70},
        // At 1 kHz (bin 85, reach 79..92) a voice a minor third above lies beyond.
        {85.0, {{84, 0.02}, {85, 0.05}, {86, 0.02}, {101, 1.0}}, 85},
        // A peak seven bins off lies beyond the reach of bin 40 (38..42).
        {40.0, {{40, 0.02}, {41, 0.05}, {42, 0.02}, {46, 0.6}, {47, 1.0}, {48, 0.6}}, 41},
        // Bins rising through the reach of bin 30 (28..32) to a peak beyond it.
        {30.0, {{28, 0.1}, {29, 0.2}, {30, 0.3}, {31, 0.4}, {32, 0.5}, {33, 0.6}, {34, 1.0}}, std::nullopt},
    };
    for (const Case &c : cases) {
        std::vector<double> spectrum(1025, 1e-4);
        for (const auto &[bin, value] : c.bins) spectrum[size_t(bin)] = value;
        const PitchCandidate before{pitchAtBin(c.candidateBin), 0.5};
        const std::vector<PitchCandidate> after = Cepstrum::refine({before}, spectrum, stage);
        ASSERT_EQ(after.size(), 1u);
        const double expected = c.peak ? pitchAtBin(*Peak::interpolate(*c.peak, spectrum)) : before.pitch;
        EXPECT_NEAR(after[0].pitch, expected, 1e-9) << "candidate at bin " << c.candidateBin << ", peak "
                                                    << c.bins.back().first;
        EXPECT_EQ(after[0].salience, 0.5);
    }
}

// A candidate at a multiple or a fraction of the note's frequency is taken
// to the note's own peak. An organ's cepstrum can peak at a half or a
// quarter of the period while the fundamental lies within a few dB of the
// strongest partial: the candidate goes down an octave at a time while the
// peak there is present (within 20 dB of the frame's largest) and no more
// than 12 dB below. A clarinet's C5 is loudest at its third harmonic and
// its cepstrum can put a candidate at a third of its frequency, where
// nothing sounds (40 dB or more below the largest): the candidate goes up
// to the first present multiple. A fundamental that sounds, however weakly,
// keeps its candidate. Over a noise floor (the frame's median magnitude) a
// partial counts only when it stands 2.5 times above it: a note whose peaks
// stand out is taken as in silence, an octave below that does not is not
// taken, and a candidate whose own peak does not is dropped.
TEST(Cepstrum, RefinementTakesACandidateToItsNotesOwnPeak) {
    const CepstrumStage stage = stageFor(24000.0);
    const double perBin = 24000.0 / 2048.0;
    const auto pitchAtBin = [&](double bin) { return 69.0 + 12.0 * std::log2(bin * perBin / 440.0); };
    const std::vector<std::pair<int64_t, double>> organ{{20, 1.0}, {40, 0.56}, {60, 0.63}, {80, 0.28}, {100, 0.05}};
    const std::vector<std::pair<int64_t, double>> clarinet{{45, 0.35}, {90, 0.03}, {135, 1.0}, {180, 0.06}};
    struct Case {
        const char *what;
        double candidateBin;
        std::vector<std::pair<int64_t, double>> peaks;  // each with half its value either side, over the floor
        std::optional<int64_t> taken;                   // none: dropped
        double floor = 1e-6;
    } cases[] = {
        {"organ, two octaves up", 80.0, organ, 20},
        {"organ, an octave up", 40.0, organ, 20},
        {"organ, its own peak", 20.0, organ, 20},
        {"the octave below 13 dB down", 40.0, {{20, 0.22}, {40, 1.0}, {60, 0.5}}, 40},
        {"the octave below 11 dB down", 40.0, {{20, 0.28}, {40, 1.0}, {60, 0.5}}, 20},
        {"a faint partial and its octave below", 40.0, {{20, 0.05}, {40, 0.06}, {60, 1.0}}, 40},
        {"clarinet, a third of its frequency", 15.0, clarinet, 45},
        {"clarinet, its own peak", 45.0, clarinet, 45},
        {"a weak fundamental, 30 dB down", 15.0, {{15, 0.03}, {30, 1.0}, {45, 0.5}}, 15},
        {"organ over noise 20 dB down, two octaves up", 80.0, organ, 20, 0.1},
        {"an octave below within 12 dB, under the noise floor", 40.0, {{20, 0.022}, {40, 0.08}}, 40, 0.01},
        {"the same standing out of it", 40.0, {{20, 0.026}, {40, 0.08}}, 20, 0.01},
        {"its own peak under the noise floor", 40.0, {{40, 0.024}, {100, 1.0}}, std::nullopt, 0.01},
    };
    for (const Case &c : cases) {
        std::vector<double> spectrum(1025, c.floor);
        for (const auto &[bin, value] : c.peaks) {
            spectrum[size_t(bin)] = value;
            spectrum[size_t(bin - 1)] = spectrum[size_t(bin + 1)] = std::max(c.floor, value / 2);
        }
        const std::vector<PitchCandidate> after =
            Cepstrum::refine({PitchCandidate{pitchAtBin(c.candidateBin), 0.5}}, spectrum, stage);
        ASSERT_EQ(after.size(), c.taken ? 1u : 0u) << c.what;
        if (c.taken) {
            EXPECT_NEAR(after[0].pitch, pitchAtBin(*c.taken), 1e-9) << c.what;
        }
    }
}

// White noise: nearly every local peak of its spectrum lies within 20 dB of
// the largest, and the octave steps took a third of the candidates that the
// refinement looks at (from bin 8, 94 Hz, up) down to the bass, below 123
// Hz; the decoding drew them as a bass line. One bin of noise in 75 stands
// out of the floor: most candidates are dropped, and a few go down.
TEST(Cepstrum, WhiteNoiseCandidatesAreDroppedNotTakenToTheBass) {
    const CepstrumStage stage = stageFor(24000.0);
    const double lowest = 69.0 + 12.0 * std::log2(8.0 * 24000.0 / 2048.0 / 440.0), bass = 47.0;  // B2, 123 Hz
    std::mt19937 random(20261217);
    int64_t looked = 0, kept = 0, inTheBass = 0;
    for (int frame = 0; frame < 40; ++frame) {
        std::vector<double> x(2048);
        for (double &v : x) v = 0.3 * (double(random()) / 2147483648.0 - 1.0);
        const std::vector<double> spectrum = Cepstrum::magnitudes(x, *stage.window, stage.fft);
        const std::vector<double> cep = Cepstrum::cepstrum(spectrum, stage.fft);
        const Cepstrum::Slice s = Cepstrum::sliceOf(stage);
        std::vector<PitchCandidate> candidates = Cepstrum::candidates(
            std::vector<double>(cep.begin() + s.offset, cep.begin() + s.offset + s.length), s.offset, stage.rate);
        std::erase_if(candidates, [&](const PitchCandidate &c) { return c.pitch < lowest; });
        for (const PitchCandidate &c : Cepstrum::refine(candidates, spectrum, stage)) {
            ++kept;
            inTheBass += c.pitch < bass;
        }
        looked += int64_t(candidates.size());
    }
    EXPECT_GE(looked, 100);
    EXPECT_LE(kept, looked / 5);
    EXPECT_LE(inTheBass, looked / 20);
}

TEST(Cepstrum, SilenceGivesNoCandidates) {
    auto stream = cepstralStream(spectral_test::monoSource(std::vector<double>(5000, 0.0), 24000.0), stageFor(24000.0));
    int64_t n = 0;
    while (auto c = stream->read()) {
        EXPECT_TRUE(c->candidates.empty());
        EXPECT_EQ(c->rms, 0.0);
        ++n;
    }
    EXPECT_EQ(n, (1024 + 5000 + 255) / 256);
}

}  // namespace
}  // namespace spectral
