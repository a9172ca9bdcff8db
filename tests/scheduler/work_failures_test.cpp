// A failure inside one recording's idle work (a step that raises: a full
// disk, no descriptor left) is answered with one error response and costs
// only that work: the pass goes on, the work counts as finished and is never
// tried again.
#include "audiofile/Loading.h"
#include "foundation/Failure.h"
#include "panes/RegionWork.h"
#include "scheduler/AnalysisSteps.h"
#include "scheduler/Idle.h"
#include "state/RegionCreation.h"
#include "state/Regions.h"
#include "state/StateOps.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/CountingClock.h"
#include "tests/support/SmallTmpfs.h"
#include "storage/BackingFileFn.h"
#include "storage/FileBackedLinearBacking.h"
#include "storage/FileRemovals.h"
#include "storage/Room.h"
#include "storage/TempBackingFile.h"
#include "panes/PitchTrackPanes.h"
#include "state/RoomRetries.h"
#include "state/SessionSteps.h"
#include "state/WorkFailures.h"
#include "streams/Columns.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <chrono>

namespace {

using namespace statetest;

int64_t zeroClock() { return 0; }

// AlignmentEnded: the aligner ends the alignment as failed with the reason
// (its cost store could not be written) rather than raising it.
enum class Phase { Salient, Tuning, Alignment, AlignmentEnded };

// Analyses of a test's own, pending as in the server.
class PendingAsInTheServer : public scheduler::AnalysisWork {
public:
    bool salientPending(const AppState &s, int64_t id) const override {
        return scheduler::AnalysisSteps::salientPending(s, id);
    }
    bool tuningPending(const AppState &s, int64_t id) const override {
        return scheduler::AnalysisSteps::tuningPending(s, id);
    }
    bool alignmentPending(const AppState &s, int64_t id) const override {
        return scheduler::AnalysisSteps::alignmentPending(s, id);
    }
};

// Analyses that finish at once, except the one phase that fails with "No
// space left on device".
class FailingAnalyses : public PendingAsInTheServer {
public:
    explicit FailingAnalyses(Phase failing, int failures = INT_MAX) : failing_(failing), failures_(failures) {}
    mutable int calls = 0;  // of the failing phase

    AppState salientStep(AppState s, int64_t id, int64_t, const foundation::ClockFn &) const override {
        fail(Phase::Salient);
        return with(std::move(s), id, [](state::RecordingInfo &i) { i.salientMoments.emplace(); });
    }
    AppState tuningStep(AppState s, int64_t id, int64_t, const foundation::ClockFn &) const override {
        fail(Phase::Tuning);
        return with(std::move(s), id, [](state::RecordingInfo &i) { i.tuning = 440.0; });
    }
    std::pair<AppState, bool> alignmentStep(AppState s, int64_t id, int64_t,
                                            const foundation::ClockFn &) const override {
        fail(Phase::Alignment);
        if (ends(Phase::AlignmentEnded))
            return {with(std::move(s), id,
                         [](state::RecordingInfo &i) {
                             i.alignmentWork = analysis::Alignment::Failed{foundation::Failed{
                                 foundation::FailureKind::Fail,
                                 "Fail: Failed to write file \"/t/cost\": SysErr: No space left on device [nospc]",
                                 ENOSPC}};
                         }),
                    true};
        return {with(std::move(s), id, [](state::RecordingInfo &i) { i.alignment = state::AlignmentResult{}; }), true};
    }

private:
    void fail(Phase p) const {
        if (ends(p)) throw foundation::SysErr(ENOSPC, "write");
    }
    // Whether the phase fails this time.
    bool ends(Phase p) const {
        if (p != failing_) return false;
        ++calls;
        return calls <= failures_;
    }
    template <class F>
    static AppState with(AppState s, int64_t id, F f) {
        return state::withRecordingChanged(std::move(s), id, [&](state::Recording &r) { f(r.info); });
    }
    Phase failing_;
    int failures_;
};

// A context whose folder has the free bytes `*free` says.
std::shared_ptr<state::ServerContext> contextWithFreeBytes(std::shared_ptr<int64_t> free) {
    return state::ServerContext::make(
        storage::TempFolder().withFreeBytes([free] { return std::optional<int64_t>(*free); }));
}

int errorsIn(const Lines &lines, const std::string &text) {
    int n = 0;
    for (const std::string &l : lines)
        if (l.find("\"response-type\":\"error\"") != std::string::npos && l.find(text) != std::string::npos) ++n;
    return n;
}

struct FailureCase {
    Phase phase;
    const char *text;  // the error names the work, the recording and the reason
};

class FailedAnalysis : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedAnalysis, IsAnsweredOnceAndNotRetried) {
    FailingAnalyses work(GetParam().phase);
    // The folder's room stays as it was (a full disk is not tried again
    // while it has no more room).
    const AppState loaded = loadedWithReference({"ref.wav", "a.wav"}, contextWithFreeBytes(std::make_shared<int64_t>(0)));
    scheduler::IdleResult first = scheduler::idleHandler(loaded, zeroClock, work);
    const Lines lines = linesOf(first.responses);
    EXPECT_EQ(errorsIn(lines, GetParam().text), 1) << testing::PrintToString(lines);
    EXPECT_EQ(errorsIn(lines, "No space left on device"), 1);
    // The other phases went on in the same pass; nothing is left to do.
    EXPECT_TRUE(first.complete);
    scheduler::IdleResult second = scheduler::idleHandler(first.state, zeroClock, work);
    EXPECT_EQ(work.calls, 1);
    EXPECT_EQ(errorsIn(linesOf(second.responses), "failed"), 0);
    EXPECT_TRUE(second.complete);
    if (GetParam().phase == Phase::Alignment || GetParam().phase == Phase::AlignmentEnded) {
        EXPECT_FALSE(recording(second.state, 2).info.alignment);
    }
}

// The failed work's recording (the reference's salient moments and tuning,
// the other recording's alignment) and its record of a lack of room.
int64_t failingRecording(Phase p) { return p == Phase::Salient || p == Phase::Tuning ? 1 : 2; }
const std::optional<storage::NoRoom> &roomOf(const state::RecordingInfo &i, Phase p) {
    if (p == Phase::Salient) return i.salientRoom;
    if (p == Phase::Tuning) return i.tuningRoom;
    return i.alignmentRoom;
}

// A clock the test sets.
struct SetClock {
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(0);
    foundation::ClockFn fn() const {
        return [n = now] { return *n; };
    }
};

