// The end of a session and of a reference: the request that ends them closes
// their files and hands the decode caches to the removal list and the
// session's pieces (region work, audio, analyses) to the released list; it
// unlinks and frees nothing of size itself. The steps between requests then
// let the pieces go a few at a time and cut the files, and an exit with
// pieces and files still listed leaves nothing in the folder. What the state
// hands over is derived from its members (state::releaseInto binds every
// member of each part of the state, so a new member does not compile until
// it is placed); a large store in memory goes a slice at a time, each step
// keeping to its budget however costly its freeing.
#include "analysis/AlignmentWork.h"
#include "foundation/Clock.h"
#include "panes/FileAudio.h"
#include "panes/PitchTrackPanes.h"
#include "scheduler/Idle.h"
#include "state/Loading.h"
#include "state/RegionCreation.h"
#include "state/SessionSteps.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/FileRemovals.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/CountingClock.h"
#include "tests/streams/fakes.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace statetest;
using state::AlignmentMethod;
using state::VisualMode;

// What an ended piece of the state held, watched from outside: alive while
// any owner holds it.
struct Watched {
    std::vector<std::weak_ptr<const void>> pieces;

    void watch(std::shared_ptr<const void> p) { pieces.push_back(p); }
    int64_t alive() const {
        int64_t n = 0;
        for (const auto &p : pieces) n += p.expired() ? 0 : 1;
        return n;
    }
};

class SessionTeardown : public ::testing::Test {
protected:
    SessionTeardown() {
        context->tempDir = context->tempDir.withRemovals(
            std::make_shared<storage::FileRemovals>(storage::FileRemovals::defaultChunkBytes, context->closes));
    }
    void TearDown() override { context->closes->callAll(); }

    // Two recordings with their waveform regions, their analysis sources
    // decoded to the end, the first file set as the reference (its own
    // analysis source decoded too), an alignment and the reference's
    // analyses: what an aligned session holds. The watched pieces are
    // noted.
    AppState aligned() {
        AppState s = AppState::create(context, 0);
        s = state::loadFiles(std::move(s), {one, two}, clock).state;
        s = state::createModeRegions(std::move(s), VisualMode::Waveform, clock);
        s = state::setAlignmentReference(std::move(s), one, AlignmentMethod::Timewarp, clock).state;
        state::forEach(s.regions, [&](int64_t, const state::Region &g) { held.watch(g.work); });
        state::forEach(s.recordings, [&](int64_t, const state::Recording &r) {
            decodeAnalysis(r.info.audio);
            held.watch(r.info.audio);
        });
        state::AlignmentReference &reference = *s.presentation.alignmentReference;
        decodeAnalysis(reference.audio);
        reference.analyses = std::make_shared<analysis::SharedReference>(streams::RandomAccess{}, nullptr);
        referenceHeld.watch(reference.audio);
        referenceHeld.watch(reference.analyses);
        const auto result = std::make_shared<const analysis::AlignedResult>();
        const auto hopMap = foundation::share(std::vector<RealTime>(1000));
        alignmentHeld.watch(result);
        alignmentHeld.watch(hopMap);
        return state::withRecordingChanged(std::move(s), 2, [&](state::Recording &r) {
            r.info.alignmentWork = analysis::Alignment::Aligned{result};
            r.info.alignment = state::AlignmentResult{RealTime::fromSeconds(0.02), hopMap};
        });
    }

    static void decodeAnalysis(const std::shared_ptr<state::RecordingAudio> &audio) {
        const panes::FileAudio *file = panes::fileAudio(audio);
        ASSERT_NE(file, nullptr);
        file->framesMono24kHz().read(0, streams::RenderMode::complete(), 1 << 20);
    }

    // The names of the decode caches in the folder that hold decoded frames
    // (a cache just opened holds its header alone), the removal list's own
    // folder included: a cache let go waits there until it is cut.
    std::set<std::string> caches() const {
        std::set<std::string> out;
        for (const auto &e : std::filesystem::recursive_directory_iterator(temp.path()))
            if (e.path().extension() == ".wav" && e.file_size() > 1024) out.insert(e.path().filename().string());
        return out;
    }
    int64_t filesIn() const { return std::distance(std::filesystem::directory_iterator(temp.path()), {}); }
    const storage::FileRemovals &removals() const { return *context->tempDir.removals; }

