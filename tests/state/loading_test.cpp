/*
 * Tests loadFiles, which opens each requested audio file as a recording and answers with one
 * load-result response, and recordingName, which derives a recording's name from a file path. The
 * LoadFiles fixture writes small sine WAVs into a temporary folder and gives each state a server
 * context that uses that folder, closing the decode caches in TearDown. The tests check the
 * response JSON, the ids and contents of the recordings made, the playback, the duration hint, the
 * status flags, the overflow of the id counter and the log lines.
 */
#include "state/Loading.h"

#include "foundation/Failure.h"
#include "panes/FileAudio.h"
#include "state/SessionSteps.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace statetest;

// A 16-bit PCM WAV of a quiet sine.
void writeWav(const std::string &path, int channels, int frames, uint32_t rate) {
    // Each channel is a 440 Hz sine, and the length is frames / rate: for example, 16000 frames at
    // 8000 Hz is 2 s.
    testsupport::writeFile(path, testsupport::wavFile(1, static_cast<uint16_t>(channels), rate, 16,
                                                      testsupport::pcm16(testsupport::sineFrames(
                                                          channels, frames, rate, 440.0))));
}

std::string loaded(const std::string &file, const std::string &id) {
    // One entry in a load result's file list, for example
    // {"filename":"a.wav","recording-id":"7/a"}.
    return R"({"filename":")" + file + R"(","recording-id":")" + id + R"("})";
}

std::string loadResult(const std::vector<std::string> &files) {
    std::string list;
    // Joins the entries with commas, with none before the first.
    for (const auto &f : files) list += (list.empty() ? "" : ",") + f;
    return R"({"files":[)" + list + R"(],"response-type":"load-result"})";
}

class LoadFiles : public ::testing::Test {
protected:
    // The decode caches go before the folder does.
    void TearDown() override { context->closes->callAll(); }

    // A state whose next recording takes id 7.
    AppState fresh(int64_t nextRecordingId = 7) const {
        // The second argument to create is fixed at 5; the id counter is then set to the value
        // asked for.
        AppState s = AppState::create(context, 5);
        s.nextRecordingId = nextRecordingId;
        return s;
    }

    std::string wav(const std::string &name, int channels, int frames, uint32_t rate) const {
        const std::string path = dir.file(name);
        writeWav(path, channels, frames, rate);
        return path;
    }

    testsupport::AudioTempDir dir;
    // Declared after dir, so the folder already exists when the context is made from its path.
    const std::shared_ptr<state::ServerContext> context = state::ServerContext::make(storage::TempFolder(dir.path()));
};

TEST_F(LoadFiles, AnEmptyListAnswersAnEmptyLoadResultAndChangesNothing) {
    // With no files the answer is a load result with an empty files list, and the state still
    // counts as just created.
    state::StepResult r = state::loadFiles(fresh(), {}, foundation::Clock::now);
    EXPECT_EQ(linesOf(r.responses), Lines{loadResult({})});
    EXPECT_TRUE(r.state.recordings.isEmpty());
    EXPECT_FALSE(r.state.playback);
    EXPECT_TRUE(r.state.status.justCreated);
}

