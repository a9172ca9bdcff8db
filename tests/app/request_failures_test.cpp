// A failure inside one recording's work during a request step (a playback
// read, the making of a mode's regions) costs that work only: the request
// still gets its own answer, the failure one "error" response that answers
// no request, and the other recordings go on.
#include "foundation/Failure.h"
#include "panes/RegionWork.h"
#include "app/Dispatch.h"
#include "panes/FileAudio.h"
#include "state/Playback.h"
#include "state/RegionCreation.h"
#include "state/RegionPanes.h"
#include "state/Regions.h"
#include "scheduler/GuardedWork.h"
#include "state/WorkFailures.h"
#include "state/StateOps.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace {

using namespace statetest;
using state::PaneKind;
using state::VisualMode;

class RequestFailures : public ::testing::Test {
protected:
    void TearDown() override { context->closes->callAll(); }

    // The two opens of a real 1-second stereo 44.1 kHz WAV.
    audiofile::FileOpens opens(const std::string &name) {
        const std::string path = dir.file(name);
        testsupport::writeFile(path, testsupport::wavFile(1, 2, 44100, 16,
                                                          testsupport::pcm16(testsupport::sineFrames(2, 44100, 44100, 440))));
        auto opened = audiofile::openRecordingFile(path, context->tempDir, foundation::Clock::now);
        if (!opened.ok()) throw std::runtime_error(opened.error());
        return std::move(*opened);
    }

    AppState withAudio(AppState s, const std::string &name, std::shared_ptr<panes::FileAudio> audio) {
        s = withRecording(std::move(s), name, audio->description().duration, audio);
        if (!s.playback) s.playback = state::Playback{0, 0, audio};
        return s;
    }

    // One recording of a real file shown in the magnitude view.
    AppState magnitudeView() {
        AppState s =
            withAudio(AppState::create(context, 0), "a.wav", std::make_shared<panes::FileAudio>(opens("a.wav")));
        return state::createModeRegions(std::move(s), VisualMode::MagnitudeSpectrogram, foundation::Clock::now);
    }

    static std::optional<state::Region> magnitudeRegion(const AppState &s) {
        std::optional<state::Region> g;
        state::forEach(s.regions, [&](int64_t, const state::Region &r) {
            if (r.kind() == PaneKind::LogMagnitudeSpectrogram) g = r;
        });
        return g;
    }

    testsupport::AudioTempDir dir;
    // The session's context, over the test's folder.
    const std::shared_ptr<state::ServerContext> context = state::ServerContext::make(storage::TempFolder(dir.path()));
};

// Opens whose frames cannot be read: every read raises "Input/output error".
audiofile::FileOpens unreadable(int &reads) {
    audiofile::Opened o;
    o.close = [] {};
    o.info = audiofile::StreamInfo{44100.0, 2, std::nullopt, "bad.wav",
                                   audiofile::DurationHint::known(RealTime::fromSeconds(1)), std::nullopt};
    o.source = audiofile::FrameSource{44100.0, 2,
                                      [&reads](int64_t, const streams::RenderMode &, int64_t) -> streams::ReadResult {
                                          ++reads;
                                          throw foundation::SysErr(EIO, "read");
                                      },
                                      audiofile::Length::knownFrames(44100)};
    return {o, o};
}

TEST_F(RequestFailures, AFailedPlaybackReadIsAnsweredAndTheCursorStays) {
    int reads = 0;
    AppState s =
        withAudio(AppState::create(context, 0), "bad.wav", std::make_shared<panes::FileAudio>(unreadable(reads)));
    s.playback->position = 100;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const state::StepResult r = state::playContinue(s, 1024, false);
        EXPECT_EQ(linesOf(r.responses), Lines{R"({"response-type":"playback-complete"})"});
        ASSERT_EQ(r.workErrors.size(), 1u);
        EXPECT_EQ(lineOf(r.workErrors[0]),
                  R"({"message":"Playback of recording \"1/bad.wav\" (bad.wav) failed: SysErr: Input/output error )"
                  R"([io]","response-type":"error"})");
        EXPECT_EQ(r.state.playback->position, 100);
        // Each request tries again: the front end chose to ask.
        EXPECT_EQ(reads, attempt);
    }
}

