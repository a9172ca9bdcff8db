// Constant-Q kernels are kept for the life of the process: a new session
// closes the regions that used them but does not drop them.
#include "constantq/CQStreams.h"
#include "constantq/Kernel.h"
#include "panes/FileAudio.h"
#include "state/RegionCreation.h"
#include "state/Regions.h"
#include "state/SessionSteps.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

using namespace statetest;
using state::RendererKind;
using state::VisualMode;

// The region's top-octave kernel, through the cache.
std::shared_ptr<const constantq::CQKernel> regionKernel() {
    return constantq::CQKernel::get(spectral::Window::blackmanHarris(), 24000.0, constantq::regionMaxFrequency(),
                                    constantq::regionBinsPerOctave, constantq::regionAtomHopFactor);
}

// `s` with a one-second 44.1 kHz sine WAV in `dir` as recording 1, and its
// cq-spectrogram regions.
AppState withConstantQRegion(AppState s, testsupport::AudioTempDir &dir) {
    const std::string file = dir.file("sine.wav");
    testsupport::writeFile(file, testsupport::wavFile(1, 1, 44100, 16,
                                                      testsupport::pcm16(testsupport::sineFrames(1, 44100, 44100, 440))));
    auto opened = audiofile::openRecordingFile(file, storage::TempFolder(dir.path()));
    if (!opened.opened) throw std::runtime_error(opened.failure);
    auto audio = std::make_shared<panes::FileAudio>(std::move(*opened.opened));
    s = withRecording(std::move(s), "sine.wav", audio->description().duration, audio);
    s.status.tempDir = s.status.tempDir.withPath(dir.path());
    return state::createModeRegions(std::move(s), VisualMode::CqSpectrogram);
}

bool hasConstantQRegion(const AppState &s) {
    bool found = false;
    state::forEach(s.regions, [&](int64_t, const state::Region &g) { found = found || g.kind() == RendererKind::CQSpectrogram; });
    return found;
}

TEST(CQKernelsAcrossSessions, ANewSessionKeepsTheKernelsItsRegionsBuilt) {
    testsupport::expectLog(
        "cq",
        [] {
            testsupport::AudioTempDir dir;
            AppState first = withConstantQRegion(AppState::create({}, 0), dir);
            if (!hasConstantQRegion(first)) std::_Exit(2);
            const auto before = regionKernel();
            state::StepResult next = state::newSession(std::move(first), statetest::stepTime);
            if (hasConstantQRegion(next.state)) std::_Exit(3);
            // The same recording in the new session builds its region again.
            AppState second = withConstantQRegion(std::move(next.state), dir);
            if (!hasConstantQRegion(second)) std::_Exit(4);
            if (regionKernel() != before) std::_Exit(5);
            storage::FileCloseCallbacks::callAll();
        },
        [](const std::string &log) -> std::string {
            if (testsupport::occurrences(log, "creating kernel for sample rate") != 1)
                return "the region's kernel was not created exactly once";
            // The first region's stream made it.
            if (log.find("creating kernel for sample rate") > log.find("ScaledCQS is seekable, good"))
                return "the kernel was not made by the first region";
            if (testsupport::occurrences(log, "ScaledCQS is seekable, good") != 2) return "not two regions";
            // The second region and both direct requests found it.
            if (testsupport::occurrences(log, "CQ kernel cache hit") < 3) return "too few cache hits";
            return "";
        });
}

}  // namespace
