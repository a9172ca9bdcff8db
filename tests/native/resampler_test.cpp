/*
 * Tests the resampler through its C interface, plus pickNearestRational. OwnedResampler ties a
 * handle's deletion to scope. resampleMono feeds a signal in blocks and marks only the last one
 * final, so the filter drains. The tests check tone purity and amplitude, output length for
 * various ratios and block sizes, stereo against interleaved output, reset, the output-space
 * bound, and that bad handles or arguments print one stderr line, return 0 and leave the output
 * untouched.
 */
#include "native/Resampler.h"
#include "native/ks_native.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct OwnedResampler {
    // The quality defaults to 1.
    explicit OwnedResampler(int channels, int quality = 1) : h(ks_resample_new(channels, quality, 0, 0)) {}
    ~OwnedResampler() { ks_resample_delete(h); }
    ResamplerHandle h;
};

struct RationalCase {
    friend void PrintTo(const RationalCase &c, std::ostream *os) { *os << c.ratio << " within " << c.maxDenominator; }
    double ratio;
    int maxDenominator;
    int64_t num;
    int64_t den;
};

class PickNearestRational : public ::testing::TestWithParam<RationalCase> {};

TEST_P(PickNearestRational, FindsTheFraction) {
    const auto c = GetParam();
    // Gives the fraction nearest the ratio whose denominator does not exceed maxDenominator.
    const kestrum::Rational r = kestrum::pickNearestRational(c.ratio, c.maxDenominator);
    EXPECT_EQ(r.num, c.num);
    EXPECT_EQ(r.den, c.den);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PickNearestRational,
    ::testing::Values(RationalCase{0.5, 48000, 1, 2}, RationalCase{2.0, 24000, 2, 1},
                      RationalCase{24000.0 / 44100.0, 48000, 80, 147},
                      RationalCase{44100.0 / 48000.0, 48000, 147, 160},
                      // The ratio as the C interface passes it, narrowed to a float.
                      RationalCase{static_cast<double>(static_cast<float>(24000.0 / 44100.0)), 48000, 26043, 47854},
                      // No exact fraction within the bound: the nearer of the last two bounds.
                      RationalCase{M_PI, 100, 311, 99}));

// Resamples a whole signal through the C interface in blocks, the last one
// marked final, with output space to spare.
std::vector<double> resampleMono(ResamplerHandle h, const std::vector<double> &in, double ratio, int block) {
    std::vector<double> out;
    // Twice the block's expected output plus 1000 leaves room for the final drain. For a block of
    // 1024 at ratio 3 that is 7144 frames.
    std::vector<double> space(static_cast<size_t>(block * ratio * 2 + 1000));
    for (size_t at = 0; at < in.size(); at += block) {
        // The last block may be short: 20000 frames in blocks of 4096 end with 3616.
        const int n = static_cast<int>(std::min<size_t>(block, in.size() - at));
        const bool final = at + n >= in.size();
        const int got = ks_resample_resample_mono(h, in.data() + at, space.data(), n,
                                                  static_cast<int>(space.size()), final, ratio);
        // Only the frames the call reports are kept.
        out.insert(out.end(), space.begin(), space.begin() + got);
    }
    return out;
}

std::vector<double> sine(int frames, double frequency, double rate, double amplitude) {
    std::vector<double> s(frames);
    for (int i = 0; i < frames; ++i) s[i] = amplitude * std::sin(2 * M_PI * frequency * i / rate);
    return s;
}

// Magnitude in dB of each bin of a Blackman-Harris windowed frame.
std::vector<double> spectrumDb(const std::vector<double> &x, size_t start, int n) {
    std::vector<double> w(n);
    for (int j = 0; j < n; ++j) {
        const double a = 2 * M_PI * j / n;
        // Four-term Blackman-Harris coefficients.
        w[j] = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
    }
    std::vector<double> db(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            // Reducing j times k modulo n keeps the angle within one turn, so sine and cosine stay
            // accurate for large products.
            const double a = 2 * M_PI * static_cast<double>((static_cast<long>(j) * k) % n) / n;
            re += x[start + j] * w[j] * std::cos(a);
            im -= x[start + j] * w[j] * std::sin(a);
        }
        // The tiny offset keeps the logarithm finite on an all-zero bin.
        db[k] = 10 * std::log10(re * re + im * im + 1e-300);
    }
    return db;
}

