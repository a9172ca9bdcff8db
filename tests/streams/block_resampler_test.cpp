/*
 * Exercises BlockResampler through its vector form, resample, and its appending form,
 * resampleAppend. A stream is fed block by block with the final flag false. It is then finished by
 * one call with the flag true and empty channels, which gives back what is still pending. The
 * tests add both parts and compare the total with input frames times the ratio. They also cover
 * reset and the refusals of wrong channel counts, unequal lengths, a too tight rounding and a NaN
 * ratio. Last, they check the text and kind raised when the native object cannot be made.
 */
#include "streams/BlockResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "foundation/Contain.h"
#include "foundation/Failure.h"

using streams::BlockResampler;
using streams::OutputRounding;

namespace {

// Samples sin(i * step) for i from 0 to n - 1, so every block cut from it is smooth and not
// constant; with n = 0 the vector is empty.
std::vector<double> sine(size_t n, double step) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(double(i) * step);
    return v;
}

// Runs f and returns the what() text of a foundation::Fail it throws, or an empty string when f
// returns normally; any other exception is not caught here and reaches the test.
std::string failureText(const std::function<void()> &f) {
    try {
        f();
    } catch (const foundation::Fail &e) {
        return e.what();
    }
    return "";
}

}  // namespace

// Each case sets a channel count, a ratio, a total frame count and a block size, so whole and
// short last blocks, down and up ratios and several channels are all covered.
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
        // The last block may be short: 1000 frames in blocks of 300 give n = 300, 300, 300 and
        // then 100.
        for (size_t at = 0; at < c.frames; at += c.block) {
            size_t n = std::min(c.block, c.frames - at);
            // Every channel gets the same samples, so all channels' outputs must have one length.
            std::vector<std::vector<double>> chans(size_t(c.channels),
                                                   std::vector<double>(in.begin() + ptrdiff_t(at),
                                                                       in.begin() + ptrdiff_t(at + n)));
            auto out = r.resample(false, chans, OutputRounding{}, c.ratio);
            ASSERT_EQ(out.size(), size_t(c.channels));
            for (auto &ch : out) EXPECT_EQ(ch.size(), out[0].size());
            // A single call may give at most floor(n * ratio + 1) frames; for n = 128 at ratio 0.5
            // that is floor(65) = 65.
            EXPECT_LE(double(out[0].size()), std::floor(double(n) * c.ratio + 1.0));
            produced += out[0].size();
        }
        // The final call passes empty channels with the flag true, and its frames are counted with
        // the rest.
        auto tail = r.resample(true, std::vector<std::vector<double>>(size_t(c.channels)), OutputRounding{}, c.ratio);
        produced += tail[0].size();
        // Within one frame of frames * ratio over the whole stream, e.g. 4410 * 24000 / 44100 =
        // 2400 for the four-channel case.
        EXPECT_NEAR(double(produced), double(c.frames) * c.ratio, 1.0) << c.channels << " " << c.ratio;
    }
}

TEST(BlockResampler, NativeObjectThatCannotBeMadeRaises) {
    // The native constructor refuses a channel count below one and gives
    // null; the resampler must not go on with a null handle.
    for (int64_t channels : {int64_t{0}, int64_t{-1}}) {
        testing::internal::CaptureStderr();
        // Channel counts 0 and -1 both give the internal-error text, and standard error must hold
        // exactly one line reporting the caught exception.
        EXPECT_EQ(failureText([&] { BlockResampler r(channels); }),
                  "Internal error: native object could not be created")
            << channels;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "caught exception 1\n");
    }
    // A count of 2^31 is refused with OverflowFailure instead of the internal-error text.
    EXPECT_THROW(BlockResampler(int64_t{1} << 31), foundation::OverflowFailure);
}

