// Small states with recordings and regions, made by hand, for the state tests.
#pragma once

#include "foundation/Clock.h"

#include "state/AppState.h"
#include "state/RegionCreation.h"
#include "audiofile/Loading.h"
#include "panes/FileAudio.h"
#include "tests/panes/PaneFixtures.h"
#include "tests/support/audio_fixtures.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace statetest {

// The time the steps of a test run at: a fixed clock in nanoseconds, so that
// what a step notes (a redraw's due time, a session's start) is known.
inline constexpr int64_t stepTime = 7000 * int64_t{1000000000};
inline int64_t stepClock() { return stepTime; }

using state::AppState;
using state::RealTime;

// Audio whose length is found by "decoding" to a fixed frame count.
class FakeAudio : public state::RecordingAudio {
public:
    FakeAudio(state::AudioDescription d, int64_t frames) : description_(std::move(d)), frames_(frames) {}
    state::AudioDescription description() const override { return description_; }
    // Settles in one step.
    std::optional<int64_t> findFrameCountWithin(int64_t, const foundation::ClockFn &) override {
        ++findCalls;
        return frames_;
    }
    int findCalls = 0;

private:
    state::AudioDescription description_;
    int64_t frames_;
};

inline state::AudioDescription audioDescription(const std::string &file, state::AudioDuration duration) {
    return {file, "An Artist", "A Track", 2, 44100.0, duration};
}

// Adds a recording with the next free id; its public id is "<id>/<file>".
inline AppState withRecording(AppState s, const std::string &file,
                              state::AudioDuration duration = state::AudioDuration::known(RealTime::fromSeconds(10)),
                              std::shared_ptr<state::RecordingAudio> audio = nullptr) {
    state::Recording r;
    int64_t id = 1;
    state::forEach(s.recordings, [&](int64_t k, const state::Recording &) { id = k + 1; });
    r.info.id = id;
    r.info.publicId = std::to_string(id) + "/" + file;
    r.info.audioDescription = audioDescription(file, duration);
    r.info.audio = std::move(audio);
    r.position = s.presentation.defaultPosition;
    s.recordings = state::inserted(std::move(s.recordings), id, std::move(r));
    s.status.justCreated = false;
    return s;
}

// A region of the kind with nothing wired (panetest::emptyPane).
inline AppState withRegion(AppState s, int64_t id, int64_t recordingId, state::PaneKind kind,
                           std::vector<state::VisualMode> modes = {state::VisualMode::Waveform}) {
    state::Region g;
    g.id = id;
    g.recordingId = recordingId;
    g.name = std::to_string(id) + "/rec-" + state::paneTitle(kind);
    g.work = panetest::emptyWork(kind);
    g.visibility.modes = std::move(modes);
    s.regions = state::inserted(std::move(s.regions), id, std::move(g));
    return s;
}

inline state::Recording recording(const AppState &s, int64_t id) { return *state::lookup(s.recordings, id); }

// Recordings of the given files with their companion regions, the regions
// drawn, the reference set to ref.wav.
inline AppState loadedWithReference(const std::vector<std::string> &files,
                                    std::shared_ptr<state::ServerContext> context = state::ServerContext::make()) {
    AppState s = AppState::create(std::move(context), 0);
    for (const std::string &f : files) s = withRecording(std::move(s), f);
    s = state::createCompanionRegions(std::move(s));
    s.status.regionsDirty = false;
    s.presentation.alignmentReference = state::AlignmentReference{"ref.wav", nullptr};
    return s;
}

// A 16-bit 44.1 kHz WAV of a sine of `hz` (`frames` frames, in `channels`
// channels) written to `dir` as `name`: its path. Its 24 kHz analysis source
// is decoded into a cache in the temporary folder.
inline std::string writeSineFile(const testsupport::AudioTempDir &dir, const std::string &name, int channels,
                                 int64_t frames, double hz) {
    const std::string file = dir.file(name);
    testsupport::writeFile(file, testsupport::wavFile(1, channels, 44100, 16,
                                                      testsupport::pcm16(testsupport::sineFrames(channels, static_cast<int>(frames), 44100, hz))));
    return file;
}

// `s` with the WAV of writeSineFile opened as its next recording, its reads
// comparing their deadlines with `clock`; the state's temporary folder
// becomes `dir`.
inline AppState withSineFile(AppState s, testsupport::AudioTempDir &dir, const std::string &name, int channels,
                             int64_t frames, double hz, const foundation::ClockFn &clock) {
    const std::string file = writeSineFile(dir, name, channels, frames, hz);
    s.status.context->tempDir = s.status.context->tempDir.withPath(dir.path());
    auto opened = audiofile::openRecordingFile(file, s.status.context->tempDir, clock);
    if (!opened.ok()) throw std::runtime_error(opened.error());
    auto audio = std::make_shared<panes::FileAudio>(std::move(*opened));
    return withRecording(std::move(s), name, audio->description().duration, audio);
}

}  // namespace statetest