TEST(Resampler, UpsamplesASineCleanly) {
    OwnedResampler r(1, 0);
    const auto in = sine(8000, 1000.0, 8000.0, 0.5);
    // 8000 Hz input at ratio 3 gives 24000 Hz output, so 24000 frames.
    const auto out = resampleMono(r.h, in, 3.0, 1024);
    EXPECT_NEAR(static_cast<double>(out.size()), 3.0 * in.size(), 1.0);

    const int n = 4096;
    // The frame starts at output frame 8000, away from the start-up edge.
    const auto db = spectrumDb(out, 8000, n);
    const auto peak = std::max_element(db.begin(), db.end());
    const int peakBin = static_cast<int>(peak - db.begin());
    // One bin is 24000/4096, about 5.86 Hz, so 1000 Hz lies near bin 170.7 and the peak must be
    // within one bin of it.
    EXPECT_NEAR(peakBin * 24000.0 / n, 1000.0, 24000.0 / n);
    for (int k = 0; k < static_cast<int>(db.size()); ++k) {
        // The six bins on each side of the peak are the window's main lobe and are not held to the
        // -80 dB floor.
        if (std::abs(k - peakBin) > 6) {
            EXPECT_LT(db[k] - *peak, -80.0) << "bin " << k;
        }
    }
    // The tone keeps its amplitude: the output follows the ideal sine.
    const auto ideal = sine(24000, 1000.0, 24000.0, 0.5);
    double worst = 0;
    // Skipping 100 frames at each end, a worst difference under 1e-3 means the output matches the
    // ideal sine in both time and amplitude.
    for (size_t i = 100; i + 100 < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - ideal[i]));
    EXPECT_LT(worst, 1e-3);
}

struct LengthCase {
    friend void PrintTo(const LengthCase &c, std::ostream *os) {
        *os << "ratio " << c.ratio << " block " << c.block << " frames " << c.frames;
    }
    double ratio;
    int quality;
    int block;
    int frames = 20000;
};

class ResampledLength : public ::testing::TestWithParam<LengthCase> {};

// The final block drains the filter: a chain is as long as its input times
// the ratio (the ratio as the float the interface narrows it to).
TEST_P(ResampledLength, ChainIsInputTimesRatio) {
    const auto c = GetParam();
    OwnedResampler r(1, c.quality);
    const auto in = sine(c.frames, 440.0, 44100.0, 0.25);
    const auto out = resampleMono(r.h, in, c.ratio, c.block);
    // The expected length uses the float the interface narrows the ratio to. For ratio 3 over
    // 20000 frames that is 60000.
    const double narrowed = static_cast<float>(c.ratio);
    EXPECT_EQ(static_cast<double>(out.size()), std::round(in.size() * narrowed));
}

// 34 frames at ratio 8 give 272 frames. Blocks of 64 cover them in one final call, while blocks of
// 10 split them as 10, 10, 10, 4.
INSTANTIATE_TEST_SUITE_P(Cases, ResampledLength,
                         ::testing::Values(LengthCase{3.0, 1, 4096}, LengthCase{0.5, 1, 1000},
                                           LengthCase{24000.0 / 44100.0, 0, 512},
                                           LengthCase{48000.0 / 44100.0, 2, 20000},
                                           LengthCase{44100.0 / 22050.0, 1, 10241},
                                           // Inputs shorter than the filter: the drain must go on
                                           // through calls that take silence and give nothing yet.
                                           LengthCase{8.0, 0, 64, 34}, LengthCase{8.0, 0, 10, 34},
                                           LengthCase{5.0, 0, 4096, 3}, LengthCase{0.5, 0, 64, 40}));

TEST(Resampler, StereoAndInterleavedAgree) {
    OwnedResampler stereo(2);
    OwnedResampler interleaved(2);
    const auto left = sine(3000, 300.0, 44100.0, 0.5);
    const auto right = sine(3000, 700.0, 44100.0, 0.25);
    std::vector<double> inter(6000);
    for (int i = 0; i < 3000; ++i) {
        inter[2 * i] = left[i];
        inter[2 * i + 1] = right[i];
    }
    const double ratio = 0.5;
    std::vector<double> outL(4000), outR(4000), outI(8000);
    // All 3000 frames go in one final call at ratio 0.5, so 1500 frames come out.
    const int n = ks_resample_resample_stereo(stereo.h, left.data(), right.data(), outL.data(), outR.data(), 3000,
                                              4000, 1, ratio);
    const int m = ks_resample_resample_interleaved(interleaved.h, inter.data(), outI.data(), 3000, 4000, 1, ratio);
    EXPECT_EQ(n, 1500);
    EXPECT_EQ(m, n);
    for (int i = 0; i < n; ++i) {
        // The two entry points must give identical values, not just close ones.
        EXPECT_EQ(outI[2 * i], outL[i]);
        EXPECT_EQ(outI[2 * i + 1], outR[i]);
    }
}

