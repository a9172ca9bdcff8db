// The budget of the hidden regions' files: which regions a change of view
// releases, in which order, what stays, and that a released mode is built
// again with the same drawings when it is shown once more.
#include "panes/FileAudio.h"
#include "scheduler/Idle.h"
#include "scheduler/RegionWork.h"
#include "state/RegionCreation.h"
#include "state/RegionPanes.h"
#include "state/Regions.h"
#include "state/SessionSteps.h"
#include "state/TempBudget.h"
#include "storage/BackingFileFn.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/TempBackingFile.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/glide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace {

using namespace statetest;
using state::Region;
using state::PaneKind;
using state::VisualMode;

// Nanoseconds in a millisecond. finalPanes uses it to give each call of region work a budget of 60
// s (60000 * milliNs), which is enough to finish a short file.
constexpr int64_t milliNs = 1000000;

// Counts only the regular files directly in dir. It does not recurse, and subfolders are not
// counted.
int64_t filesIn(const std::string &dir) {
    int64_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// Ids of every region in the state, as a set, so the cases compare them without regard to order.
std::set<int64_t> regionIds(const AppState &s) {
    std::set<int64_t> ids;
    state::forEach(s.regions, [&](int64_t id, const Region &) { ids.insert(id); });
    return ids;
}

// One recording with a region per mode below, each with one file of its
// own of 4000 bytes held by its work (as a pane's stores are), and a
// metadata region shown in every mode. Of the three modes, magnitude was
// left first and stereogram last; cq-spectrogram was never left.
struct HiddenFiles {
    // Each mode region's file is 1000 floats of 4 bytes, so the three files make 12000 bytes. That
    // is the limit of the first case.
    static constexpr int64_t bytesEach = 4000;
    testsupport::AudioTempDir dir;

    // Builds a new state on each call, writing three new files into the same folder. The test
    // expects exactly three files there at the start of each case.
    AppState state() const {
        AppState s = AppState::create(state::ServerContext::make(storage::TempFolder(dir.path())), 0);
        s = withRecording(std::move(s), "a.wav");
        for (const auto &[id, mode] : modeRegions) {
            Region g;
            g.id = id;
            g.recordingId = 1;
            g.name = std::to_string(id) + "/1/a.wav-" + state::visualModeName(mode);
            g.visibility.modes = {mode};
            // The file is created through a folder bound to this region's tally, so its bytes are
            // counted against this region.
            g.files = std::make_shared<storage::TempFileTally>();
            auto file = storage::TempBackingFileFn::create(s.status.context->tempDir.withTally(g.files));
            storage::FloatBackingFileFn::write(file->file(), 0, std::vector<float>(bytesEach / 4, 0.5f));
            // The EndWork lambda does nothing, but it captures file, so the file lives as long as
            // the work is held. When the released list frees the work, one file goes.
            g.work = std::make_shared<state::RegionWork>(panetest::emptyPane(PaneKind::LogMagnitudeSpectrogram),
                                                         panes::EndWork{[file] {}});
            s = state::withListedRegion(std::move(s), g);
            // Each mode region is entered in fillingSince, so the test can check that a released
            // region is dropped from it.
            s.status.fillingSince = state::inserted(s.status.fillingSince, id, int64_t{1});
        }
        // Region 40 has no file of its own and is never released, so it is in every kept set and
        // is never counted in filesIn.
        Region metadata;
        metadata.id = 40;
        metadata.recordingId = 1;
        metadata.work = panetest::emptyWork(PaneKind::Metadata);
        s = state::withListedRegion(std::move(s), metadata);
        // Released ids must also leave the id lists in pendingRedraws; 10 and 20 can be released
        // here.
        s.status.pendingRedraws =
            state::inserted(s.status.pendingRedraws, int64_t{5}, std::vector<int64_t>{10, 20, 40});
        // The order of the calls sets modesLeft: magnitude, then stereogram. CqSpectrogram was
        // never left, so it goes first, then magnitude, then stereogram.
        s = state::withModeLeft(std::move(s), VisualMode::MagnitudeSpectrogram);
        return state::withModeLeft(std::move(s), VisualMode::Stereogram);
    }

    const std::vector<std::pair<int64_t, VisualMode>> modeRegions{
        {10, VisualMode::Stereogram}, {20, VisualMode::CqSpectrogram}, {30, VisualMode::MagnitudeSpectrogram}};
};

TEST(TempBudget, ReleasesTheLeastRecentlyShownHiddenModesUntilUnderTheLimit) {
    struct Case {
        const char *what;
        VisualMode shown;
        int64_t limit;
        std::set<int64_t> kept;
    };
    // Worked example for "then the one left first": the hidden files total 12000 bytes. Dropping
    // 20 leaves 8000 bytes, which is still over 5000. Dropping 30 leaves 4000 bytes, which is
    // within 5000. So {10, 40} are kept.
    const std::vector<Case> cases{
        {"at the limit", VisualMode::Waveform, 12000, {10, 20, 30, 40}},
        {"a byte over: the mode never left goes", VisualMode::Waveform, 11999, {10, 30, 40}},
        {"then the one left first", VisualMode::Waveform, 5000, {10, 40}},
        {"none: every hidden mode", VisualMode::Waveform, 0, {40}},
        {"the mode on view stays", VisualMode::CqSpectrogram, 0, {20, 40}},
        {"stops once under the limit", VisualMode::Stereogram, 4000, {10, 30, 40}},
    };
    HiddenFiles f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppState s = f.state();
        // The limit is set on the status directly, in place of the one derived from the folder.
        s.status.hiddenFilesLimit = c.limit;
        s = state::withHiddenFilesInBudget(std::move(s), c.shown);
        EXPECT_EQ(regionIds(s), c.kept);
        // The recording's own list of regions must lose the same ids as the state's map.
        const std::vector<int64_t> listed = recording(s, 1).regions;
        EXPECT_EQ(std::set<int64_t>(listed.begin(), listed.end()), c.kept);
        state::forEach(s.status.fillingSince, [&](int64_t id, int64_t) { EXPECT_TRUE(c.kept.count(id)) << id; });
        state::forEach(s.status.pendingRedraws, [&](int64_t, const std::vector<int64_t> &ids) {
            for (int64_t id : ids) EXPECT_TRUE(c.kept.count(id)) << id;
        });
        // The released regions' work waits on the state's list with its
        // files, and goes one work a step.
        const int64_t released = 4 - static_cast<int64_t>(c.kept.size());
        EXPECT_EQ(s.status.context->released->size(), released);
        // Releasing unlinks nothing: all three files stay until the steps free their works.
        EXPECT_EQ(filesIn(f.dir.path()), 3);
        int64_t steps = 0;
        while (!s.status.context->released->empty()) {
            // A step with a budget of 0 and a clock fixed at 0 frees one work, so one file goes
            // per step.
            s.status.context->released->step(0, [] { return int64_t{0}; });
            ++steps;
            EXPECT_EQ(filesIn(f.dir.path()), 3 - steps);
        }
        EXPECT_EQ(steps, released);
        // Region 40 holds no file, so the files left are one fewer than the regions kept.
        EXPECT_EQ(filesIn(f.dir.path()), static_cast<int64_t>(c.kept.size()) - 1);
        int64_t hidden = 0;
        // The shown mode's bytes must not be counted here. Otherwise the CqSpectrogram case, with
        // limit 0, would fail while region 20 stays.
        for (const auto &[mode, bytes] : state::hiddenFileBytes(s, c.shown)) hidden += bytes;
        EXPECT_LE(hidden, c.limit);
    }
}