    // Steps between requests with a budget of two readings of the counting
    // clock: each lets go of two pieces at most. Returns the steps taken
    // until the released list is empty.
    int64_t releaseInSteps(const AppState &s) {
        foundation::ReleasedWork &released = *s.status.context->released;
        int64_t steps = 0;
        while (!released.empty()) {
            const int64_t before = released.size();
            scheduler::removeLeavingFiles(s, ticks.fn(), 2 * foundation::Clock::nanosPerMilli);
            EXPECT_LE(before - released.size(), 2) << "step " << steps;
            ++steps;
        }
        return steps;
    }

    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::shared_ptr<state::ServerContext> context = state::ServerContext::make(storage::TempFolder(temp.path()));
    // 2-s files at 44.1 kHz: their analysis sources decode into caches.
    const std::string one = writeSineFile(files, "one.wav", 2, 88200, 440);
    const std::string two = writeSineFile(files, "two.wav", 2, 88200, 440);
    testsupport::CountingClock ticks{foundation::Clock::nanosPerMilli};
    const foundation::ClockFn clock = ticks.fn();
    Watched held, referenceHeld, alignmentHeld;
};

TEST_F(SessionTeardown, NewSessionListsItsCachesAndReleasesItsWorkForTheStepsBetweenRequests) {
    AppState s = aligned();
    const std::set<std::string> before = caches();
    ASSERT_EQ(before.size(), 3u) << "two recordings' analysis caches and the reference's";
    const int64_t pieces = held.alive();
    ASSERT_GT(pieces, 4);

    const state::StepResult r = state::newSession(std::move(s), stepTime);
    EXPECT_EQ(linesOf(r.responses), Lines{successLine});
    // Nothing was unlinked or freed inside the step: the caches wait on the
    // removal list, the session's pieces on the released list, which the new
    // session shares.
    EXPECT_EQ(caches(), before);
    EXPECT_GE(removals().size(), 3);
    EXPECT_EQ(held.alive(), pieces);
    EXPECT_EQ(referenceHeld.alive(), 2);
    EXPECT_EQ(alignmentHeld.alive(), 2);
    EXPECT_GE(r.state.status.context->released->size(), pieces + 3);

    // The steps let the pieces go a few at a time, then cut the files.
    EXPECT_GT(releaseInSteps(r.state), 1);
    EXPECT_EQ(held.alive() + referenceHeld.alive() + alignmentHeld.alive(), 0);
    // The passes hand the files to processes of their own; the folder
    // empties once those have ended and been reaped.
    scheduler::IdleResult pass{r.state, {}, false, true};
    for (int i = 0; i < 1000 && (pass.removalsLeft || pass.removalsRunning); ++i) {
        pass = scheduler::idleHandler(std::move(pass.state), ticks.fn());
        if (pass.removalsRunning) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(removals().empty());
    EXPECT_FALSE(pass.removalsRunning);
    EXPECT_EQ(filesIn(), 0);
}

TEST_F(SessionTeardown, AReplacedOrClearedReferenceIsListedAndReleasedNotRemovedInTheStep) {
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "cleared");
        referenceHeld = alignmentHeld = held = {};
        AppState s = aligned();
        const std::set<std::string> before = caches();
        ASSERT_EQ(before.size(), 3u);
        const int64_t listed = removals().size();

        const state::StepResult r =
            state::setAlignmentReference(std::move(s), replaced ? two : "", AlignmentMethod::Timewarp, clock);
        EXPECT_EQ(linesOf(r.responses), Lines{successLine});
        EXPECT_EQ(r.state.presentation.alignmentReference.has_value(), replaced);
        EXPECT_FALSE(recording(r.state, 2).info.alignment);
        // The old reference's cache is closed and listed, still on disk; its
        // audio, its analyses and the withdrawn alignment wait on the
        // released list. The recordings keep theirs.
        EXPECT_EQ(caches(), before);
        EXPECT_EQ(removals().size(), listed + 1);
        EXPECT_EQ(referenceHeld.alive(), 2);
        EXPECT_EQ(alignmentHeld.alive(), 2);

        releaseInSteps(r.state);
        EXPECT_EQ(referenceHeld.alive() + alignmentHeld.alive(), 0);
        while (!scheduler::removeLeavingFiles(r.state, ticks.fn())) {}
        EXPECT_EQ(caches().size(), 2u) << "the recordings' caches stay";
        EXPECT_EQ(held.alive(), static_cast<int64_t>(held.pieces.size())) << "the session's own work stays";
        context->closes->callAll();
    }
}