// The failing file takes no id; the same file twice makes two recordings;
// the results list the last requested file first.
TEST_F(LoadFiles, RecordingsTakeConsecutiveIdsAndResultsAreListedLastFirst) {
    const std::string a = wav("a.wav", 1, 16000, 8000);     // 2 s
    // The name stops at the dot, so b.take.wav gives recording name b.
    const std::string b = wav("b.take.wav", 2, 22050, 44100);  // 0.5 s
    const std::string missing = dir.file("none.wav");
    AppState s = fresh();
    // These are set to the opposite of what loading leaves: the load must leave regionsDirty false
    // and clear justCleanedUp.
    s.status.regionsDirty = false;
    s.status.justCleanedUp = true;

    // With the order a, missing, b, a, the files that open take 7, 8 and 9 in request order, the
    // missing file takes no id, and the response lists all four in reverse.
    state::StepResult r = state::loadFiles(s, {a, missing, b, a}, foundation::Clock::now);

    EXPECT_EQ(linesOf(r.responses),
              Lines{loadResult({loaded(a, "9/a"), loaded(b, "8/b"),
                                R"({"error":"File \")" + missing + R"(\" not found","filename":")" + missing + R"("})",
                                loaded(a, "7/a")})});
    std::vector<int64_t> ids;
    state::forEach(r.state.recordings, [&](int64_t id, const state::Recording &) { ids.push_back(id); });
    EXPECT_EQ(ids, (std::vector<int64_t>{7, 8, 9}));
    const state::Recording first = recording(r.state, 7);
    const state::Recording second = recording(r.state, 8);
    EXPECT_EQ(first.info.publicId, "7/a");
    EXPECT_EQ(first.info.audioDescription.fileName, a);
    EXPECT_EQ(second.info.audioDescription.channels, 2);
    EXPECT_EQ(second.info.audioDescription.sampleRate, 44100.0);
    // A new recording starts at the presentation's default position.
    EXPECT_EQ(second.position.centre, s.presentation.defaultPosition.centre);
    EXPECT_EQ(second.position.timePerUnit, s.presentation.defaultPosition.timePerUnit);
    EXPECT_FALSE(second.info.alignment);
    EXPECT_TRUE(second.regions.empty());

    // The file keeps its own 2 channels at 44.1 kHz, while the analysis frames are one channel at
    // 24 kHz.
    const panes::FileAudio *audio = panes::fileAudio(second.info.audio);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->frames().rate, 44100.0);
    EXPECT_EQ(audio->frames().height, 2);
    EXPECT_EQ(audio->framesMono24kHz().rate, 24000.0);
    EXPECT_EQ(audio->framesMono24kHz().height, 1);

    // Playback goes to the first recording made, 7, starting at position 0. The duration hint is
    // the longest loaded: a's 2 s, not b's 0.5 s.
    ASSERT_TRUE(r.state.playback);
    EXPECT_EQ(r.state.playback->audio, first.info.audio);
    EXPECT_EQ(r.state.playback->position, 0);
    EXPECT_EQ(r.state.presentation.durationHint, std::optional<RealTime>(RealTime::fromSeconds(2)));
    EXPECT_FALSE(r.state.status.justCreated);
    EXPECT_FALSE(r.state.status.justCleanedUp);
    EXPECT_FALSE(r.state.status.regionsDirty) << "loading makes no regions";
}

TEST_F(LoadFiles, ALaterLoadKeepsThePlaybackAndTheLongerDurationHint) {
    const std::string longer = wav("long.wav", 1, 24000, 8000);
    const std::string shorter = wav("short.wav", 1, 800, 8000);
    // long is 24000 frames at 8000 Hz (3 s) and short is 800 frames (0.1 s), so the hint stays at
    // 3 s and playback stays with recording 7.
    state::StepResult first = state::loadFiles(fresh(), {longer}, foundation::Clock::now);
    state::StepResult second = state::loadFiles(first.state, {shorter}, foundation::Clock::now);
    EXPECT_EQ(linesOf(second.responses), Lines{loadResult({loaded(shorter, "8/short")})});
    EXPECT_EQ(second.state.playback->audio, recording(second.state, 7).info.audio);
    EXPECT_EQ(second.state.presentation.durationHint, std::optional<RealTime>(RealTime::fromSeconds(3)));
}

TEST_F(LoadFiles, AfterNewSessionTheFirstRecordingLoadedBecomesThePlayback) {
    const std::string a = wav("a.wav", 1, 800, 8000);
    const std::string b = wav("b.wav", 1, 1600, 8000);
    // newSession drops the playback and marks the state as just created, but the recording counter
    // keeps going, so b takes id 8.
    state::StepResult cleared =
        state::newSession(state::loadFiles(fresh(), {a}, foundation::Clock::now).state, stepTime);
    ASSERT_FALSE(cleared.state.playback);
    ASSERT_TRUE(cleared.state.status.justCreated);
    state::StepResult r = state::loadFiles(cleared.state, {b}, foundation::Clock::now);
    EXPECT_EQ(linesOf(r.responses), Lines{loadResult({loaded(b, "8/b")})}) << "the counter is not reset";
    ASSERT_TRUE(r.state.playback);
    EXPECT_EQ(r.state.playback->audio, recording(r.state, 8).info.audio);
    EXPECT_FALSE(r.state.status.justCreated);
    // b is 1600 frames at 8000 Hz, so the hint is 0.2 s, and the earlier session's 0.1 s plays no
    // part.
    EXPECT_EQ(r.state.presentation.durationHint, std::optional<RealTime>(RealTime::fromSeconds(0.2)));
}

