/*
 * Tests how setAlignmentReference opens, replaces, clears and fails to open alignment reference
 * files. Each open reference decodes an analysis source into a cache in the context's temporary
 * folder. Counting the entries of that folder therefore shows how many references are still open.
 * Each step's state is passed on to the next call. The log test checks the order of the lines
 * written while opening, updating and failing.
 */
#include "panes/ReferenceAudio.h"

#include "panes/FileAudio.h"
#include "state/SessionSteps.h"
#include "storage/FileCloseCallbacks.h"
#include "tests/state/ResponseLines.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace statetest;
using state::AlignmentMethod;

// References at 44.1 kHz: their 24 kHz analysis source is decoded into a
// cache in the temporary folder, so the caches there show which references
// are still open.
class ReferenceFiles : public ::testing::Test {
protected:
    // Closes whatever the test left open through the context's close callbacks.
    void TearDown() override { context->closes->callAll(); }

    std::string wav(const std::string &name) const { return writeSineFile(files, name, 2, 4410, 440); }
    // Counts every entry in the temporary folder, not only caches, so the test relies on nothing
    // else writing there.
    long caches() const { return std::distance(std::filesystem::directory_iterator(temp.path()), {}); }
    // A new state with one recording, so a reference has something beside it.
    AppState fresh() const { return withRecording(AppState::create(context, 5), "a.wav"); }

    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::shared_ptr<state::ServerContext> context = state::ServerContext::make(storage::TempFolder(temp.path()));
};

TEST_F(ReferenceFiles, AnOpenedReferenceIsSetAndAReplacedOneIsClosed) {
    const std::string one = wav("one.wav");
    const std::string two = wav("two.wav");
    state::StepResult r = state::setAlignmentReference(fresh(), one, AlignmentMethod::Timewarp, foundation::Clock::now);
    EXPECT_EQ(linesOf(r.responses), Lines{successLine});
    ASSERT_TRUE(r.state.presentation.alignmentReference);
    EXPECT_EQ(r.state.presentation.alignmentReference->fileName, one);
    const panes::FileAudio *audio = panes::fileAudio(r.state.presentation.alignmentReference->audio);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->framesMono24kHz().rate, 24000.0);
    EXPECT_EQ(audio->description().fileName, one);
    EXPECT_EQ(caches(), 1);

    // The same file with another method is opened again; the old open goes.
    state::StepResult again =
        state::setAlignmentReference(r.state, one, AlignmentMethod::TimewarpWithTuning, foundation::Clock::now);
    EXPECT_EQ(linesOf(again.responses), Lines{successLine});
    EXPECT_NE(again.state.presentation.alignmentReference->audio, r.state.presentation.alignmentReference->audio);
    EXPECT_EQ(caches(), 1);

    state::StepResult other =
        state::setAlignmentReference(again.state, two, AlignmentMethod::TimewarpWithTuning, foundation::Clock::now);
    EXPECT_EQ(other.state.presentation.alignmentReference->fileName, two);
    EXPECT_EQ(caches(), 1);

    // An empty file name clears the reference and removes its cache.
    state::StepResult cleared =
        state::setAlignmentReference(other.state, "", AlignmentMethod::TimewarpWithTuning, foundation::Clock::now);
    EXPECT_EQ(linesOf(cleared.responses), Lines{successLine});
    EXPECT_FALSE(cleared.state.presentation.alignmentReference);
    EXPECT_EQ(caches(), 0);
}

TEST_F(ReferenceFiles, AFailedOpenAfterAReferenceClosesTheOldOne) {
    const std::string one = wav("one.wav");
    const std::string bad = files.file("bad.wav");
    // These bytes are not audio, so opening them fails.
    testsupport::writeFile(bad, testsupport::Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    state::StepResult r = state::setAlignmentReference(fresh(), one, AlignmentMethod::Timewarp, foundation::Clock::now);
    ASSERT_EQ(caches(), 1);
    state::StepResult failed =
        state::setAlignmentReference(r.state, bad, AlignmentMethod::Timewarp, foundation::Clock::now);
    ASSERT_EQ(failed.responses.size(), 1u);
    // Position 0 means the failure line begins with its message key.
    EXPECT_EQ(lineOf(failed.responses[0]).find(R"({"message":")"), 0u) << lineOf(failed.responses[0]);
    EXPECT_NE(lineOf(failed.responses[0]).find(R"("response-type":"failure"})"), std::string::npos);
    // Even though the new open failed, the old reference is dropped and its cache removed.
    EXPECT_FALSE(failed.state.presentation.alignmentReference);
    EXPECT_EQ(caches(), 0);
}

TEST_F(ReferenceFiles, OpeningLogsTheReferenceFile) {
    const std::string one = wav("one.wav");
    const std::string missing = files.file("none.wav");
    testsupport::expectLog(
        "app",
        [&] {
            AppState s =
                state::setAlignmentReference(fresh(), one, AlignmentMethod::Timewarp, foundation::Clock::now).state;
            state::setAlignmentReference(s, missing, AlignmentMethod::Timewarp, foundation::Clock::now);
        },
        [&](const std::string &log) -> std::string {
            const std::string opening = "[app] setAlignmentReference': opening reference audio file \"";
            const std::string note = "\" (note: this may not always be used, depending on whether we have a "
                                     "non-reference to align to it)\n";
            // inOrder requires these lines in this order: the first open, the update from one to
            // the missing file, the second open, and then its failure.
            return testsupport::inOrder(log, {opening + one + note,
                                              "[app] setAlignmentReference: updating filename from \"" + one +
                                                  "\" to \"" + missing +
                                                  "\" and method from \"timewarp\" to \"timewarp\"\n",
                                              opening + missing + note,
                                              "[app] setAlignmentReference': open failed: File \"" + missing +
                                                  "\" not found\n"});
        });
}

}  // namespace
