#include "streams/BlockResampler.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"

using streams::BlockResampler;
using streams::OutputRounding;

namespace {

std::vector<double> sine(size_t n, double step) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(double(i) * step);
    return v;
}

std::string failureText(const std::function<void()> &f) {
    try {
        f();
    } catch (const foundation::Fail &e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(BlockResampler, StreamLengthIsInputTimesRatio) {
    struct Case {
        int64_t channels;
        double ratio;
        size_t frames, block;
    } cases[] = {
        {1, 0.5, 1000, 1000},
        {1, 0.5, 1000, 128},
        {2, 2.0, 1000, 300},
        {4, 24000.0 / 44100.0, 4410, 1024},
    };
    for (const Case &c : cases) {
        BlockResampler r(c.channels);
        std::vector<double> in = sine(c.frames, 0.05);
        size_t produced = 0;
        for (size_t at = 0; at < c.frames; at += c.block) {
            size_t n = std::min(c.block, c.frames - at);
            std::vector<std::vector<double>> chans(size_t(c.channels),
                                                   std::vector<double>(in.begin() + ptrdiff_t(at),
                                                                       in.begin() + ptrdiff_t(at + n)));
            auto out = r.resample(false, chans, OutputRounding{}, c.ratio);
            ASSERT_EQ(out.size(), size_t(c.channels));
            for (auto &ch : out) EXPECT_EQ(ch.size(), out[0].size());
            EXPECT_LE(double(out[0].size()), std::floor(double(n) * c.ratio + 1.0));
            produced += out[0].size();
        }
        auto tail = r.resample(true, std::vector<std::vector<double>>(size_t(c.channels)), OutputRounding{}, c.ratio);
        produced += tail[0].size();
        EXPECT_NEAR(double(produced), double(c.frames) * c.ratio, 1.0) << c.channels << " " << c.ratio;
    }
}

TEST(BlockResampler, RefusesWrongInput) {
    BlockResampler mono(1);
    EXPECT_EQ(failureText([&] { mono.resample(false, {{1, 2}, {3, 4}}, OutputRounding{}, 0.5); }),
              "Wrong number of channels provided to resample");
    BlockResampler stereo(2);
    std::vector<std::vector<double>> unequal{std::vector<double>(1000, 0.0), std::vector<double>(999, 0.0)};
    EXPECT_EQ(failureText([&] { stereo.resample(false, unequal, OutputRounding{}, 0.5); }),
              "Unequal length vectors provided to resample_stereo");
    OutputRounding tight{10.0, foundation::Rounding::Floor};
    EXPECT_THROW(mono.resample(false, {std::vector<double>(100, 0.0)}, tight, 0.5), foundation::OverflowFailure);
    EXPECT_THROW(mono.resample(false, {std::vector<double>(10, 0.0)}, OutputRounding{}, std::nan("")),
                 foundation::DomainFailure);
}