// The reference's salient moments or tuning, or an alignment to it, that
// failed for lack of room are done again by the folder's rule while the
// reference stays: not before the round they wait for opens (2 s after a
// first failure on a folder whose room stays as it was), nor while another
// reference (here none) is set, and once, from the start, when the
// reference is set again.
TEST_P(FailedAnalysis, ForLackOfRoomIsDoneAgainByTheFoldersRuleWhileTheReferenceStays) {
    const Phase phase = GetParam().phase;
    FailingAnalyses work(phase, 1);
    auto free = std::make_shared<int64_t>(1000);
    const SetClock clock;
    scheduler::IdleResult pass =
        scheduler::idleHandler(loadedWithReference({"ref.wav", "a.wav"}, contextWithFreeBytes(free)), clock.fn(), work);
    EXPECT_EQ(errorsIn(linesOf(pass.responses), GetParam().text), 1);
    EXPECT_TRUE(pass.complete);
    EXPECT_TRUE(pass.waitingForRoom);
    const state::RecordingInfo failed = recording(pass.state, failingRecording(phase)).info;
    const std::optional<storage::NoRoom> &noRoom = roomOf(failed, phase);
    ASSERT_TRUE(noRoom);
    EXPECT_EQ(noRoom->streak, 1);
    EXPECT_EQ(noRoom->failure.errnum, ENOSPC);
    EXPECT_NE(noRoom->failure.text.find("No space left on device [nospc]"), std::string::npos)
        << noRoom->failure.text;

    *clock.now = storage::Room::longest(1) - 1;
    pass = scheduler::idleHandler(pass.state, clock.fn(), work);
    EXPECT_EQ(work.calls, 1) << "before its round";
    AppState s = pass.state;
    const std::optional<state::AlignmentReference> reference = s.presentation.alignmentReference;
    s.presentation.alignmentReference.reset();
    *clock.now = storage::Room::longest(1);
    pass = scheduler::idleHandler(s, clock.fn(), work);
    EXPECT_EQ(work.calls, 1) << "not the reference";
    EXPECT_FALSE(pass.waitingForRoom);
    s = pass.state;
    s.presentation.alignmentReference = reference;
    pass = scheduler::idleHandler(s, clock.fn(), work);
    EXPECT_EQ(work.calls, 2);
    EXPECT_EQ(errorsIn(linesOf(pass.responses), "failed"), 0);
    EXPECT_FALSE(pass.waitingForRoom);
    const state::RecordingInfo redone = recording(pass.state, failingRecording(phase)).info;
    EXPECT_FALSE(roomOf(redone, phase));
    if (phase == Phase::Salient)
        EXPECT_TRUE(redone.salientMoments);
    else if (phase == Phase::Tuning)
        EXPECT_TRUE(redone.tuning == 440.0);
    else
        EXPECT_TRUE(redone.alignment) << "without setting the reference again";
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedAnalysis,
                         ::testing::Values(FailureCase{Phase::Salient, R"(Salient moments of recording \"1/ref.wav\")"},
                                           FailureCase{Phase::Tuning, R"(Tuning estimation of recording \"1/ref.wav\")"},
                                           FailureCase{Phase::Alignment, R"(Alignment of recording \"2/a.wav\")"},
                                           FailureCase{Phase::AlignmentEnded, R"(Alignment of recording \"2/a.wav\")"}));

// A region whose analysis fails is finished where it stopped: its pane is
// final, the walk reports complete, and its work is not read again.
TEST(FailedRegionWork, IsAnsweredOnceAndTheRegionHasNoMoreWork) {
    AppState s = withRecording(AppState::create(state::ServerContext::make(), 0), "a.wav");
    s = withRegion(std::move(s), 1, 1, state::PaneKind::PitchTrack);
    int reads = 0;
    const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                      [&reads](int64_t, const streams::RenderMode &) -> summary::WorkRead {
                                          ++reads;
                                          throw foundation::SysErr(EMFILE, "open");
                                      }};
    auto work = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
    state::Region g = *state::lookup(s.regions, 1);
    g.work = work;
    s.regions = state::inserted(std::move(s.regions), 1, g);

    std::vector<state::Response> errors;
    EXPECT_TRUE(scheduler::forEachRegionWork(s, 40000000, foundation::Clock::now, errors).isComplete());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errorsIn(linesOf(errors), R"(Analysis for the Pitch Track pane of recording \"1/a.wav\")"), 1);
    EXPECT_EQ(errorsIn(linesOf(errors), "Too many open files"), 1);
    EXPECT_FALSE(state::regionHasWork(g));
    errors.clear();
    EXPECT_TRUE(scheduler::forEachRegionWork(s, 40000000, foundation::Clock::now, errors).isComplete());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(reads, 1);
}

// A state whose one region's analysis raises what `raise` throws.
AppState withFailingRegion(std::function<void()> raise) {
    AppState s = withRecording(AppState::create(state::ServerContext::make(), 0), "a.wav");
    s = withRegion(std::move(s), 1, 1, state::PaneKind::PitchTrack);
    const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                      [raise](int64_t, const streams::RenderMode &) -> summary::WorkRead {
                                          raise();
                                          return {};
                                      }};
    state::Region g = *state::lookup(s.regions, 1);
    g.work = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
    s.regions = state::inserted(std::move(s.regions), 1, g);
    return s;
}

// The walk contains what the one containment rule contains: any standard
// exception, of the system's kinds or not, is answered like a full disk;
// exhausted memory is not, and goes on to the top-level failure path.
TEST(FailedRegionWork, ExhaustedMemoryGoesOnAndEveryOtherFailureIsAnswered) {
    std::vector<state::Response> errors;
    const AppState outOfRange = withFailingRegion([] { throw std::out_of_range("column 12 of 10"); });
    EXPECT_TRUE(scheduler::forEachRegionWork(outOfRange, 40000000, foundation::Clock::now, errors).isComplete());
    EXPECT_EQ(errorsIn(linesOf(errors), "failed: column 12 of 10"), 1) << testing::PrintToString(linesOf(errors));

    errors.clear();
    const AppState noMemory = withFailingRegion([] { throw std::bad_alloc(); });
    EXPECT_THROW(scheduler::forEachRegionWork(noMemory, 40000000, foundation::Clock::now, errors), std::bad_alloc);
    EXPECT_TRUE(errors.empty());
}

