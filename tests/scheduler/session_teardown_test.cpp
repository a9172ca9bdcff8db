// The end of a session and of a reference: the request that ends them closes
// their files and hands the decode caches to the removal list and the
// session's pieces (region work, audio, analyses) to the released list; it
// unlinks and frees nothing of size itself. The steps between requests then
// let the pieces go a few at a time and cut the files, and an exit with
// pieces and files still listed leaves nothing in the folder.
#include "analysis/AlignmentWork.h"
#include "foundation/Clock.h"
#include "panes/FileAudio.h"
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
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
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
        alignmentHeld.watch(result);
        return state::withRecordingChanged(std::move(s), 2, [&](state::Recording &r) {
            r.info.alignmentWork = analysis::Alignment::Aligned{result};
            r.info.alignment = state::AlignmentResult{RealTime::fromSeconds(0.02)};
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
        state::ReleasedWork &released = *s.status.released;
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
    EXPECT_EQ(alignmentHeld.alive(), 1);
    EXPECT_GE(r.state.status.released->size(), pieces + 3);

    // The steps let the pieces go a few at a time, then cut the files.
    EXPECT_GT(releaseInSteps(r.state), 1);
    EXPECT_EQ(held.alive() + referenceHeld.alive() + alignmentHeld.alive(), 0);
    scheduler::IdleResult pass{r.state, {}, false, true};
    do {
        pass = scheduler::idleHandler(std::move(pass.state), ticks.fn());
    } while (pass.removalsLeft);
    EXPECT_TRUE(removals().empty());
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
        EXPECT_EQ(alignmentHeld.alive(), 1);

        releaseInSteps(r.state);
        EXPECT_EQ(referenceHeld.alive() + alignmentHeld.alive(), 0);
        while (!scheduler::removeLeavingFiles(r.state, ticks.fn())) {}
        EXPECT_EQ(caches().size(), 2u) << "the recordings' caches stay";
        EXPECT_EQ(held.alive(), static_cast<int64_t>(held.pieces.size())) << "the session's own work stays";
        context->closes->callAll();
    }
}

TEST_F(SessionTeardown, AnExitWithPiecesAndFilesStillListedLeavesNoFile) {
    const state::StepResult r = state::newSession(aligned(), stepTime);
    ASSERT_EQ(caches().size(), 3u);
    ASSERT_GT(removals().size(), 0);
    ASSERT_GT(r.state.status.released->size(), 0);
    context->closes->callAll();
    EXPECT_TRUE(removals().empty());
    EXPECT_EQ(filesIn(), 0);
    // The pieces let go of afterwards find their files gone and leave none.
    releaseInSteps(r.state);
    EXPECT_EQ(filesIn(), 0);
}

}  // namespace