// A stored column whose freeing costs: it moves the test's time on by its
// cost as it goes, so a step's length is what it freed.
struct CostlyColumn {
    CostlyColumn(std::shared_ptr<int64_t> n, int64_t c) : now(std::move(n)), cost(c) {}
    // A copy costs nothing to free: only the stored column is watched.
    CostlyColumn(const CostlyColumn &o) : column(o.column) {}
    ~CostlyColumn() {
        if (now) *now += cost;
    }
    streams::RealColumn column = foundation::share(std::vector<double>{60.0, 0.5});
    std::shared_ptr<int64_t> now;
    int64_t cost = 0;
};
struct CostlyConversion {
    static streams::RealColumn widen(const CostlyColumn &c) { return c.column; }
    static CostlyColumn narrow(const streams::RealColumn &c) {
        CostlyColumn k(nullptr, 0);
        k.column = c;
        return k;
    }
};
using CostlyColumns = streams::TrieColumnArray<streams::RealColumn, CostlyColumn, CostlyConversion>;

TEST_F(SessionTeardown, ALargeStoreOfAnEndedSessionGoesInStepsThatKeepToTheirBudget) {
    // A pitch-track region whose track holds 20,000 columns in memory, each
    // costing a microsecond to free (a three-hour track holds a million):
    // 20 ms in all, against steps of 2 ms.
    const auto now = std::make_shared<int64_t>(0);
    const foundation::ClockFn freeing = [now] { return *now; };
    constexpr int64_t columns = 20'000, cost = 1'000, budget = 2'000'000;
    CostlyColumns::Trie trie;
    for (int64_t i = 0; i < columns; ++i) trie = trie.append(std::make_shared<const CostlyColumn>(now, cost));
    streams::ColumnsSpec spec{.height = 2, .clock = freeing, .released = context->released};
    auto track = std::make_shared<streams::RealColumnar>(
        streams::realColumnParams<foundation::RealMatrix>(spec),
        std::make_unique<fakes::ListStream>(fakes::ListStream::Spec{.blocks = 0}),
        std::make_shared<const CostlyColumns>(std::move(trie)), columns);
    std::shared_ptr<panes::PitchTrackRenderer> drawing =
        panes::PitchTrackRenderer::over({std::move(track), 93.75, RealTime()});
    AppState s = AppState::create(context, 0);
    s.regions = state::inserted(
        s.regions, int64_t{1},
        state::Region{1, 1, "1/1/long-pitch-track", {},
                      std::make_shared<state::RegionWork>(panes::PitchTrackPane{drawing->work(), drawing}), nullptr});
    drawing.reset();

    const state::StepResult r = state::newSession(std::move(s), stepTime);
    EXPECT_EQ(*now, 0) << "the request frees none of it";
    int64_t steps = 0, longest = 0;
    bool emptied = false;
    while (!emptied) {
        const int64_t before = *now;
        emptied = scheduler::removeLeavingFiles(r.state, freeing, budget);
        longest = std::max(longest, *now - before);
        EXPECT_LE(*now - before, budget + CostlyColumns::nodesPerSlice * cost) << "step " << steps;
        ++steps;
    }
    EXPECT_EQ(*now, columns * cost) << "every column freed";
    EXPECT_GE(steps, columns * cost / (budget + CostlyColumns::nodesPerSlice * cost));
    EXPECT_GT(longest, budget / 2);
}

TEST_F(SessionTeardown, AnExitWithPiecesAndFilesStillListedLeavesNoFile) {
    const state::StepResult r = state::newSession(aligned(), stepTime);
    ASSERT_EQ(caches().size(), 3u);
    ASSERT_GT(removals().size(), 0);
    ASSERT_GT(r.state.status.context->released->size(), 0);
    context->closes->callAll();
    EXPECT_TRUE(removals().empty());
    EXPECT_EQ(filesIn(), 0);
    // The pieces let go of afterwards find their files gone and leave none.
    releaseInSteps(r.state);
    EXPECT_EQ(filesIn(), 0);
}

}  // namespace