// A region whose analysis fails for lack of room waits to be done again:
// drawn with no pane, not complete, with the reason of the time it failed,
// and not redrawn by the redraws; not done again before its round opens,
// nor while it is hidden; then, shown, once the folder has room and the
// shorter wait has passed, it gets a new work of its mode (same id and
// name), which fills and draws its pane.
TEST(FailedRegionWork, ForLackOfRoomWaitsWithItsReasonForItsRoundAndUntilItIsShown) {
    testsupport::AudioTempDir dir;
    // The real time, moved on by the test.
    const auto later = std::make_shared<int64_t>(0);
    const foundation::ClockFn clock = [later] { return foundation::Clock::now() + *later; };
    const auto wait = [later](int64_t nanos) { *later += nanos; };
    AppState s = withSineFile(AppState::create(state::ServerContext::make(), 0), dir, "a.wav", 1, 44100, 440.0, clock);
    auto free = std::make_shared<int64_t>(1000);
    s.status.context->tempDir =
        s.status.context->tempDir.withFreeBytes([free] { return std::optional<int64_t>(*free); });
    s.presentation.visualMode = state::VisualMode::PitchTrack;
    s = withRegion(std::move(s), 1, 1, state::PaneKind::PitchTrack, {state::VisualMode::PitchTrack});
    const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                      [](int64_t, const streams::RenderMode &) -> summary::WorkRead {
                                          throw foundation::SysErr(ENOSPC, "write");
                                      }};
    const auto failing = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
    state::Region g = *state::lookup(s.regions, 1);
    g.work = failing;
    s.regions = state::inserted(std::move(s.regions), 1, g);
    s = state::withRegionInRecording(std::move(s), 1, 1);

    scheduler::IdleResult pass = scheduler::idleHandler(s, clock);
    EXPECT_EQ(errorsIn(linesOf(pass.responses), R"(Analysis for the Pitch Track pane of recording \"1/a.wav\")"), 1);
    ASSERT_TRUE(failing->waitsForRoom());
    EXPECT_EQ(failing->waitsForRoom()->streak, 1);
    EXPECT_TRUE(pass.complete);
    EXPECT_TRUE(pass.waitingForRoom);

    const state::StepResult drawn = state::renderRegion(pass.state, 1, streams::RenderMode::complete(), clock);
    const protocol::RegionView &view = std::get<protocol::response::Regions>(drawn.responses.at(0)).regions.at(0);
    EXPECT_FALSE(view.complete);
    EXPECT_FALSE(view.pane);
    EXPECT_EQ(errorsIn(linesOf(drawn.workErrors),
                       R"(Analysis of region \"1/rec-Pitch Track\" (Pitch Track) failed: SysErr: No space left on device [nospc])"),
              1)
        << testing::PrintToString(linesOf(drawn.workErrors));
    EXPECT_EQ(state::count(drawn.state.status.pendingRedraws), 0) << "not redrawn while it waits";

    wait(storage::Room::second);
    pass = scheduler::idleHandler(drawn.state, clock);
    EXPECT_EQ(state::lookup(pass.state.regions, 1)->work, failing) << "the same room, before its round";
    *free = 1001 + storage::Room::slack(1000);
    wait(storage::Room::lookInterval);
    s = pass.state;
    s.presentation.visualMode = state::VisualMode::Waveform;
    pass = scheduler::idleHandler(s, clock);
    EXPECT_EQ(state::lookup(pass.state.regions, 1)->work, failing) << "hidden";
    EXPECT_FALSE(pass.waitingForRoom);

    s = pass.state;
    s.presentation.visualMode = state::VisualMode::PitchTrack;
    pass = scheduler::idleHandler(s, clock);
    const state::Region redone = *state::lookup(pass.state.regions, 1);
    EXPECT_NE(redone.work, failing);
    EXPECT_EQ(redone.name, g.name);
    EXPECT_FALSE(redone.work->waitsForRoom());
    EXPECT_FALSE(pass.waitingForRoom);
    for (int i = 0; i < 1000 && !pass.complete; ++i) pass = scheduler::idleHandler(pass.state, clock);
    ASSERT_TRUE(pass.complete);
    const state::StepResult again = state::renderRegion(pass.state, 1, streams::RenderMode::complete(), clock);
    const protocol::RegionView &filled = std::get<protocol::response::Regions>(again.responses.at(0)).regions.at(0);
    EXPECT_TRUE(filled.complete);
    EXPECT_TRUE(filled.pane);
    EXPECT_TRUE(again.workErrors.empty());
}

// The state of the test of a region whose work fails for lack of room: a
// sine recording, the pitch-track mode shown, region 1 its pitch track (a
// content region, with a tally of files), the folder's free bytes `*free`
// and its files let go to `removals`.
struct RoomFixture {
    testsupport::AudioTempDir dir;
    // The real time, moved on by the test.
    std::shared_ptr<int64_t> later = std::make_shared<int64_t>(0);
    foundation::ClockFn clock = [l = later] { return foundation::Clock::now() + *l; };
    std::shared_ptr<int64_t> free = std::make_shared<int64_t>(0);
    std::shared_ptr<storage::FileRemovals> removals = std::make_shared<storage::FileRemovals>();
    // The naming state of the state's folder (withWork), whose records say
    // whether a process of the server's is freeing its files.
    std::shared_ptr<storage::TempNames> names;

    // Moves the clock on by `nanos`. The processes the server started to
    // free its files end meanwhile, as they do within a look interval of
    // real time (a few milliseconds each): the clock here runs ahead of
    // them, and while one runs the room is not read (at most 10 s).
    void wait(int64_t nanos) const {
        *later += nanos;
        for (int i = 0; i < 1000 && names && names->own.freeing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // A removal list of the state's folder, as the server's: the files it
    // takes stay counted among the folder's own.
    static std::shared_ptr<storage::FileRemovals> removalsOf(const AppState &s) {
        return std::make_shared<storage::FileRemovals>(storage::FileRemovals::defaultChunkBytes,
                                                       std::weak_ptr<storage::FileCloseCallbacks>{},
                                                       storage::ClosingPrograms{}, s.status.context->tempDir.names);
    }

    // `s` with a recording of `seconds` of a sine, `name`, written to the
    // fixture's folder at 24 kHz (read as it is, with no decode cache), and
    // region 1 (a content region of the pitch-track mode, with a tally of
    // files) its pane of the kind, with no work.
    AppState withRecording(AppState s, const std::string &name, state::PaneKind kind, int seconds) {
        const std::string file = dir.file(name);
        testsupport::writeFile(file, testsupport::wavFile(1, 1, 24000, 16,
                                                          testsupport::pcm16(testsupport::sineFrames(
                                                              1, 24000 * seconds, 24000, 440.0))));
        auto opened = audiofile::openRecordingFile(file, s.status.context->tempDir, clock);
        if (!opened.ok()) throw std::runtime_error(opened.error());
        auto audio = std::make_shared<panes::FileAudio>(std::move(*opened));
        s = statetest::withRecording(std::move(s), name, audio->description().duration, audio);
        s.presentation.visualMode = state::VisualMode::PitchTrack;
        // Its number taken: the regions the modes' constructors make come after it.
        s.nextRegionNumber = std::max<int64_t>(s.nextRegionNumber, 2);
        s = withRegion(std::move(s), 1, 1, kind, {state::VisualMode::PitchTrack});
        state::Region g = *state::lookup(s.regions, 1);
        g.files = std::make_shared<storage::TempFileTally>();
        s.regions = state::inserted(std::move(s.regions), 1, g);
        return state::withRegionInRecording(std::move(s), 1, 1);
    }

    // The state with region 1's work `work`.
    AppState withWork(std::shared_ptr<panes::RegionWork> work) {
        AppState s = withSineFile(AppState::create(state::ServerContext::make(), 0), dir, "a.wav", 1, 44100, 440.0,
                                  clock);
        removals = removalsOf(s);
        names = s.status.context->tempDir.names;
        s.status.context->tempDir = s.status.context->tempDir.withRemovals(removals).withFreeBytes(
            [f = free] { return std::optional<int64_t>(*f); });
        s.presentation.visualMode = state::VisualMode::PitchTrack;
        s = withRegion(std::move(s), 1, 1, state::PaneKind::PitchTrack, {state::VisualMode::PitchTrack});
        state::Region g = *state::lookup(s.regions, 1);
        g.work = std::move(work);
        g.files = std::make_shared<storage::TempFileTally>();
        s.regions = state::inserted(std::move(s.regions), 1, g);
        return state::withRegionInRecording(std::move(s), 1, 1);
    }
};

std::shared_ptr<panes::RegionWork> failingPitchTrack() {
    const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                      [](int64_t, const streams::RenderMode &) -> summary::WorkRead {
                                          throw foundation::SysErr(ENOSPC, "write");
                                      }};
    return std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
}

// A region whose analysis failed for lack of room while the disk was full
// of another region's files, released but not yet let go, is done again
// once those files have gone and the disk has their room, a shorter wait
// after it failed: not as they pass from the released list to the removal
// list (no room comes of that).
TEST(FailedRegionWork, ForLackOfRoomWhileAnothersFilesWereLeavingIsDoneAgainOnceTheyHaveGone) {
    RoomFixture f;
    const auto failing = failingPitchTrack();
    AppState s = f.withWork(failing);
    // Another region's 4 MiB of files, held by its work on the released list.
    const auto tally = std::make_shared<storage::TempFileTally>();
    std::shared_ptr<storage::TempBackingFile> file =
        storage::TempBackingFileFn::create(s.status.context->tempDir.withTally(tally));
    storage::FloatBackingFileFn::write(file->file(), 0, std::vector<float>(size_t{1} << 20, 1.0f));
    file->file().flush();
    state::Region other;
    other.files = tally;
    other.work = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{}, panes::EndWork{[file] {}});
    file.reset();
    state::releaseInto(*s.status.context->released, other);