// The regions of one recording cannot be made (its analysis source is not
// the one the constant-Q analysis requires): it keeps only its salient
// overlay, and the other recording gets the mode's regions.
TEST_F(RequestFailures, RegionsThatCannotBeMadeCostOnlyTheirRecording) {
    audiofile::FileOpens broken = opens("a.wav");
    broken.analysis = broken.full;  // 44.1 kHz stereo where mono 24 kHz is required
    AppState s = withAudio(AppState::create(context, 0), "a.wav", std::make_shared<panes::FileAudio>(broken));
    s = withAudio(std::move(s), "b.wav", std::make_shared<panes::FileAudio>(opens("b.wav")));

    std::vector<state::Response> errors;
    const AppState after = state::createModeRegions(s, VisualMode::CqSpectrogram, foundation::Clock::now, &errors);
    ASSERT_EQ(errors.size(), 1u);
    const std::string line = lineOf(errors[0]);
    EXPECT_NE(line.find(R"(Making the cq-spectrogram regions of recording \"1/a.wav\" (a.wav) failed: Fail: )"
                        R"(sample rate or channel count internal condition failed)"),
              std::string::npos)
        << line;
    const auto kinds = [&](int64_t id) {
        std::vector<PaneKind> k;
        for (int64_t g : recording(after, id).regions) k.push_back(state::lookup(after.regions, g)->kind());
        return k;
    };
    EXPECT_EQ(kinds(1), std::vector<PaneKind>{PaneKind::SalientMoments});
    const std::vector<PaneKind> made = kinds(2);
    EXPECT_NE(std::find(made.begin(), made.end(), PaneKind::CQSpectrogram), made.end());

    // Not tried again: the recording counts as done in this mode.
    errors.clear();
    const AppState again = state::createModeRegions(after, VisualMode::CqSpectrogram, foundation::Clock::now, &errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(state::count(again.regions), state::count(after.regions));
}

// Through the request's steps: the failure is kept apart from the answers,
// which still come (the arrangement and the refreshed panes).
TEST_F(RequestFailures, TheStepsOfARequestKeepTheFailureApartFromTheAnswers) {
    audiofile::FileOpens broken = opens("a.wav");
    broken.analysis = broken.full;
    AppState s = withAudio(AppState::create(context, 0), "a.wav", std::make_shared<panes::FileAudio>(broken));
    const state::StepResult r = app::dispatchRequest(s, protocol::request::SetVisualMode{VisualMode::CqSpectrogram},
                                                       statetest::stepClock);
    ASSERT_EQ(r.workErrors.size(), 1u);
    EXPECT_NE(lineOf(r.workErrors[0]).find("Making the cq-spectrogram regions"), std::string::npos);
    ASSERT_FALSE(r.responses.empty());
    EXPECT_TRUE(std::holds_alternative<protocol::response::Arrangement>(r.responses.front()));
    for (const state::Response &a : r.responses) EXPECT_FALSE(std::holds_alternative<protocol::response::Error>(a));
    EXPECT_EQ(r.state.presentation.visualMode, VisualMode::CqSpectrogram);
}

// A drawing that fails inside a request's step (a time ruler at a time per
// pixel its ticks cannot be counted at) answers no request: the request's
// own answers are its panes, in order, and the drawing's "error" is kept
// apart, to go after them without id.
TEST_F(RequestFailures, AFailedDrawingInsideARequestIsNoneOfItsAnswers) {
    AppState s = withRecording(AppState::create(context, 0), "a.wav");
    s = withRegion(std::move(s), 7, 1, PaneKind::TimeRulerTicks, {});
    s = withRegion(std::move(s), 8, 1, PaneKind::Metadata, {});
    s.presentation.overlayLevel = protocol::OverlayLevel::Both;
    const protocol::PanePosition huge{RealTime{}, RealTime::fromTicks(RealTime::maxTicks / 100)};
    const state::StepResult r =
        app::dispatchRequest(s, protocol::request::SetPositions{{huge}}, statetest::stepClock);
    std::vector<std::string> drawn;
    for (const state::Response &a : r.responses) {
        ASSERT_TRUE(std::holds_alternative<protocol::response::Regions>(a)) << lineOf(a);
        for (const protocol::RegionView &v : std::get<protocol::response::Regions>(a).regions) drawn.push_back(v.regionId);
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"8/rec-Metadata", "7/rec-Time Ruler (Ticks)"}));
    ASSERT_EQ(r.workErrors.size(), 1u);
    EXPECT_EQ(lineOf(r.workErrors[0]), R"({"message":"Drawing of region \"7/rec-Time Ruler (Ticks)\" )"
                                       R"((Time Ruler (Ticks)) failed: Overflow","response-type":"error"})");
}

