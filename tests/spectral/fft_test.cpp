/*
 * Tests the FFT handle and the frame stage. Each handle made on its own holds a distinct native
 * object, while a copy shares the original's. Failed creation surfaces as a foundation failure
 * with a fixed text, an impulse transforms to a flat magnitude, FFT::create pairs a size with a
 * periodic Hann window, and a centred stage starts half a frame before the source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "foundation/Contain.h"
#include "foundation/Failure.h"
#include "spectral/FFT.h"
#include "spectral/FrameStage.h"
#include "sources.h"

namespace spectral {
namespace {

TEST(FFTHandle, EachStageOwnsItsObject) {
    FFTHandle a = FFTHandle::create(1024);
    FFTHandle b = FFTHandle::create(1024);
    EXPECT_EQ(a.size(), 1024);
    EXPECT_NE(a.native(), nullptr);
    EXPECT_NE(a.native(), b.native());
    // Copying shares the native pointer instead of making a second object.
    FFTHandle copy = a;
    EXPECT_EQ(copy.native(), a.native());
}

TEST(FFTHandle, NullNativeObjectFailsAtCreation) {
    try {
        FFTHandle::create(-4);
        FAIL() << "no failure";
    } catch (const foundation::Fail &f) {
        EXPECT_EQ(f.message(), "Internal error: native object could not be created");
    }
    // An oversized request is rejected with OverflowFailure, whether made on the handle or through
    // FFT::create.
    EXPECT_THROW(FFTHandle::create(int64_t(1) << 31), foundation::OverflowFailure);
    EXPECT_THROW(FFT::create(int64_t(1) << 40, Window::hann()), foundation::OverflowFailure);
}

// The object that could not be made fails with the native kind, so that the
// work it was made for is contained with that kind and the one text.
TEST(FFTHandle, AnObjectThatCannotBeMadeFailsWithItsNativeKind) {
    testing::internal::CaptureStderr();
    // contain returns a Failed only when the call throws, and it reports the caught exception on
    // stderr, which is captured above to check its exact text.
    const std::optional<foundation::Failed> failed = foundation::contain([] { FFTHandle::create(-4); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caught exception 0\n");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, foundation::FailureKind::InvalidSize);
    EXPECT_EQ(failed->text, "Fail: Internal error: native object could not be created");
}

TEST(FFTHandle, ForwardMagnitudeOfAnImpulse) {
    FFTHandle fft = FFTHandle::create(8);
    // An 8-point transform gives 8 / 2 + 1 = 5 bins; prefilling them with -1 shows that every bin
    // is written.
    std::vector<double> x{1, 0, 0, 0, 0, 0, 0, 0}, m(5, -1.0);
    fft.forwardMagnitude(x.data(), m.data());
    for (double v : m) EXPECT_NEAR(v, 1.0, 1e-15);
}

TEST(FFT, CreatePairsAPeriodicWindow) {
    FrameTransform t = FFT::create(1024, Window::hann());
    EXPECT_EQ(t.size, 1024);
    EXPECT_EQ(t.fft.size(), 1024);
    ASSERT_EQ(t.window->size(), 1024u);
    EXPECT_EQ((*t.window)[0], 0.0);
    // The window is periodic: for an even size the peak falls exactly on sample N / 2 = 512 with
    // value 1.
    EXPECT_EQ((*t.window)[512], 1.0);
}

TEST(FrameStage, CentredStageStartTime) {
    streams::RandomAccess source = spectral_test::monoSource({}, 24000.0);
    FrameStage s = FrameStage::centred(source, 4096, 512, Window::hann(), RealTime());
    // A centred stage starts N / 2 frames early, here 4096 / 2 = 2048 frames before source frame
    // 0.
    EXPECT_EQ(s.firstFrame, -2048);
    EXPECT_EQ(s.startTime().ticks(), -2048 * 73500);
    // A zero hop is rejected when the stage is built.
    EXPECT_THROW(FrameStage::centred(source, 4096, 0, Window::hann(), RealTime()), foundation::HopFailure);
}

}  // namespace
}  // namespace spectral