// The resampler that could not be made fails with the native kind, so that
// the work it was made for is contained with that kind and the one text.
TEST(BlockResampler, NativeObjectThatCannotBeMadeFailsWithItsKind) {
    testing::internal::CaptureStderr();
    // contain runs the lambda and returns the failure as a value with kind and text instead of
    // rethrowing; its text carries a Fail: prefix that the bare what() text lacks.
    const std::optional<foundation::Failed> failed = foundation::contain([] { BlockResampler r(0); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caught exception 1\n");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, foundation::FailureKind::InvalidChannelCount);
    EXPECT_EQ(failed->text, "Fail: Internal error: native object could not be created");
}

TEST(BlockResampler, RefusesWrongInput) {
    BlockResampler mono(1);
    // A mono resampler given two channels fails on the channel count; the stereo one below, given
    // 1000 and 999 samples, fails on length.
    EXPECT_EQ(failureText([&] { mono.resample(false, {{1, 2}, {3, 4}}, OutputRounding{}, 0.5); }),
              "Wrong number of channels provided to resample");
    BlockResampler stereo(2);
    std::vector<std::vector<double>> unequal{std::vector<double>(1000, 0.0), std::vector<double>(999, 0.0)};
    EXPECT_EQ(failureText([&] { stereo.resample(false, unequal, OutputRounding{}, 0.5); }),
              "Unequal length vectors provided to resample_stereo");
    // OutputRounding of 10.0 with Floor makes 100 frames at ratio 0.5 raise OverflowFailure, while
    // the default rounding passes everywhere else.
    OutputRounding tight{10.0, foundation::Rounding::Floor};
    EXPECT_THROW(mono.resample(false, {std::vector<double>(100, 0.0)}, tight, 0.5), foundation::OverflowFailure);
    // A NaN ratio is a DomainFailure, not an overflow.
    EXPECT_THROW(mono.resample(false, {std::vector<double>(10, 0.0)}, OutputRounding{}, std::nan("")),
                 foundation::DomainFailure);
}

TEST(BlockResampler, ResetDropsPendingOutputAndCounts) {
    // A stream left unfinished (its filter holds output, its counts are
    // large), then reset: the next stream comes out exactly as from a new
    // resampler, its final call sized from its own frames alone.
    const double ratio = 3.0;
    std::vector<double> other = sine(5000, 0.3);
    std::vector<double> in = sine(700, 0.05);
    for (int64_t channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        auto blocks = [&](const std::vector<double> &v) {
            return std::vector<std::vector<double>>(size_t(channels), v);
        };
        // One stream in full: all 700 frames in one call, then the flush, with each channel's tail
        // appended to its block output; about 700 * 3 = 2100 frames.
        auto run = [&](BlockResampler &r) {
            auto out = r.resample(false, blocks(in), OutputRounding{}, ratio);
            auto tail = r.resample(true, blocks({}), OutputRounding{}, ratio);
            for (size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), tail[c].begin(), tail[c].end());
            return out;
        };
        BlockResampler fresh(channels);
        auto expected = run(fresh);
        EXPECT_NEAR(double(expected[0].size()), 700.0 * ratio, 1.0);

        BlockResampler reused(channels);
        // 5000 frames at ratio 0.5 with no final call, so filter output and counts are left over
        // when reset runs.
        reused.resample(false, blocks(other), OutputRounding{}, 0.5);
        reused.reset();
        // Equal to the fresh resampler's output, so reset cleared both; the second reset and run
        // show that a reset after a finished stream does the same.
        EXPECT_EQ(run(reused), expected);
        reused.reset();
        EXPECT_EQ(run(reused), expected);
    }
}

TEST(BlockResampler, AppendingFormGivesTheBlockFormsFrames) {
    // One channel through both forms, block by block and with the final
    // flush: the same frames, appended after what the vector already held.
    std::vector<double> in = sine(3000, 0.07);
    for (size_t block : {size_t(1024), size_t(333)}) {
        SCOPED_TRACE(block);
        BlockResampler vectors(1), appending(1);
        // Both vectors start with two sentinel values, so the test sees output appended after
        // them; this is why the size check subtracts 2.
        std::vector<double> expected{-1.0, -2.0}, got{-1.0, -2.0};
        for (size_t at = 0; at < in.size(); at += block) {
            const size_t n = std::min(block, in.size() - at);
            auto out = vectors.resample(false, {std::vector<double>(in.begin() + ptrdiff_t(at),
                                                                    in.begin() + ptrdiff_t(at + n))},
                                        OutputRounding{}, 0.5);
            expected.insert(expected.end(), out[0].begin(), out[0].end());
            // resampleAppend returns how many frames it appended, which must equal what the vector
            // form gave for the same block.
            EXPECT_EQ(appending.resampleAppend(false, in.data() + at, int64_t(n), OutputRounding{}, 0.5, got),
                      int64_t(out[0].size()));
        }
        auto tail = vectors.resample(true, {{}}, OutputRounding{}, 0.5);
        ASSERT_FALSE(tail[0].empty());
        expected.insert(expected.end(), tail[0].begin(), tail[0].end());
        const double none = 0.0;
        // The flush passes a pointer to a single value with a count of 0, so no input frame is
        // taken from it.
        appending.resampleAppend(true, &none, 0, OutputRounding{}, 0.5, got);
        EXPECT_EQ(got, expected);
        // 3000 frames at ratio 0.5 give about 1500 frames after the two sentinels.
        EXPECT_NEAR(double(got.size() - 2), 1500.0, 1.0);
    }
    BlockResampler stereo(2);
    std::vector<double> out;
    // The appending form takes one channel only; a stereo resampler refuses it and leaves the
    // output vector empty.
    EXPECT_EQ(failureText([&] { stereo.resampleAppend(false, in.data(), 10, OutputRounding{}, 0.5, out); }),
              "Wrong number of channels provided to resample");
    EXPECT_TRUE(out.empty());
}