// Tower levels whose every read fails, as a full disk makes them.
class FailingLevels : public summary::TowerLevels {
public:
    FailingLevels() { resetFills(1); }
    const std::string &name() const override { return name_; }
    int64_t levelCount() const override { return 1; }
    int64_t levelSpan(int64_t) const override { return 1; }
    summary::WorkRead readLevel(int64_t, int64_t, const streams::RenderMode &, int64_t) override {
        throw foundation::SysErr(ENOSPC, "write");
    }

private:
    std::string name_ = "failing";
};

// The finite values of a matrix pane.
int64_t finiteValues(const protocol::RegionView &v) {
    if (!v.pane) return 0;
    const auto &m = std::get<protocol::MatrixPane>(*v.pane).matrix;
    int64_t n = 0;
    for (int64_t c = 0; c < m.columns(); ++c)
        for (int64_t r = 0; r < m.rows(); ++r) n += std::isfinite(foundation::RealMatrix::at(m, r, c));
    return n;
}

// A magnitude pane whose idle work fails before anything is stored: its
// analysis is ended (the column stream goes) and, even under a render mode
// that may compute everything, it draws only what is stored, as final.
TEST_F(RequestFailures, AFailedRegionEndsItsAnalysisAndDrawsOnlyWhatIsStored) {
    const AppState s = magnitudeView();
    const std::optional<state::Region> g = magnitudeRegion(s);
    ASSERT_TRUE(g && g->work);
    const panes::RegionWork &work = *g->work;
    ASSERT_EQ(work.endActions(), 1u);
    const state::Recording r = recording(s, 1);
    const state::PaneValues values = state::paneValues(s, r, 300.0, streams::RenderMode::complete());
    const auto draw = [&] { return state::renderRegionView(s, *g, r, values, foundation::Clock::now); };

    // The same pane whose tower fails to read: its failure ends the magnitude
    // region's analysis.
    panes::LogMagnitudePane failing = std::get<panes::LogMagnitudePane>(work.pane());
    failing.tower.tower = std::make_shared<FailingLevels>();
    state::Region failingRegion = *g;
    failingRegion.work = std::make_shared<panes::RegionWork>(failing, panes::EndWork{[&] { g->work->fail(); }});
    std::vector<state::Response> errors;
    EXPECT_TRUE(scheduler::guardedRegionWork(s, failingRegion, 40000000, foundation::Clock::now, errors).isComplete());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(lineOf(errors[0]).find("No space left on device"), std::string::npos);
    EXPECT_TRUE(failingRegion.work->failed());
    EXPECT_TRUE(work.failed());
    EXPECT_EQ(work.endActions(), 0u);
    EXPECT_FALSE(state::regionHasWork(*g));

    const protocol::RegionView failed = draw();
    EXPECT_TRUE(failed.complete);
    EXPECT_EQ(finiteValues(failed), 0);
    // Not marked failed, the ended analysis still computes nothing: its
    // stream has gone, and the pane is final as it is.
    const panes::RegionWork unfailed(work.pane());
    ASSERT_FALSE(unfailed.failed());
    const protocol::RegionView ended =
        panes::renderRegionView(unfailed, state::paneSubject(s, *g, r), values, foundation::Clock::now);
    EXPECT_TRUE(ended.complete);
    EXPECT_EQ(finiteValues(ended), 0);
}

// The same pane whose analysis goes on draws the tone: what the failed one
// did not draw was there to compute.
TEST_F(RequestFailures, AnUnfailedRegionComputesItsPane) {
    const AppState s = magnitudeView();
    const std::optional<state::Region> g = magnitudeRegion(s);
    ASSERT_TRUE(g);
    const state::Recording r = recording(s, 1);
    const protocol::RegionView v = state::renderRegionView(
        s, *g, r, state::paneValues(s, r, 300.0, streams::RenderMode::complete()), foundation::Clock::now);
    EXPECT_GT(finiteValues(v), 0);
}

}  // namespace