    std::vector<state::Response> errors;
    scheduler::forEachRegionWork(s, 40000000, f.clock, errors);
    ASSERT_TRUE(failing->waitsForRoom());

    // The other region's work goes, and its files pass to the removal list.
    other = {};
    while (!s.status.context->released->step(INT64_MAX, f.clock)) {
    }
    EXPECT_EQ(f.removals->bytes(), int64_t{4} << 20);
    f.wait(storage::Room::shortest(1));
    s = state::withWorkRedone(std::move(s), f.clock, errors);
    EXPECT_EQ(state::lookup(s.regions, 1)->work, failing) << "nothing came free";

    // They are cut, and the disk has their room.
    while (!f.removals->step(INT64_MAX, f.clock)) {
    }
    *f.free = int64_t{4} << 20;
    f.wait(storage::Room::lookInterval);
    s = state::withWorkRedone(std::move(s), f.clock, errors);
    EXPECT_NE(state::lookup(s.regions, 1)->work, failing);
    EXPECT_TRUE(errors.size() == 1) << testing::PrintToString(linesOf(errors));
}

// Frames of a pitch track (a pitch and a strength) whose store finds the
// disk full after a few.
class FullDiskFrames : public streams::BlockStream {
public:
    std::unique_ptr<streams::BlockStream> clone() const override { return std::make_unique<FullDiskFrames>(*this); }
    std::optional<foundation::RealMatrix> read() override {
        if (next_ >= 4) throw foundation::Fail("Failed to write file \"/t/track\": full", ENOSPC);
        ++next_;
        return foundation::RealMatrix::fromVectorList(std::vector<std::vector<double>>{{60.0, 0.5}},
                                                      foundation::StorageOrder::ColumnMajor);
    }
    RealTime time() const override { return RealTime::fromFrames(93.75, next_); }
    RealTime startTime() const override { return RealTime(); }

private:
    int64_t next_ = 0;
};

// A region whose drawing fails for lack of room (the drawing computes what
// its pane needs) is not drawn final and empty: its pane is not complete,
// with the drawing's error, its work waits as a failed analysis does, and
// once the folder has more room its work is made again and its pane drawn.
TEST(FailedRegionWork, ADrawingThatFailsForLackOfRoomLeavesItsPaneIncompleteUntilItIsMadeAgain) {
    RoomFixture f;
    streams::ColumnsSpec spec;
    spec.id = 1;
    spec.height = 2;
    spec.clock = f.clock;
    const auto track = panes::PitchTrackRenderer::over(
        {streams::makeInMemoryColumns(spec, std::make_unique<FullDiskFrames>()), 93.75, RealTime()});
    const auto failing = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{track->work(), track});
    AppState s = f.withWork(failing);
    *f.free = 1000;

    const state::StepResult drawn = state::renderRegion(s, 1, streams::RenderMode::complete(), f.clock);
    const protocol::RegionView &view = std::get<protocol::response::Regions>(drawn.responses.at(0)).regions.at(0);
    EXPECT_FALSE(view.complete);
    EXPECT_FALSE(view.pane);
    EXPECT_EQ(errorsIn(linesOf(drawn.workErrors), R"(Drawing of region \"1/rec-Pitch Track\" (Pitch Track) failed)"), 1)
        << testing::PrintToString(linesOf(drawn.workErrors));
    ASSERT_TRUE(failing->waitsForRoom());
    EXPECT_EQ(state::count(drawn.state.status.pendingRedraws), 0) << "not redrawn while it waits";

    f.wait(storage::Room::shortest(1));
    scheduler::IdleResult pass = scheduler::idleHandler(drawn.state, f.clock);
    EXPECT_EQ(state::lookup(pass.state.regions, 1)->work, failing) << "the same room";
    EXPECT_TRUE(pass.waitingForRoom);
    *f.free = 1001 + storage::Room::slack(1000);
    f.wait(storage::Room::lookInterval);
    pass = scheduler::idleHandler(pass.state, f.clock);
    EXPECT_NE(state::lookup(pass.state.regions, 1)->work, failing);
    for (int i = 0; i < 1000 && !pass.complete; ++i) pass = scheduler::idleHandler(pass.state, f.clock);
    ASSERT_TRUE(pass.complete);
    const state::StepResult again = state::renderRegion(pass.state, 1, streams::RenderMode::complete(), f.clock);
    const protocol::RegionView &filled = std::get<protocol::response::Regions>(again.responses.at(0)).regions.at(0);
    EXPECT_TRUE(filled.complete);
    EXPECT_TRUE(filled.pane);
}

