// Constant-Q kernels are kept for the life of the process: a new session
// closes the regions that used them but does not drop them.
#include "app/Dispatch.h"
#include "constantq/CQStreams.h"
#include "constantq/Kernel.h"
#include "panes/FileAudio.h"
#include "state/RegionCreation.h"
#include "state/Regions.h"
#include "state/SessionSteps.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/CountingClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace {

using namespace statetest;
using state::PaneKind;
using state::VisualMode;

// The region's top-octave kernel, through the cache of the state's context.
std::shared_ptr<const constantq::CQKernel> regionKernel(const AppState &s) {
    return s.status.context->kernels->get(spectral::Window::blackmanHarris(), 24000.0,
                                          constantq::regionMaxFrequency(), constantq::regionBinsPerOctave,
                                          constantq::regionAtomHopFactor);
}

// `s` with a one-second 44.1 kHz sine WAV in `dir` as recording 1, and its
// cq-spectrogram regions.
AppState withConstantQRegion(AppState s, testsupport::AudioTempDir &dir) {
    s = withSineFile(std::move(s), dir, "sine.wav", 1, 44100, 440, foundation::Clock::now);
    return state::createModeRegions(std::move(s), VisualMode::CqSpectrogram, foundation::Clock::now);
}

bool hasConstantQRegion(const AppState &s) {
    bool found = false;
    state::forEach(s.regions, [&](int64_t, const state::Region &g) { found = found || g.kind() == PaneKind::CQSpectrogram; });
    return found;
}

// The idle work of the constant-Q regions, each advanced with `budget`
// clock units (one unit a reading) until none has work left, or with
// `untilStarted` until each has started its analysis (past its kernel and
// stream set-up).
void runConstantQWork(const AppState &s, int64_t budget, bool untilStarted = false) {
    const foundation::ClockFn counting = testsupport::CountingClock(1).fn();
    std::set<int64_t> started;
    for (bool more = true; more;) {
        more = false;
        state::forEach(s.regions, [&](int64_t id, const state::Region &g) {
            if (g.kind() != PaneKind::CQSpectrogram || !g.work->hasWork()) return;
            if (untilStarted && started.count(id)) return;
            if (g.work->advance(budget, counting).kind != summary::Progress::Kind::NotStarted) started.insert(id);
            more = true;
        });
    }
}

TEST(CQKernelsAcrossSessions, ANewSessionKeepsTheKernelsItsRegionsBuilt) {
    testsupport::expectLog(
        "cq",
        [] {
            testsupport::AudioTempDir dir;
            AppState first = withConstantQRegion(AppState::create(state::ServerContext::make(), 0), dir);
            if (!hasConstantQRegion(first)) std::_Exit(2);
            runConstantQWork(first, 1000000);
            const auto before = regionKernel(first);
            state::StepResult next = state::newSession(std::move(first), statetest::stepTime);
            if (hasConstantQRegion(next.state)) std::_Exit(3);
            // The same recording in the new session builds its region again.
            AppState second = withConstantQRegion(std::move(next.state), dir);
            if (!hasConstantQRegion(second)) std::_Exit(4);
            if (regionKernel(second) != before) std::_Exit(5);
            second.status.context->closes->callAll();
        },
        [](const std::string &log) -> std::string {
            if (testsupport::occurrences(log, "creating kernel for sample rate") != 1)
                return "the region's kernel was not created exactly once";
            // The first region's idle work made it, before the second region.
            const size_t firstRegion = log.find("ScaledCQS is seekable, good");
            const size_t made = log.find("creating kernel for sample rate");
            if (made < firstRegion || made > log.find("ScaledCQS is seekable, good", firstRegion + 1))
                return "the kernel was not made by the first region's work";
            if (testsupport::occurrences(log, "ScaledCQS is seekable, good") != 2) return "not two regions";
            // The second region and both direct requests found it.
            if (testsupport::occurrences(log, "CQ kernel cache hit") < 2) return "too few cache hits";
            return "";
        });
}

// Switching to the constant-Q view with two recordings: the request makes
// the regions and answers without building any of the kernel; the idle work
// then builds it once, a few bins a step, for both regions, and fills them.
TEST(CQKernelsAcrossSessions, TheModeSwitchLeavesTheKernelToTheIdleWork) {
    testsupport::expectLog(
        "cq,app",
        [] {
            testsupport::AudioTempDir dir;
            AppState s = AppState::create(state::ServerContext::make(), 0);
            for (const char *name : {"a.wav", "b.wav"}) {
                const std::string file = dir.file(name);
                testsupport::writeFile(file, testsupport::wavFile(1, 1, 44100, 16,
                                                                  testsupport::pcm16(testsupport::sineFrames(
                                                                      1, 44100, 22050, 440))));
                auto opened =
                    audiofile::openRecordingFile(file, storage::TempFolder(dir.path()), foundation::Clock::now);
                if (!opened.ok()) std::_Exit(2);
                auto audio = std::make_shared<panes::FileAudio>(std::move(*opened));
                s = withRecording(std::move(s), name, audio->description().duration, audio);
            }
            s.status.context->tempDir = s.status.context->tempDir.withPath(dir.path());
            state::StepResult r = app::dispatchRequest(
                std::move(s), protocol::request::SetVisualMode{VisualMode::CqSpectrogram}, statetest::stepClock);
            if (!hasConstantQRegion(r.state) || r.responses.empty()) std::_Exit(3);
            foundation::Log::info(foundation::LogCategory::Cq, "answered");
            // Ten clock readings a step: the kernel takes several steps.
            runConstantQWork(r.state, 10, true);
            r.state.status.context->closes->callAll();
        },
        [](const std::string &log) -> std::string {
            const size_t answered = log.find("[cq] answered");
            if (answered == std::string::npos) return "no answer";
            if (testsupport::occurrences(log, "ScaledCQS is seekable, good") != 2) return "not two regions";
            const size_t built = log.find("creating kernel for sample rate");
            if (built < answered) return "the request built the kernel";
            if (log.find("[cq] for kernel ") < answered) return "the request built a bin";
            if (testsupport::occurrences(log, "creating kernel for sample rate") != 1) return "not one build";
            if (testsupport::occurrences(log, "[cq] for kernel ") != 36) return "bins built more than once";
            if (log.find("octaves are:", answered) == std::string::npos) return "no stream was set up";
            return "";
        });
}

}  // namespace
