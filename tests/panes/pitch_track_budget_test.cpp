// The pitch track pane under a budget: renders cut short by the budget
// resume to the drawing a complete render makes, and a render keeps back
// what its last drawing took. The track is a stream of made-up frames and
// the clock counts: every check of a read's deadline is one tick.
#include "panes/PitchTrackPanes.h"
#include "render/SvgText.h"
#include "streams/Columns.h"
#include "tests/render/svg_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace panes;
using foundation::RealMatrix;
using foundation::RealTime;
using streams::RenderMode;

namespace {

constexpr double frameRate = 93.75;

// Frames of notes: 20 voiced frames with a little vibrato, then a jump of a
// semitone or three, and every third note followed by 4 unvoiced frames;
// the strengths rise and fall, and one note in seven stays too faint to
// draw.
class NoteFrames : public streams::BlockStream {
public:
    explicit NoteFrames(int64_t n) : n_(n) {}
    std::unique_ptr<streams::BlockStream> clone() const override { return std::make_unique<NoteFrames>(*this); }
    std::optional<RealMatrix> read() override {
        if (next_ >= n_) return std::nullopt;
        const int64_t i = next_++;
        const int64_t note = i / 24, within = i % 24;
        const bool silent = within >= 20 && note % 3 == 2;
        const double v = silent ? 0.0 : 48.0 + double((note * 5) % 24) + 0.2 * std::sin(double(i));
        const double e = note % 7 == 6 ? 0.001 : 0.3 + 0.05 * double(within % 10);
        return RealMatrix::fromVectorList(std::vector<std::vector<double>>{{v, e}}, foundation::StorageOrder::ColumnMajor);
    }
    RealTime time() const override { return RealTime::fromFrames(frameRate, next_); }
    RealTime startTime() const override { return RealTime(); }

private:
    int64_t n_;
    int64_t next_ = 0;
};

// One clock shared by the track's reads and the renders: the reads advance it
// by a tick at every reading; `drawTicks` more are added at each reading of
// the render's own clock (a drawing that takes time).
struct Clock {
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(0);
    foundation::ClockFn reads() const {
        return [n = now] { return ++*n; };
    }
    foundation::ClockFn renders(int64_t drawTicks) const {
        return [n = now, drawTicks] { return *n += drawTicks; };
    }
};

std::shared_ptr<PitchTrackRenderer> rendererOver(int64_t frames, const Clock &clock) {
    streams::ColumnsSpec spec;
    spec.id = 1;
    spec.height = 2;
    spec.clock = clock.reads();
    auto columns = streams::makeInMemoryColumns(spec, std::make_unique<NoteFrames>(frames));
    return PitchTrackRenderer::over(analysis::PitchTrack::Track{columns, frameRate, RealTime()});
}

// The whole of `frames` frames in an 800 x 300 pane.
PaneValues paneOf(int64_t frames, RenderMode mode) {
    const RealTime span = RealTime::fromFrames(frameRate, frames);
    PaneValues v;
    v.width = 800, v.height = 300;
    v.position = Position{RealTime::fromTicks(span.ticks() / 2), RealTime::fromTicks(span.ticks() / 800)};
    v.mode = mode;
    return v;
}

int64_t textSize(const PaneDrawing &d) { return int64_t(render::Svg::toText(d.document).size()); }

}  // namespace

TEST(PitchTrackBudget, BudgetedRendersResumeToTheCompleteDrawing) {
    constexpr int64_t frames = 1200;
    Clock clock;
    const std::string whole = render::Svg::toText(
        rendererOver(frames, clock)->render(paneOf(frames, RenderMode::complete()), foundation::Clock::now).document);
    ASSERT_TRUE(rendertest::wellFormedSvg(whole, "pitch_track_budget"));
    ASSERT_GT(whole.size(), 5000u);

    for (const int64_t drawTicks : {0, 3}) {
        SCOPED_TRACE(drawTicks);
        auto r = rendererOver(frames, clock);
        const PaneValues v = paneOf(frames, RenderMode::withBudget(150));
        PaneDrawing d;
        int renders = 0;
        size_t last = 0;
        do {
            d = r->render(v, clock.renders(drawTicks));
            const size_t now = render::Svg::toText(d.document).size();
            EXPECT_GE(now, last) << "a later drawing shows less";
            last = now;
        } while (!d.complete && ++renders < 1000);
        EXPECT_TRUE(d.complete);
        EXPECT_GT(renders, 4);
        EXPECT_EQ(render::Svg::toText(d.document), whole);
    }
}

TEST(PitchTrackBudget, ASlowDrawingMakesTheNextReadStopEarlier) {
    constexpr int64_t frames = 3000;
    const PaneValues v = paneOf(frames, RenderMode::withBudget(400));
    // Two renderers, the same first render; the drawing of one took 300
    // ticks, the other's none. Their second reads start at the same column.
    auto secondDrawing = [&](int64_t drawTicks) {
        Clock clock;
        auto r = rendererOver(frames, clock);
        r->render(v, clock.renders(drawTicks));
        return textSize(r->render(v, clock.renders(0)));
    };
    const int64_t fast = secondDrawing(0), slow = secondDrawing(300);
    EXPECT_LT(slow, fast);
    EXPECT_GT(slow, 0);
}

TEST(PitchTrackBudget, NonBlockingAndCompleteRendersKeepNothingBack) {
    constexpr int64_t frames = 600;
    Clock clock;
    auto r = rendererOver(frames, clock);
    // A slow first drawing of nothing, then a complete read: all frames.
    EXPECT_FALSE(r->render(paneOf(frames, RenderMode::nonBlocking()), clock.renders(1000)).complete);
    EXPECT_TRUE(r->render(paneOf(frames, RenderMode::complete()), clock.renders(1000)).complete);
    EXPECT_TRUE(r->render(paneOf(frames, RenderMode::nonBlocking()), clock.renders(1000)).complete);
}