TEST_F(LoadFiles, ANameWithoutLettersOrDigitsGivesAnEmptyRecordingName) {
    // "--" has no letters or digits, so the id is "7/" with an empty name.
    const std::string f = wav("--.wav", 1, 800, 8000);
    EXPECT_EQ(linesOf(state::loadFiles(fresh(), {f}, foundation::Clock::now).responses),
              Lines{loadResult({loaded(f, "7/")})});
}

// A file that fails takes no id, so only a file that opens reaches the
// counter's end, which ends the process.
TEST_F(LoadFiles, TheCounterRaisesOverflowAtItsLargestValue) {
    const std::string a = wav("a.wav", 1, 800, 8000);
    const int64_t last = std::numeric_limits<int64_t>::max();
    // A failed load at the largest counter value takes no id and leaves the counter where it was.
    state::StepResult failed = state::loadFiles(fresh(last), {dir.file("none.wav")}, foundation::Clock::now);
    EXPECT_TRUE(failed.state.recordings.isEmpty());
    EXPECT_EQ(failed.state.nextRecordingId, last);
    try {
        // A file that opens takes the last id and would step the counter past the largest value,
        // so loadFiles throws a Failure of kind Overflow.
        state::loadFiles(fresh(last), {a}, foundation::Clock::now);
        FAIL() << "no overflow";
    } catch (const foundation::Failure &f) {
        EXPECT_EQ(f.kind(), foundation::FailureKind::Overflow);
    }
}

TEST_F(LoadFiles, LogsEachFileAndTheRecordingMade) {
    // A one-channel 24 kHz file needs no decode cache, so it opens without a
    // temporary folder.
    const std::string a = wav("a.wav", 1, 2400, 24000);
    const std::string missing = dir.file("none.wav");
    testsupport::expectLog(
        "app",
        [&] {
            // This context is made without a folder, so the log reads "tempDir *none*".
            AppState s = AppState::create(state::ServerContext::make(), 5);
            s.nextRecordingId = 7;
            state::loadFiles(std::move(s), {a, missing}, foundation::Clock::now);
        },
        [&](const std::string &log) -> std::string {
            // Each expected line, ending in a newline, must appear exactly once.
            for (const std::string &line : std::vector<std::string>{
                     "[app] Loading audio from \"" + a + "\"...",
                  "[app] makeRecording: successfully opened <file:a.wav> with rate 24000, using tempDir *none*, "
                  "giving it recording id 7 (publicId id 7/a)",
                  std::string("[app] makeRecording: original source rate = 24000, sourceMono24kHz rate = 24000"),
                  "[app] Load of \"" + a + "\" succeeded: recording 7/a",
                  "[app] Loading audio from \"" + missing + "\"...",
                  "[app] Load of \"" + missing + "\" failed: File \"" + missing + "\" not found"})
                if (testsupport::occurrences(log, line + "\n") != 1) return "missing or repeated: " + line;
            return "";
        });
}

// One recordingName case: a path and the name expected from it.
struct NameCase {
    std::string fileName;
    std::string name;
};

// Lets gtest print a failing case as its quoted path.
void PrintTo(const NameCase &c, std::ostream *os) { *os << '"' << c.fileName << '"'; }

class RecordingName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RecordingName, FromTheLastPieceOfThePath) {
    EXPECT_EQ(state::recordingName(GetParam().fileName), GetParam().name);
}

// Across these cases, the name comes from the last path piece: its first non-empty run between
// dots, keeping only ASCII letters and digits ("Take 1" gives Take1; the accented letter and the
// hyphen go from the .flac name). No last piece, a piece made only of dots, or an empty path gives
// "unknown". A run that keeps nothing gives the empty name.
INSTANTIATE_TEST_SUITE_P(Cases, RecordingName,
                         ::testing::Values(NameCase{"/music/Take 1.wav", "Take1"}, NameCase{"/music/dir/", "unknown"},
                                           NameCase{"/x/.take.wav", "take"}, NameCase{"/x/...", "unknown"},
                                           NameCase{"a..b.wav", "a"}, NameCase{"--.wav", ""},
                                           NameCase{"noext", "noext"}, NameCase{"/a.b/c", "c"},
                                           NameCase{"/x/Caf\xc3\xa9-2.flac", "Caf2"}, NameCase{"", "unknown"}));

}  // namespace