// A region made again that fails for lack of room again waits longer each
// time: on a disk that another program frees a few megabytes of for half of
// every second and fills again, looked at every quarter of a second for a
// minute, it is made again at most 4 times, not at every freeing (at each
// soonest wait: 0.5, 4 and 16 s after its failures, then 32 s).
TEST(FailedRegionWork, ForLackOfRoomAgainWaitsLongerEachTime) {
    RoomFixture f;
    AppState s = f.withWork(failingPitchTrack());
    std::vector<state::Response> errors;
    scheduler::forEachRegionWork(s, 40000000, f.clock, errors);
    ASSERT_TRUE(state::lookup(s.regions, 1)->work->waitsForRoom());
    const int64_t MiB = int64_t{1} << 20;
    int remade = 0;
    for (int64_t look = 1; look <= 240; ++look) {
        *f.free = look % 4 < 2 ? 12 * MiB : 0;
        f.wait(storage::Room::lookInterval);
        const auto before = state::lookup(s.regions, 1)->work;
        s = state::withWorkRedone(std::move(s), f.clock, errors);
        const state::Region g = *state::lookup(s.regions, 1);
        if (g.work == before) continue;
        ++remade;
        // Its work fails as soon as it writes, the disk full again.
        g.work->fail(state::noRoomAfter(s, {foundation::FailureKind::Fail, "Fail: full", ENOSPC}, f.clock,
                                        g.work->lackOfRoom()));
    }
    EXPECT_GE(remade, 2);
    EXPECT_LE(remade, 4);
}

// Writes 64-KiB blocks to `store` until the disk refuses one: the failure
// as it came.
foundation::Failed fillUntilRefused(storage::FloatFileBackedLinearBacking &store) {
    const std::vector<float> block(16384, 1.0f);
    for (;;) {
        try {
            store.append(std::span<const float>(block), 1, 16384);
        } catch (const std::exception &e) {
            return foundation::failedOf(e);
        }
    }
}

// An alignment that cannot fit, as an aligner whose stores need more than
// the disk has: each step writes its store in the session's temporary
// folder until the disk refuses, then ends the alignment as failed with
// that failure, the store handed to the released list with the aligner
// that held it, so that it leaves the disk after the failure is recorded.
class AlignmentThatCannotFit : public PendingAsInTheServer {
public:
    mutable int calls = 0;

    AppState salientStep(AppState s, int64_t id, int64_t, const foundation::ClockFn &) const override {
        return state::withRecordingChanged(std::move(s), id, [](state::Recording &r) { r.info.salientMoments.emplace(); });
    }
    AppState tuningStep(AppState s, int64_t id, int64_t, const foundation::ClockFn &) const override {
        return state::withRecordingChanged(std::move(s), id, [](state::Recording &r) { r.info.tuning = 440.0; });
    }
    std::pair<AppState, bool> alignmentStep(AppState s, int64_t id, int64_t,
                                            const foundation::ClockFn &) const override {
        ++calls;
        auto store = std::make_shared<storage::FloatFileBackedLinearBacking>(s.status.context->tempDir, 0, 1);
        const foundation::Failed failure = fillUntilRefused(*store);
        s.status.context->released->add(std::move(store));
        return {state::withRecordingChanged(std::move(s), id,
                                            [&](state::Recording &r) {
                                                r.info.alignmentWork = analysis::Alignment::Failed{failure};
                                            }),
                true};
    }
};

