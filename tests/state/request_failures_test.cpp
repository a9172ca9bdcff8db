// A failure inside one recording's work during a request step (a playback
// read, the making of a mode's regions) costs that work only: the request
// still gets its own answer, the failure one "error" response that answers
// no request, and the other recordings go on.
#include "foundation/Failure.h"
#include "state/Dispatch.h"
#include "state/FileAudio.h"
#include "state/Playback.h"
#include "state/RegionCreation.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace {

using namespace statetest;
using state::RendererKind;
using state::VisualMode;

class RequestFailures : public ::testing::Test {
protected:
    void TearDown() override { storage::FileCloseCallbacks::callAll(); }

    // The two opens of a real 1-second stereo 44.1 kHz WAV.
    audiofile::FileOpens opens(const std::string &name) {
        const std::string path = dir.file(name);
        testsupport::writeFile(path, testsupport::wavFile(1, 2, 44100, 16,
                                                          testsupport::pcm16(testsupport::sineFrames(2, 44100, 44100, 440))));
        auto opened = audiofile::openRecordingFile(path, dir.path());
        if (!opened.opened) throw std::runtime_error(opened.failure);
        return std::move(*opened.opened);
    }

    AppState withAudio(AppState s, const std::string &name, std::shared_ptr<state::FileAudio> audio) {
        s = withRecording(std::move(s), name, audio->description().duration, audio);
        if (!s.playback) s.playback = state::Playback{0, 0, audio};
        return s;
    }

    testsupport::AudioTempDir dir;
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
    AppState s = withAudio(AppState::create(std::nullopt, 0), "bad.wav",
                           std::make_shared<state::FileAudio>(unreadable(reads)));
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
    AppState s = withAudio(AppState::create(std::nullopt, 0), "a.wav", std::make_shared<state::FileAudio>(broken));
    s = withAudio(std::move(s), "b.wav", std::make_shared<state::FileAudio>(opens("b.wav")));
    s.status.tempDir = dir.path();

    std::vector<state::Response> errors;
    const AppState after = state::createModeRegions(s, VisualMode::CqSpectrogram, &errors);
    ASSERT_EQ(errors.size(), 1u);
    const std::string line = lineOf(errors[0]);
    EXPECT_NE(line.find(R"(Making the cq-spectrogram regions of recording \"1/a.wav\" (a.wav) failed: Fail: )"
                        R"(sample rate or channel count internal condition failed)"),
              std::string::npos)
        << line;
    const auto kinds = [&](int64_t id) {
        std::vector<RendererKind> k;
        for (int64_t g : recording(after, id).regions) k.push_back(state::lookup(after.regions, g)->kind);
        return k;
    };
    EXPECT_EQ(kinds(1), std::vector<RendererKind>{RendererKind::SalientMoments});
    const std::vector<RendererKind> made = kinds(2);
    EXPECT_NE(std::find(made.begin(), made.end(), RendererKind::CQSpectrogram), made.end());

    // Not tried again: the recording counts as done in this mode.
    errors.clear();
    const AppState again = state::createModeRegions(after, VisualMode::CqSpectrogram, &errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(state::count(again.regions), state::count(after.regions));
}

// Through the request's steps: the failure is kept apart from the answers,
// which still come (the arrangement and the refreshed panes).
TEST_F(RequestFailures, TheStepsOfARequestKeepTheFailureApartFromTheAnswers) {
    audiofile::FileOpens broken = opens("a.wav");
    broken.analysis = broken.full;
    AppState s = withAudio(AppState::create(std::nullopt, 0), "a.wav", std::make_shared<state::FileAudio>(broken));
    s.status.tempDir = dir.path();
    const state::StepResult r = state::dispatchRequest(s, protocol::request::SetVisualMode{VisualMode::CqSpectrogram});
    ASSERT_EQ(r.workErrors.size(), 1u);
    EXPECT_NE(lineOf(r.workErrors[0]).find("Making the cq-spectrogram regions"), std::string::npos);
    ASSERT_FALSE(r.responses.empty());
    EXPECT_TRUE(std::holds_alternative<protocol::response::Arrangement>(r.responses.front()));
    for (const state::Response &a : r.responses) EXPECT_FALSE(std::holds_alternative<protocol::response::Error>(a));
    EXPECT_EQ(r.state.presentation.visualMode, VisualMode::CqSpectrogram);
}

}  // namespace