// Leaving a mode again moves it to the end rather than listing it twice. So Waveform appears once,
// after Stereogram.
TEST(TempBudget, LeavingAModeMakesItTheMostRecentlyShown) {
    AppState s = AppState::create(state::ServerContext::make(), 0);
    for (VisualMode m : {VisualMode::Waveform, VisualMode::Stereogram, VisualMode::Waveform, VisualMode::PitchTrack})
        s = state::withModeLeft(std::move(s), m);
    EXPECT_EQ(s.status.modesLeft,
              (std::vector<VisualMode>{VisualMode::Stereogram, VisualMode::Waveform, VisualMode::PitchTrack}));
}

// The option is read in decimal megabytes: 150 gives 150,000,000 bytes. A value that does not
// parse leaves the limit unset, just like no option. The default must then be above 0, at most
// 4e9, and at most a quarter of the folder's free bytes.
TEST(TempBudget, TheTunableSetsTheLimitInMegabytesAndTheDefaultIsAtMostFourGigabytes) {
    testsupport::AudioTempDir dir;
    const storage::TempFolder folder(dir.path());
    // Options are comma-separated, and another option before this one does not stop it being read.
    const AppState tuned =
        AppState::create(state::ServerContext::make(folder, "regionWorkTime=5,hiddenRegionFilesLimit=150"), 0);
    const AppState malformed = AppState::create(state::ServerContext::make(folder, "hiddenRegionFilesLimit=lots"), 0);
    const AppState plain = AppState::create(state::ServerContext::make(storage::TempFolder(dir.path())), 0);

    EXPECT_EQ(tuned.status.hiddenFilesLimit, 150'000'000);
    EXPECT_EQ(state::hiddenFilesLimit(tuned), 150'000'000);
    EXPECT_EQ(malformed.status.hiddenFilesLimit, std::nullopt);
    EXPECT_EQ(plain.status.hiddenFilesLimit, std::nullopt);
    const int64_t limit = state::hiddenFilesLimit(plain);
    EXPECT_GT(limit, 0);
    EXPECT_LE(limit, 4'000'000'000);
    const std::optional<int64_t> free = plain.status.context->tempDir.freeBytes();
    ASSERT_TRUE(free.has_value());
    EXPECT_LE(limit, *free / 4);
}

// A short file's session in which views are changed as the requests do.
struct BudgetSession {
    testsupport::AudioTempDir dir;
    // This state starts with a default context; the constructor then points its temp folder at
    // dir, so every file lands where filesIn counts.
    AppState state = AppState::create(state::ServerContext::make(), 0);

    explicit BudgetSession(const std::string &wav) {
        state.status.context->tempDir = state.status.context->tempDir.withPath(dir.path());
        auto opened = audiofile::openRecordingFile(wav, state.status.context->tempDir, foundation::Clock::now);
        // If the recording fails to open, the constructor throws, so the test fails before any
        // view is changed.
        if (!opened.ok()) throw std::runtime_error(opened.error());
        auto audio = std::make_shared<panes::FileAudio>(std::move(*opened));
        state = withRecording(std::move(state), "glide.wav", audio->description().duration, audio);
        state = state::createModeRegions(std::move(state), VisualMode::Waveform, foundation::Clock::now);
    }
    // Runs the close callbacks when the session ends, so the files it made are dealt with before
    // dir goes.
    ~BudgetSession() { state.status.context->closes->callAll(); }

    // Changes the view through the same step a request uses, so any release on the change of view
    // happens here too.
    void show(VisualMode mode) { state = state::setVisualMode(std::move(state), mode, foundation::Clock::now).state; }

    std::vector<Region> boundTo(VisualMode mode) const {
        std::vector<Region> out;
        state::forEach(state.regions, [&](int64_t, const Region &g) {
            if (state::isBoundTo(g, mode)) out.push_back(g);
        });
        return out;
    }

    // The mode's regions worked to the end and drawn completely: each
    // pane's kind and contents, without the region's name.
    std::string finalPanes(VisualMode mode) const {
        // Each region is worked until regionHasWork turns false, so both renderings see finished
        // panes.
        for (const Region &g : boundTo(mode))
            while (state::regionHasWork(g)) scheduler::performRegionWorkFor(g, 60000 * milliNs, foundation::Clock::now);
        std::string out;
        for (const Region &g : boundTo(mode)) {
            const state::Recording r = recording(state, g.recordingId);
            state::PaneValues v = state::paneValues(state, r, 300.0, streams::RenderMode::complete());
            // A fixed width and position make the rendering before release and the one after it
            // draw the same view.
            v.width = 800.0;
            v.position = {RealTime::fromSeconds(0.5), RealTime::fromSeconds(1.0 / 800.0)};
            const protocol::RegionView view = state::renderRegionView(state, g, r, v, foundation::Clock::now);
            out += std::string(state::paneTitle(g.kind())) + (view.complete ? " complete\n" : " partial\n");
            if (!view.pane) continue;
            if (const auto *svg = std::get_if<protocol::SvgPane>(&*view.pane)) {
                // The SVG names its region; the rest must match.
                std::string text = svg->text;
                // Each occurrence of the region's name becomes "*", since the rebuilt region need
                // not have the same name.
                for (size_t at; (at = text.find(g.name)) != std::string::npos;) text.replace(at, g.name.size(), "*");
                out += text;
            }
            if (const auto *m = std::get_if<protocol::MatrixPane>(&*view.pane))
                for (int64_t j = 0; j < m->matrix.columns(); ++j)
                    for (int64_t i = 0; i < m->matrix.rows(); ++i) {
                        const double x = foundation::RealMatrix::at(m->matrix, i, j);
                        // The raw bytes of each double are appended, column by column, so the
                        // final comparison is exact to the bit.
                        out.append(reinterpret_cast<const char *>(&x), sizeof x);
                    }
            out += "\n";
        }
        return out;
    }
};

TEST(TempBudget, AReleasedModeIsBuiltAgainWithTheSamePanesWhenShown) {
    testsupport::AudioTempDir audio;
    const std::string wav = audio.file("glide.wav");
    testsupport::writeFile(wav, testsupport::wavFile(1, 2, 44100, 16,
                                                     testsupport::pcm16(testsupport::glideFrames(1.0, 44100))));
    BudgetSession s(wav);
    s.show(VisualMode::MagnitudeSpectrogram);
    const std::string before = s.finalPanes(VisualMode::MagnitudeSpectrogram);
    ASSERT_NE(before.find("Log Magnitude Spectrogram complete"), std::string::npos) << before;
    // The tallies are kept from the first build so the test can check, after the regions are gone,
    // that their files dropped to zero.
    std::vector<std::shared_ptr<storage::TempFileTally>> tallies;
    for (const Region &g : s.boundTo(VisualMode::MagnitudeSpectrogram))
        if (g.files) tallies.push_back(g.files);
    ASSERT_FALSE(tallies.empty());
    ASSERT_GT(tallies.front()->bytes(), 0);
    // Baseline count of files; the release must not change it until the steps run.
    const int64_t onDisk = filesIn(s.dir.path());

    // Under the default limit nothing is released; with none, the hidden
    // spectrogram goes, files and all, and the waveform on view stays.
    const size_t made = s.boundTo(VisualMode::MagnitudeSpectrogram).size();
    s.show(VisualMode::Waveform);
    // The default limit keeps the hidden spectrogram: the same number of regions is still bound to
    // the mode.
    EXPECT_EQ(s.boundTo(VisualMode::MagnitudeSpectrogram).size(), made);
    // The limit is checked on a change of view. So the mode is shown and left again with the limit
    // at zero.
    s.state.status.hiddenFilesLimit = 0;
    s.show(VisualMode::MagnitudeSpectrogram);
    s.show(VisualMode::Waveform);
    EXPECT_TRUE(s.boundTo(VisualMode::MagnitudeSpectrogram).empty());
    EXPECT_FALSE(s.boundTo(VisualMode::Waveform).empty());
    // Their work and files go in the steps between requests.
    EXPECT_GT(s.state.status.context->released->size(), 0);
    // Within the request nothing is unlinked: the count is still the baseline.
    EXPECT_EQ(filesIn(s.dir.path()), onDisk);
    // Steps run with a clock fixed at 0 until removeLeavingFiles reports everything gone.
    while (!scheduler::removeLeavingFiles(s.state, [] { return int64_t{0}; })) {}
    for (const auto &t : tallies) EXPECT_EQ(t->files(), 0);
    EXPECT_LT(filesIn(s.dir.path()), onDisk);
    // The recording's audio is not part of the released regions and stays.
    EXPECT_TRUE(recording(s.state, 1).info.audio != nullptr);

    s.show(VisualMode::MagnitudeSpectrogram);
    ASSERT_FALSE(s.boundTo(VisualMode::MagnitudeSpectrogram).empty());
    // The rebuilt panes must match byte for byte, names aside.
    EXPECT_TRUE(s.finalPanes(VisualMode::MagnitudeSpectrogram) == before);
}

}  // namespace