TEST(Resampler, ResetStartsANewChain) {
    OwnedResampler r(1);
    const auto in = sine(5000, 440.0, 44100.0, 0.5);
    const auto first = resampleMono(r.h, in, 0.75, 700);
    // After the reset, the same input must give exactly the first chain's output.
    ks_resample_reset(r.h);
    const auto second = resampleMono(r.h, in, 0.75, 700);
    EXPECT_EQ(first, second);
}

TEST(Resampler, ResetAfterAnUnfinishedChainAtAnotherRatio) {
    // Every channel of the new chain starts as from a new resampler, though
    // the old chain left output pending and used a longer filter.
    const auto left = sine(3000, 440.0, 44100.0, 0.5);
    const auto right = sine(3000, 660.0, 44100.0, 0.25);
    std::vector<double> inter(6000);
    for (size_t i = 0; i < 3000; ++i) inter[2 * i] = left[i], inter[2 * i + 1] = right[i];
    auto chain = [&](ResamplerHandle h) {
        std::vector<double> out(20000, 0.0);
        // 3000 frames at ratio 3 give 9000 frames, which is 18000 interleaved values across two
        // channels.
        out.resize(size_t(2 * ks_resample_resample_interleaved(h, inter.data(), out.data(), 3000, 10000, 1, 3.0)));
        return out;
    };
    OwnedResampler fresh(2), reused(2);
    const auto expected = chain(fresh.h);
    ASSERT_EQ(expected.size(), 18000u);
    std::vector<double> scratch(4000);
    // An unfinished chain (final 0) at a different ratio, with less room than its output would
    // need.
    ks_resample_resample_interleaved(reused.h, inter.data(), scratch.data(), 3000, 2000, 0, 0.5);
    ks_resample_reset(reused.h);
    EXPECT_EQ(chain(reused.h), expected);
}

TEST(Resampler, OutputNeverExceedsTheSpaceGiven) {
    OwnedResampler r(1);
    const auto in = sine(4000, 440.0, 44100.0, 0.5);
    std::vector<double> out(100, -5.0);
    // 4000 frames at ratio 2 would give about 8000 frames, but only the 50 frames of space are
    // filled, and out[50] keeps its marker.
    EXPECT_EQ(ks_resample_resample_mono(r.h, in.data(), out.data(), 4000, 50, 1, 2.0), 50);
    EXPECT_EQ(out[50], -5.0);
}

TEST(Resampler, BadHandlesAndArgumentsAreReported) {
    OwnedResampler stereo(2);
    std::vector<double> in(10, 0.5), out(40, -5.0);

    // Each case calls once and must return 0, print its message and leave out untouched.
    struct Case {
        const char *name;
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {"mono on two channels", [&] { return ks_resample_resample_mono(stereo.h, in.data(), out.data(), 10, 40, 0, 2.0); },
         "invalid channel count for ks_resample_resample_mono (was 2, must be 1)\n"},
        {"null handle", [&] { return ks_resample_resample_mono(nullptr, in.data(), out.data(), 10, 40, 0, 2.0); },
         "invalid resampler pointer\n"},
        {"null channel count", [&] { return ks_resample_get_channel_count(nullptr); }, "invalid resampler pointer\n"},
        {"zero ratio",
         [&] {
             return ks_resample_resample_stereo(stereo.h, in.data(), in.data(), out.data(), out.data(), 10, 20, 0,
                                                0.0);
         },
         "Resampler::resample: invalid ratio 0\n"},
        {"negative count", [&] { return ks_resample_resample_interleaved(stereo.h, in.data(), out.data(), -1, 20, 0, 1.0); },
         "ks_resample_resample_interleaved: negative frame count\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStderr();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(out, std::vector<double>(40, -5.0));
    }

    CaptureStderr();
    ks_resample_reset(nullptr);
    ks_resample_delete(nullptr);
    // The two null calls together print the message once.
    EXPECT_EQ(GetCapturedStderr(), "invalid resampler pointer\n");
}

TEST(Resampler, ConstructionFailureGivesNull) {
    CaptureStderr();
    // A resampler with zero channels gives a null handle and one stderr line.
    EXPECT_EQ(ks_resample_new(0, 1, 0, 0), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "caught exception 1\n");
    // Three channels are accepted, beyond the mono and stereo entry points.
    OwnedResampler r(3);
    EXPECT_EQ(ks_resample_get_channel_count(r.h), 3);
}

}  // namespace