// An alignment that cannot fit in the room another program left (a real
// full disk: a 16 MiB tmpfs, 4 MiB of it left free) is tried a few times and
// then once a minute, however much room its own store gives back each time
// it goes: 6 tries at most in two minutes of passes a quarter of a second
// apart (4 here: at once, then 4, 16 and 60 s after each failure: its
// store's going is the server's own freeing, no room come), not one every
// few seconds.
TEST(FailedAnalysisForLackOfRoom, AnAlignmentThatCannotFitIsNotTriedAgainEveryFewSeconds) {
    testsupport::SmallTmpfs disk("16m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    testsupport::DiskFiller other(disk.path(), int64_t{4} << 20);
    ASSERT_TRUE(other.filled());
    AlignmentThatCannotFit work;
    const SetClock clock;
    AppState s = loadedWithReference({"ref.wav", "a.wav"}, state::ServerContext::make(storage::TempFolder(disk.path())));
    std::vector<int64_t> failedAt;
    for (int64_t pass = 0; pass < 480; ++pass) {
        *clock.now = pass * storage::Room::lookInterval;
        const int before = work.calls;
        scheduler::IdleResult r = scheduler::idleHandler(std::move(s), clock.fn(), work);
        if (work.calls > before) {
            failedAt.push_back(*clock.now);
            EXPECT_EQ(errorsIn(linesOf(r.responses), "No space left on device"), 1);
        }
        s = std::move(r.state);
    }
    EXPECT_GE(work.calls, 4);
    EXPECT_LE(work.calls, 6) << testing::PrintToString(failedAt);
    EXPECT_GE(testsupport::freeIn(disk.path()), int64_t{3} << 20) << "its store left the disk each time";
}

// A region whose failure for lack of room was read at an unlucky moment is
// made again within the longest wait once the disk has room, not never: a
// reading as its write was refused that shows more room than the disk then
// has (another program's allocation not yet counted; here it gives 8 MiB
// back for a moment), and a read of bytes lost while the disk was full,
// made once it has room again (the failure of that write, read at a moment
// with every byte of room). Both on a real disk, a 16 MiB tmpfs that
// another program fills.
TEST(FailedRegionWork, AFailureReadAtAnUnluckyMomentIsMadeAgainWithinTheLongestWait) {
    struct Case {
        const char *what;
        // Makes the failure of the region's work, on the disk of `folder`
        // that `other` fills.
        std::function<foundation::Failed(const storage::TempFolder &, testsupport::DiskFiller &)> fail;
        // Leaves the disk with less room than was read as the work failed.
        std::function<void(testsupport::DiskFiller &)> after;
    };
    const Case cases[] = {
        {"a write refused while another program's allocation was under way",
         [](const storage::TempFolder &folder, testsupport::DiskFiller &other) {
             EXPECT_TRUE(other.leave(int64_t{1} << 20));
             storage::FloatFileBackedLinearBacking store(folder, 0, 1);
             const foundation::Failed failure = fillUntilRefused(store);
             EXPECT_TRUE(other.leave(int64_t{8} << 20));
             return failure;
         },
         [](testsupport::DiskFiller &other) { EXPECT_TRUE(other.leave(int64_t{6} << 20)); }},
        {"a read of bytes lost while the disk was full",
         [](const storage::TempFolder &folder, testsupport::DiskFiller &other) {
             // One descriptor for the folder's files: a second file takes it
             // from the first, whose buffered bytes find the disk full.
             const storage::TempFolder bound(folder.path, std::make_shared<storage::OpenDescriptors>(1));
             auto first = storage::TempBackingFileFn::create(bound);
             storage::FloatBackingFileFn::write(first->file(), 0, std::vector<float>(1024, 1.0f));
             EXPECT_TRUE(other.leave(0));
             auto second = storage::TempBackingFileFn::create(bound);
             other.remove();
             foundation::Failed failure;
             try {
                 storage::FloatBackingFileFn::read(first->file(), 0, 1024);
                 ADD_FAILURE() << "the lost bytes were read";
             } catch (const std::exception &e) {
                 failure = foundation::failedOf(e);
             }
             storage::TempBackingFileFn::close(*first);
             storage::TempBackingFileFn::close(*second);
             return failure;
         },
         [](testsupport::DiskFiller &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::SmallTmpfs disk("16m");
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        testsupport::DiskFiller other(disk.path(), int64_t{1} << 20);
        RoomFixture f;
        AppState s = f.withWork(nullptr);
        s.status.context->tempDir = s.status.context->tempDir.withPath(disk.path());
        const storage::TempFolder folder = s.status.context->tempDir;
        const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                          [&](int64_t, const streams::RenderMode &) -> summary::WorkRead {
                                              foundation::raise(c.fail(folder, other));
                                          }};
        const auto failing = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
        state::Region g = *state::lookup(s.regions, 1);
        g.work = failing;
        s.regions = state::inserted(std::move(s.regions), 1, g);
        scheduler::IdleResult pass = scheduler::idleHandler(std::move(s), f.clock);
        ASSERT_TRUE(failing->waitsForRoom());
        EXPECT_EQ(failing->waitsForRoom()->failure.errnum, ENOSPC);
        c.after(other);
        std::optional<int64_t> remadeAfter;
        for (int64_t waited = storage::Room::lookInterval; waited <= 60 * storage::Room::second && !remadeAfter;
             waited += storage::Room::lookInterval) {
            f.wait(storage::Room::lookInterval);
            pass = scheduler::idleHandler(std::move(pass.state), f.clock);
            if (state::lookup(pass.state.regions, 1)->work != failing) remadeAfter = waited;
        }
        if (!remadeAfter) {
            ADD_FAILURE() << "never made again";
            continue;
        }
        EXPECT_LE(*remadeAfter, storage::Room::longest(1) + storage::Room::lookInterval);
        for (int i = 0; i < 1000 && !pass.complete; ++i) pass = scheduler::idleHandler(std::move(pass.state), f.clock);
        const state::StepResult drawn = state::renderRegion(pass.state, 1, streams::RenderMode::complete(), f.clock);
        const protocol::RegionView &view = std::get<protocol::response::Regions>(drawn.responses.at(0)).regions.at(0);
        EXPECT_TRUE(view.complete);
        EXPECT_TRUE(view.pane);
    }
}

// The state of a test of work that fails for lack of room on a real disk:
// the fixture's state with its folder on `disk` (a small tmpfs) and the
// files let go to the fixture's removal list, which hands them to
// processes of their own, as the server's does.
AppState onDisk(RoomFixture &f, const testsupport::SmallTmpfs &disk) {
    AppState s = f.withWork(nullptr);
    s.status.context->tempDir = s.status.context->tempDir.withPath(disk.path()).withRemovals(f.removals);
    return s;
}

// A pitch track whose work writes a store of its own in `folder` until the
// disk refuses, and raises that: a work that cannot fit. The pane alone
// holds the store, as a pane holds what it stored.
std::shared_ptr<panes::RegionWork> pitchTrackThatCannotFit(const storage::TempFolder &folder) {
    auto store = std::make_shared<storage::FloatFileBackedLinearBacking>(folder, 0, 1);
    const summary::ColumnWork columns{summary::ColumnWork::Kind::PitchTrack,
                                      [store](int64_t, const streams::RenderMode &) -> summary::WorkRead {
                                          foundation::raise(fillUntilRefused(*store));
                                      }};
    return std::make_shared<panes::RegionWork>(panes::PitchTrackPane{columns, nullptr});
}

// Region 1 of `s` with the work `work`.
AppState withRegionWork(AppState s, std::shared_ptr<panes::RegionWork> work) {
    state::Region g = *state::lookup(s.regions, 1);
    g.work = std::move(work);
    s.regions = state::inserted(std::move(s.regions), 1, g);
    return s;
}

// Idle passes until what was released has been let go, the removal list
// has handed every file over and the processes freeing them have ended (at
// most 10 s).
AppState freed(AppState s, const RoomFixture &f) {
    const auto done = [&] { return s.status.context->released->empty() && f.removals->done(); };
    for (int i = 0; i < 1000 && !done(); ++i) {
        s = scheduler::idleHandler(std::move(s), f.clock).state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done());
    return s;
}

// A region whose analysis cannot fit gives what it stored back as it
// fails: nothing of it holds the disk full while it waits for its round
// (a real disk, a 16 MiB tmpfs another program leaves 4 MiB of), and its
// pane is drawn incomplete with the failure's reason meanwhile.
TEST(FailedRegionWork, ForLackOfRoomGivesWhatItStoredBackWhileItWaits) {
    testsupport::SmallTmpfs disk("16m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    testsupport::DiskFiller other(disk.path(), int64_t{4} << 20);
    ASSERT_TRUE(other.filled());
    const int64_t left = testsupport::freeIn(disk.path());
    RoomFixture f;
    AppState s = onDisk(f, disk);
    const auto failing = pitchTrackThatCannotFit(s.status.context->tempDir);
    s = withRegionWork(std::move(s), failing);
    scheduler::IdleResult pass = scheduler::idleHandler(std::move(s), f.clock);
    ASSERT_TRUE(failing->waitsForRoom());
    EXPECT_EQ(failing->waitsForRoom()->failure.errnum, ENOSPC);
    s = freed(std::move(pass.state), f);
    EXPECT_GE(testsupport::freeIn(disk.path()), left - int64_t{64} * 1024) << "the disk as the other program left it";
    EXPECT_EQ(state::lookup(s.regions, 1)->work, failing) << "still waiting for its round";
    const state::StepResult drawn = state::renderRegion(s, 1, streams::RenderMode::complete(), f.clock);
    const protocol::RegionView &view = std::get<protocol::response::Regions>(drawn.responses.at(0)).regions.at(0);
    EXPECT_FALSE(view.complete);
    EXPECT_EQ(errorsIn(linesOf(drawn.workErrors), "No space left on device"), 1);
}

// A pitch-track region of the pitch-track mode (not a content region of
// the fixture's, with a tally of files) whose work is never done: a long
// work that runs beside others.
AppState withLongWork(AppState s, int64_t id) {
    s = withRegion(std::move(s), id, 1, state::PaneKind::PitchTrack, {state::VisualMode::PitchTrack});
    const summary::ColumnWork endless{summary::ColumnWork::Kind::PitchTrack,
                                      [](int64_t start, const streams::RenderMode &) {
                                          return summary::WorkRead{start, 1, false};
                                      }};
    state::Region g = *state::lookup(s.regions, id);
    g.work = std::make_shared<panes::RegionWork>(panes::PitchTrackPane{endless, nullptr});
    s.regions = state::inserted(std::move(s.regions), id, g);
    return state::withRegionInRecording(std::move(s), id, 1);
}

// How long after `from` (a time of the fixture's clock) region 1's work is
// made again, its state passed through idle passes a quarter of a second
// apart (`at(waited)` runs before each: the other program's doings); none
// within 60 s.
std::optional<int64_t> remadeWithin(AppState &s, const RoomFixture &f,
                                    const std::function<void(int64_t waited)> &at = {}) {
    const panes::RegionWork *waiting = state::lookup(s.regions, 1)->work.get();
    for (int64_t waited = 0; waited <= 60 * storage::Room::second; waited += storage::Room::lookInterval) {
        if (at) at(waited);
        s = scheduler::idleHandler(std::move(s), f.clock).state;
        if (state::lookup(s.regions, 1)->work.get() != waiting) return waited;
        f.wait(storage::Room::lookInterval);
    }
    return std::nullopt;
}

// How long after the first of idle passes a quarter of a second apart
// (`at(waited)` runs before each: the other program's doings) region 1's
// work was last made again, once it is done; none within 60 s.
std::optional<int64_t> madeForGoodWithin(AppState &s, const RoomFixture &f,
                                         const std::function<void(int64_t waited)> &at) {
    const panes::RegionWork *work = state::lookup(s.regions, 1)->work.get();
    std::optional<int64_t> made;
    for (int64_t waited = 0; waited <= 60 * storage::Room::second; waited += storage::Room::lookInterval) {
        at(waited);
        s = scheduler::idleHandler(std::move(s), f.clock).state;
        const panes::RegionWork &now = *state::lookup(s.regions, 1)->work;
        if (&now != work) {
            work = &now;
            made = waited;
        }
        if (made && !now.waitsForRoom() && !now.hasWork()) return made;
        f.wait(storage::Room::lookInterval);
    }
    return std::nullopt;
}

// Idle passes until region 1's work is done (at most 1,000), which the
// pass draws; whether it is.
bool done(AppState &s, const RoomFixture &f) {
    for (int i = 0; i < 1000 && state::lookup(s.regions, 1)->work->hasWork(); ++i)
        s = scheduler::idleHandler(std::move(s), f.clock).state;
    const state::StepResult drawn = state::renderRegion(s, 1, streams::RenderMode::complete(), f.clock);
    s = drawn.state;
    return std::get<protocol::response::Regions>(drawn.responses.at(0)).regions.at(0).complete;
}

// A short full-disk moment costs a short wait whatever came before it and
// whatever else runs: a region that failed for lack of room, made again once
// the disk had room and done, leaves no streak behind, so the next failure,
// 20 s later, is made again within the shorter wait of the room coming back
// (a real disk, another program filling it and going a tenth of a second
// after each failure), not after the longer waits of a streak; and so it
// is while a long work of the view runs on, never done.
TEST(FailedRegionWork, AShortFullDiskMomentCostsAShortWaitWhateverCameBeforeIt) {
    for (const bool longWork : {false, true}) {
        SCOPED_TRACE(longWork ? "beside a long work" : "alone");
        testsupport::SmallTmpfs disk("16m");
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        RoomFixture f;
        AppState s = onDisk(f, disk);
        if (longWork) s = withLongWork(std::move(s), 2);
        for (int episode = 0; episode < 3; ++episode) {
            SCOPED_TRACE(episode);
            auto other = std::make_unique<testsupport::DiskFiller>(disk.path(), 0);
            ASSERT_TRUE(other->filled());
            s = withRegionWork(std::move(s), pitchTrackThatCannotFit(s.status.context->tempDir));
            s = scheduler::idleHandler(std::move(s), f.clock).state;
            ASSERT_TRUE(state::lookup(s.regions, 1)->work->waitsForRoom());
            f.wait(storage::Room::second / 10);
            other.reset();
            const std::optional<int64_t> remadeAfter = remadeWithin(s, f);
            ASSERT_TRUE(remadeAfter) << "never made again";
            EXPECT_LE(*remadeAfter, storage::Room::shortest(1)) << "after the room came back";
            ASSERT_TRUE(done(s, f));
            // The pane made again goes, and its files with it, before the next.
            s = freed(withRegionWork(std::move(s), std::make_shared<panes::RegionWork>()), f);
            f.wait(20 * storage::Room::second);
        }
    }
}

// A state of the fixture's with its temporary folder on `disk`, whose
// files go to the fixture's removal list.
AppState emptyOnDisk(RoomFixture &f, const testsupport::SmallTmpfs &disk) {
    AppState s = AppState::create(state::ServerContext::make(), 0);
    f.removals = RoomFixture::removalsOf(s);
    f.names = s.status.context->tempDir.names;
    s.status.context->tempDir = s.status.context->tempDir.withPath(disk.path()).withRemovals(f.removals);
    return s;
}

// `s` with a recording of a 5-s sine `name` and region 1 its pitch-track
// background (a tower stored in files, which a full disk refuses), waiting
// for room as after a failure of its work: each work made again is the
// real one.
AppState withWaitingBackground(AppState s, RoomFixture &f, const std::string &name) {
    s = f.withRecording(std::move(s), name, state::PaneKind::PitchTrackBackground, 5);
    const auto waiting = std::make_shared<panes::RegionWork>(panes::TowerPane<panes::PaneKind::PitchTrackBackground>{});
    waiting->fail(state::noRoomAfter(s, {foundation::FailureKind::Fail, "Fail: full", ENOSPC}, f.clock));
    return withRegionWork(std::move(s), waiting);
}

// A wait that nobody asks for any more leaves nothing behind once room has
// come: a region that failed for lack of room on a full disk for 25 s
// (three failing rounds in a row), and whose session then ended, or whose
// view was left while the room came back, costs no streak 70 s later. A
// full-disk moment of a second then (another program filling a real disk),
// in a new session or as the view is shown again, has the region made again
// within the shorter wait of the room coming back.
TEST(FailedRegionWork, AWaitLeftBehindLeavesNoStreak) {
    for (const bool sessionEnds : {true, false}) {
        SCOPED_TRACE(sessionEnds ? "its session ended" : "its view left");
        testsupport::SmallTmpfs disk("16m");
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        RoomFixture f;
        auto other = std::make_unique<testsupport::DiskFiller>(disk.path(), 0);
        ASSERT_TRUE(other->filled());
        AppState s = withWaitingBackground(emptyOnDisk(f, disk), f, "a.wav");
        // A view left keeps its regions (the budget of hidden regions' files
        // is not what this is about).
        s.status.hiddenFilesLimit = INT64_MAX;
        for (int64_t look = 0; look < 100; ++look) {  // 25 s
            f.wait(storage::Room::lookInterval);
            s = scheduler::idleHandler(std::move(s), f.clock).state;
        }
        const storage::NoRoom *waits = state::lookup(s.regions, 1)->work->waitsForRoom();
        ASSERT_TRUE(waits);
        EXPECT_EQ(waits->streak, 3);
        if (sessionEnds)
            s = state::newSession(std::move(s), f.clock()).state;
        else
            s = state::setVisualMode(std::move(s), state::VisualMode::Waveform, f.clock).state;
        other.reset();
        s = freed(std::move(s), f);
        // 70 s in which the request loop waits for input, watching the room
        // while it must.
        for (int64_t waited = 0; waited < 70 * storage::Room::second; waited += storage::Room::lookInterval) {
            if (state::waitingForRoom(s)) {
                EXPECT_FALSE(state::workMayBeRedone(s, f.clock));
            }
            f.wait(storage::Room::lookInterval);
        }
        EXPECT_FALSE(state::waitingForRoom(s)) << "the room came: nothing left to watch";
        other = std::make_unique<testsupport::DiskFiller>(disk.path(), 0);
        ASSERT_TRUE(other->filled());
        if (sessionEnds)
            s = withWaitingBackground(std::move(s), f, "b.wav");
        else
            s = state::setVisualMode(std::move(s), state::VisualMode::PitchTrack, f.clock).state;
        // The room comes back a second later.
        const std::optional<int64_t> madeAfter = madeForGoodWithin(s, f, [&](int64_t waited) {
            if (waited >= storage::Room::second) other.reset();
        });
        ASSERT_TRUE(madeAfter) << "never made again and done";
        EXPECT_LE(*madeAfter, storage::Room::second + storage::Room::shortest(1) + storage::Room::lookInterval);
    }
}

// A user switching views every 5 s does not make a pane that cannot fit
// fail any oftener than if it stayed in view: its record and its streak are
// kept while its view is left, and no room comes (another program leaves a
// real disk no room for good; the pane's own files, freed after each
// failure, are no room come). In two minutes it fails 4 times, whether or
// not the user switches.
TEST(FailedRegionWork, SwitchingViewsDoesNotMakeAPaneThatCannotFitFailOftener) {
    for (const bool switching : {false, true}) {
        SCOPED_TRACE(switching ? "switching every 5 s" : "the view kept");
        testsupport::SmallTmpfs disk("16m");
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        RoomFixture f;
        testsupport::DiskFiller other(disk.path(), 0);
        ASSERT_TRUE(other.filled());
        AppState s = withWaitingBackground(emptyOnDisk(f, disk), f, "a.wav");
        s.status.hiddenFilesLimit = INT64_MAX;
        // Told apart by their records' watches, which a later one's may not
        // take the place of (a watch ended may leave its address to another).
        std::set<std::weak_ptr<storage::RoomWatch>, std::owner_less<>> failures;
        for (int64_t t = 0; t < 120 * storage::Room::second; t += storage::Room::lookInterval) {
            if (switching && t % (5 * storage::Room::second) == 0) {
                const bool shown = s.presentation.visualMode == state::VisualMode::PitchTrack;
                s = state::setVisualMode(std::move(s), shown ? state::VisualMode::Waveform : state::VisualMode::PitchTrack,
                                         f.clock)
                        .state;
            }
            s = scheduler::idleHandler(std::move(s), f.clock).state;
            if (const storage::NoRoom *waits = state::lookup(s.regions, 1)->work->waitsForRoom())
                failures.insert(waits->watch);
            f.wait(storage::Room::lookInterval);
        }
        // Its first failure (as it was made), then at 4, 20 and 80 s.
        EXPECT_EQ(failures.size(), 4u);
    }
}

// A work that fits is not held back by the room another program had
// freed for a moment as its earlier round opened: a region fails on a full
// disk, its round opens as the other program frees 8 MiB, the disk is full
// again when it goes and it fails again, and the other program then leaves
// 4 MiB (more than it needs): it is made again at the shorter wait of its
// second failing round, not at the longest.
TEST(FailedRegionWork, ARoundIsNotHeldBackByTheRoomTheRoundBeforeWentWith) {
    testsupport::SmallTmpfs disk("16m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    RoomFixture f;
    testsupport::DiskFiller other(disk.path(), 0);
    ASSERT_TRUE(other.filled());
    AppState s = withWaitingBackground(emptyOnDisk(f, disk), f, "a.wav");
    f.wait(storage::Room::second / 10);
    ASSERT_TRUE(other.leave(int64_t{8} << 20));
    // Its round opens with the 8 MiB; the disk is full again before its work
    // made again writes.
    std::vector<state::Response> errors;
    for (int i = 0; i < 40 && state::lookup(s.regions, 1)->work->waitsForRoom(); ++i) {
        f.wait(storage::Room::lookInterval);
        s = state::withWorkRedone(std::move(s), f.clock, errors);
    }
    ASSERT_FALSE(state::lookup(s.regions, 1)->work->waitsForRoom()) << "made again";
    ASSERT_TRUE(other.leave(0));
    for (int i = 0; i < 100 && !state::lookup(s.regions, 1)->work->waitsForRoom(); ++i)
        s = scheduler::idleHandler(std::move(s), f.clock).state;
    const storage::NoRoom *again = state::lookup(s.regions, 1)->work->waitsForRoom();
    ASSERT_TRUE(again) << "it fails again on the full disk";
    EXPECT_EQ(again->streak, 2);
    f.wait(storage::Room::second / 10);
    ASSERT_TRUE(other.leave(int64_t{4} << 20));
    const std::optional<int64_t> madeAfter = madeForGoodWithin(s, f, [](int64_t) {});
    ASSERT_TRUE(madeAfter) << "never made again and done";
    EXPECT_LE(*madeAfter, storage::Room::shortest(2));
}

// Audio whose decoding fails part-way, as a full cache folder makes it.
class FailingDecode : public state::RecordingAudio {
public:
    state::AudioDescription description() const override { return {}; }
    std::optional<int64_t> findFrameCountWithin(int64_t, const foundation::ClockFn &) override {
        ++calls;
        throw foundation::SysErr(EIO, "read");
    }
    int calls = 0;
};

// A length that cannot be found is answered once; the estimate stands as
// the known length, so no later pass decodes again.
TEST(FailedDecoding, KeepsTheEstimateAsTheLength) {
    auto audio = std::make_shared<FailingDecode>();
    const RealTime estimate = RealTime::fromSeconds(3);
    AppState s = withRecording(AppState::create(state::ServerContext::make(), 0), "a.mp3",
                               state::AudioDuration::uncertain(estimate), audio);
    scheduler::IdleResult first = scheduler::idleHandler(s, zeroClock);
    EXPECT_EQ(errorsIn(linesOf(first.responses), R"(Decoding of recording \"1/a.mp3\")"), 1);
    EXPECT_EQ(errorsIn(linesOf(first.responses), "Input/output error"), 1);
    const state::AudioDuration d = recording(first.state, 1).info.audioDescription.duration;
    EXPECT_EQ(d.kind, state::AudioDuration::Kind::Known);
    EXPECT_EQ(d.value, estimate);
    scheduler::IdleResult second = scheduler::idleHandler(first.state, zeroClock);
    EXPECT_EQ(audio->calls, 1);
    EXPECT_TRUE(second.complete);
}

}  // namespace
