// The idle analysis steps over real files: salient moments and tuning of the
// reference recording, alignment of a copy, with a float file holding NaN
// and infinities as the reference.
#include "scheduler/AnalysisSteps.h"

#include "panes/FileAudio.h"
#include "state/SessionSteps.h"
#include "state/SourceRelease.h"
#include "state/StateOps.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/FileRemovals.h"
#include "tests/panes/PaneFixtures.h"
#include "tests/analysis/Signals.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/CountingClock.h"

#include "tests/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

using namespace state;
namespace AnalysisSteps = scheduler::AnalysisSteps;

std::shared_ptr<RecordingAudio> open(const std::string &file, const std::string &cacheDir) {
    auto opened = audiofile::openRecordingFile(file, storage::TempFolder(cacheDir), foundation::Clock::now);
    if (!opened.ok()) throw std::runtime_error(opened.error());
    return std::make_shared<panes::FileAudio>(std::move(*opened));
}

// The state with the file loaded as recording `id`.
AppState withLoaded(AppState s, int64_t id, const std::string &file, const std::string &cacheDir) {
    Recording r;
    r.info.id = id;
    r.info.audio = open(file, cacheDir);
    r.info.audioDescription = r.info.audio->description();
    s.recordings = inserted(s.recordings, id, r);
    return s;
}

class AnalysisStepsTest : public ::testing::Test {
protected:
    testsupport::AudioTempDir dir;
};

TEST_F(AnalysisStepsTest, EveryPhaseCompletesOverAFloatReferenceWithNaNAndInfinities) {
    std::vector<double> samples = analysistest::melody({60, 64, 67, 72, 69, 65});
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (size_t i = 100; i < samples.size(); i += 9973) samples[i] = (i / 9973) % 2 ? nan : inf;
    const std::string ref = dir.file("ref.wav"), copy = dir.file("copy.wav");
    testsupport::writeFile(ref, testsupport::wavFile(3, 1, 24000, 32, analysistest::float32Bytes(samples)));
    testsupport::writeFile(copy, testsupport::wavFile(3, 1, 24000, 32, analysistest::float32Bytes(samples)));

    AppState s = AppState::create(state::ServerContext::make(storage::TempFolder(dir.path())), 0);
    for (auto [id, file] : {std::pair{1, ref}, std::pair{2, copy}}) s = withLoaded(s, id, file, dir.path());
    s.presentation.alignmentMethod = AlignmentMethod::Timewarp;
    s.presentation.alignmentReference = AlignmentReference{ref, open(ref, dir.path())};

    for (int i = 0; i < 10000 && AnalysisSteps::salientPending(s, 1); ++i)
        s = AnalysisSteps::salientStep(s, 1, 40, foundation::Clock::now);
    ASSERT_FALSE(AnalysisSteps::salientPending(s, 1));
    EXPECT_GE(lookup(s.recordings, 1)->info.salientMoments->size(), 6u);

    for (int i = 0; i < 10000 && AnalysisSteps::tuningPending(s, 1); ++i)
        s = AnalysisSteps::tuningStep(s, 1, 40, foundation::Clock::now);
    ASSERT_FALSE(AnalysisSteps::tuningPending(s, 1));
    EXPECT_NEAR(*lookup(s.recordings, 1)->info.tuning, 440.0, 1.0);

    bool finished = false;
    for (int i = 0; i < 10000 && AnalysisSteps::alignmentPending(s, 2); ++i) {
        EXPECT_FALSE(finished);
        std::tie(s, finished) = AnalysisSteps::alignmentStep(s, 2, 40, foundation::Clock::now);
    }
    EXPECT_TRUE(finished);
    const RecordingInfo aligned = lookup(s.recordings, 2)->info;
    ASSERT_TRUE(aligned.alignment);
    EXPECT_EQ(aligned.alignment->score, 1.0);
    EXPECT_EQ(aligned.alignment->hopTime.ticks(), 0x21A5480);
    const std::vector<RealTime> &map = *aligned.alignment->hopMap;
    for (size_t i = 0; i < map.size(); ++i) EXPECT_EQ(map[i].ticks(), int64_t(i) * 0x21A5480);
    EXPECT_FALSE(lookup(s.recordings, 1)->info.alignment);
}

TEST_F(AnalysisStepsTest, AFailedAlignmentIsNotPendingAndHasNoResult) {
    const std::string file = dir.file("a.wav");
    const auto bytes = analysistest::float32Bytes(analysistest::melody({60}));
    testsupport::writeFile(file, testsupport::wavFile(3, 1, 24000, 32, bytes));
    AppState s = AppState::create(state::ServerContext::make(storage::TempFolder(dir.path() + "/no/such/folder")), 0);
    Recording r;
    r.info.audio = open(file, dir.path());
    s.recordings = inserted(s.recordings, 1, r);
    s.presentation.alignmentMethod = AlignmentMethod::Timewarp;
    s.presentation.alignmentReference = AlignmentReference{file, open(file, dir.path())};
    bool finished = false;
    for (int i = 0; i < 10000 && AnalysisSteps::alignmentPending(s, 1); ++i)
        std::tie(s, finished) = AnalysisSteps::alignmentStep(s, 1, 40, foundation::Clock::now);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(AnalysisSteps::alignmentPending(s, 1));
    EXPECT_FALSE(lookup(s.recordings, 1)->info.alignment);
    EXPECT_TRUE(std::holds_alternative<analysis::Alignment::Failed>(lookup(s.recordings, 1)->info.alignmentWork));
    // a change of reference makes it pending again
    s = setAlignmentReference(s, "", AlignmentMethod::Timewarp, foundation::Clock::now).state;
    EXPECT_TRUE(AnalysisSteps::alignmentPending(s, 1));
    EXPECT_TRUE(std::holds_alternative<analysis::Alignment::None>(lookup(s.recordings, 1)->info.alignmentWork));
}

TEST_F(AnalysisStepsTest, TheReferenceIsAnalysedOnceForItsTuningAndEveryAligner) {
    const std::string ref = dir.file("ref.wav");
    testsupport::writeFile(ref, testsupport::wavFile(3, 1, 24000, 32,
                                                     analysistest::float32Bytes(analysistest::melody({60, 64}))));
    AppState s = AppState::create(state::ServerContext::make(storage::TempFolder(dir.path())), 0);
    for (int64_t id : {1, 2, 3}) s = withLoaded(s, id, ref, dir.path());
    s.presentation.alignmentMethod = AlignmentMethod::TimewarpWithTuning;
    s.presentation.alignmentReference = AlignmentReference{ref, open(ref, dir.path())};

    // 1-ms steps of a clock a quarter millisecond later at every reading:
    // none of them ends its work.
    const foundation::ClockFn clock = testsupport::CountingClock(foundation::Clock::nanosPerMilli / 4).fn();
    s = AnalysisSteps::tuningStep(s, 1, 1, clock);
    s = AnalysisSteps::alignmentStep(s, 2, 1, clock).first;
    s = AnalysisSteps::alignmentStep(s, 3, 1, clock).first;
    const auto shared = s.presentation.alignmentReference->analyses;
    ASSERT_TRUE(shared);
    EXPECT_EQ(std::get<analysis::TuningAccumulating>(lookup(s.recordings, 1)->info.tuningWork).cursor,
              shared->tuning());
    for (int64_t id : {2, 3}) {
        const RecordingInfo info = lookup(s.recordings, id)->info;
        const auto &work = std::get<analysis::Alignment::Aligning>(info.alignmentWork);
        EXPECT_EQ(work.aligner.reference, shared);
        EXPECT_EQ(std::get<analysis::AlignerState::EstimatingTuning>(work.aligner.state).reference, shared->tuning());
    }
    // a new reference starts afresh
    s = setAlignmentReference(s, "", AlignmentMethod::Timewarp, foundation::Clock::now).state;
    s = setAlignmentReference(s, ref, AlignmentMethod::TimewarpWithTuning, foundation::Clock::now).state;
    EXPECT_FALSE(s.presentation.alignmentReference->analyses);
}

// A recording loaded from the reference's own file lends the reference its
// analysis source: the file is resampled to the analysis rate once (the
// reference's own open stays undecoded), and the aligned copy's result is
// the one the reference's own open gives.
TEST_F(AnalysisStepsTest, TheReferenceFileLoadedAsARecordingIsDecodedOnceForBoth) {
    std::vector<double> stereo;
    for (double v : analysistest::melody({60, 64, 67, 72, 69, 65})) {
        stereo.push_back(v);
        stereo.push_back(0.5 * v);
    }
    const std::string ref = dir.file("ref.wav"), copy = dir.file("copy.wav");
    for (const std::string &f : {ref, copy})
        testsupport::writeFile(f, testsupport::wavFile(3, 2, 44100, 32, analysistest::float32Bytes(stereo)));

    // The aligned copy's hop map with the reference file loaded as recording
    // 1 or not loaded at all; the reference's own open decodes into its own
    // folder.
    auto align = [&](bool referenceLoaded, const std::string &referenceCaches) {
        AppState s = AppState::create(state::ServerContext::make(storage::TempFolder(dir.path())), 0);
        if (referenceLoaded) s = withLoaded(s, 1, ref, dir.path());
        s = withLoaded(s, 2, copy, dir.path());
        s.presentation.alignmentMethod = AlignmentMethod::TimewarpWithTuning;
        s.presentation.alignmentReference = AlignmentReference{ref, open(ref, referenceCaches)};
        for (int i = 0; i < 10000 && referenceLoaded && AnalysisSteps::salientPending(s, 1); ++i)
            s = AnalysisSteps::salientStep(s, 1, 40, foundation::Clock::now);
        for (int i = 0; i < 10000 && referenceLoaded && AnalysisSteps::tuningPending(s, 1); ++i)
            s = AnalysisSteps::tuningStep(s, 1, 40, foundation::Clock::now);
        for (int i = 0; i < 10000 && AnalysisSteps::alignmentPending(s, 2); ++i)
            s = AnalysisSteps::alignmentStep(s, 2, 40, foundation::Clock::now).first;
        const auto alignment = lookup(s.recordings, 2)->info.alignment;
        if (!alignment) throw std::runtime_error("not aligned");
        return *alignment->hopMap;
    };
    auto folderBytes = [](const std::string &folder) {
        int64_t bytes = 0;
        for (const auto &e : std::filesystem::directory_iterator(folder)) bytes += int64_t(e.file_size());
        return bytes;
    };
    const std::string loaded = dir.file("loaded"), alone = dir.file("alone");
    std::filesystem::create_directory(loaded);
    std::filesystem::create_directory(alone);

    const auto withRecording = align(true, loaded);
    EXPECT_LT(folderBytes(loaded), 1000);  // a cache header at most
    const auto withoutRecording = align(false, alone);
    EXPECT_GT(folderBytes(alone), 4 * 24000);  // the decoded reference
    EXPECT_EQ(withRecording, withoutRecording);
    EXPECT_GT(withRecording.size(), 100u);
}

// A melody at 44.1 kHz in two channels (the analysis source is then mixed and
// resampled through a decode cache): 24 tones `noteSeconds` long, a second of
// silence before them.
std::vector<float> stereoMelody(double noteSeconds) {
    const double rate = 44100.0;
    std::vector<float> frames(size_t(2 * rate), 0.0f);
    for (int i = 0; i < 24; ++i) {
        const double f = 440.0 * std::pow(2.0, (48 + 12 * ((i * 5) % 3) + (i * 7) % 12 - 69) / 12.0);
        const auto n = static_cast<int64_t>(std::lround(noteSeconds * rate));
        for (int64_t k = 0; k < n; ++k) {
            double v = 0.0;
            for (int h = 1; h <= 4; ++h) v += std::sin(2 * analysistest::pi * h * f * double(k) / rate) / h;
            frames.push_back(float(0.15 * v));
            frames.push_back(float(0.1 * v));
        }
    }
    frames.resize(frames.size() + size_t(2 * rate), 0.0f);
    return frames;
}

// One alignment of notes a quarter longer, with every step given 1 ms (the
// reference's salient moments and tuning advancing in between, as the idle
// passes do) and with every step given all the time it needs: the same hop
// map to the bit, and one that maps each onset to its own.
TEST_F(AnalysisStepsTest, AnAlignmentIsTheSameBitsWhateverTheBudgetAndFindsTheOnsets) {
    const std::string ref = dir.file("ref.wav"), slow = dir.file("slow.wav");
    testsupport::writeFile(ref, testsupport::wavFile(1, 2, 44100, 16, testsupport::pcm16(stereoMelody(0.4))));
    testsupport::writeFile(slow, testsupport::wavFile(1, 2, 44100, 16, testsupport::pcm16(stereoMelody(0.5))));
    for (AlignmentMethod method : {AlignmentMethod::Timewarp, AlignmentMethod::TimewarpWithTuning}) {
        std::vector<std::vector<int64_t>> maps;
        for (int64_t budget : {int64_t(1), int64_t(1000000)}) {
            AppState s = AppState::create(state::ServerContext::make(storage::TempFolder(dir.path())), 0);
            for (auto [id, file] : {std::pair{1, ref}, std::pair{2, slow}}) {
                Recording r;
                r.info.id = id;
                r.info.audio = open(file, dir.path());
                r.info.audioDescription = r.info.audio->description();
                s.recordings = inserted(s.recordings, id, r);
            }
            s.presentation.alignmentMethod = method;
            s.presentation.alignmentReference = AlignmentReference{ref, open(ref, dir.path())};
            // A clock a quarter millisecond later at every reading.
            const foundation::ClockFn clock = testsupport::CountingClock(foundation::Clock::nanosPerMilli / 4).fn();
            for (int i = 0; i < 100000 && AnalysisSteps::alignmentPending(s, 2); ++i) {
                if (budget == 1 && AnalysisSteps::salientPending(s, 1))
                    s = AnalysisSteps::salientStep(s, 1, 1, clock);
                if (budget == 1 && AnalysisSteps::tuningPending(s, 1))
                    s = AnalysisSteps::tuningStep(s, 1, 1, clock);
                s = AnalysisSteps::alignmentStep(s, 2, budget, clock).first;
            }
            const auto a = lookup(s.recordings, 2)->info.alignment;
            ASSERT_TRUE(a);
            std::vector<int64_t> ticks;
            const std::vector<RealTime> &map = *a->hopMap;
            for (const RealTime &t : map) ticks.push_back(t.ticks());
            maps.push_back(ticks);
            // Tone k starts at 1 + 0.5 k s in the slower recording, 1 + 0.4 k s in the reference.
            const double hop = a->hopTime.toSeconds();
            for (int k = 0; k < 24; ++k) {
                const auto y = static_cast<size_t>(std::lround((1.0 + 0.5 * k) / hop));
                ASSERT_LT(y, map.size());
                EXPECT_NEAR(map[y].toSeconds(), 1.0 + 0.4 * k, 0.06) << "tone " << k;
            }
            s.status.context->closes->callAll();
        }
        EXPECT_EQ(maps[0], maps[1]) << (method == AlignmentMethod::Timewarp ? "timewarp" : "with tuning");
    }
}

}  // namespace

namespace {

// Recording 1 loaded from the reference's file, recording 2 a copy, both in
// two channels at 44.1 kHz (their analysis sources decode into caches in a
// folder with a removal list).
class SourceReleaseTest : public AnalysisStepsTest {
protected:
    AppState loaded() {
        std::vector<double> stereo;
        for (double v : analysistest::melody({60, 64, 67, 72})) {
            stereo.push_back(v);
            stereo.push_back(0.5 * v);
        }
        ref = dir.file("ref.wav");
        const std::string copy = dir.file("copy.wav");
        for (const std::string &f : {ref, copy})
            testsupport::writeFile(f, testsupport::wavFile(3, 2, 44100, 32, analysistest::float32Bytes(stereo)));
        caches = dir.file("caches");
        std::filesystem::create_directory(caches);
        const storage::TempFolder folder = storage::TempFolder(caches).withRemovals(removals);
        AppState s = AppState::create(state::ServerContext::make(folder), 0);
        for (auto [id, file] : {std::pair{1, ref}, std::pair{2, copy}}) {
            auto opened = audiofile::openRecordingFile(file, folder, foundation::Clock::now);
            if (!opened.ok()) throw std::runtime_error(opened.error());
            Recording r;
            r.info.id = id;
            r.info.audio = std::make_shared<panes::FileAudio>(std::move(*opened));
            r.info.audioDescription = r.info.audio->description();
            s.recordings = inserted(s.recordings, id, r);
        }
        s.presentation.alignmentMethod = AlignmentMethod::TimewarpWithTuning;
        s.presentation.alignmentReference = AlignmentReference{ref, open(ref, dir.path())};
        // Any folder counts as crowded: caches without a reader are given back.
        s.status.hiddenFilesLimit = 0;
        return s;
    }
    static streams::RandomAccess source(const AppState &s, int64_t id) {
        return panes::fileAudio(lookup(s.recordings, id)->info.audio)->framesMono24kHz();
    }
    static std::vector<double> all(const streams::RandomAccess &a) {
        const auto r = a.read(0, streams::RenderMode::complete(), int64_t{1} << 22);
        const auto rows = foundation::RealMatrix::disassembleVectors(r.data, foundation::StorageOrder::RowMajor);
        return std::vector<double>(rows.at(0)->begin(), rows.at(0)->end());
    }
    // The reference recording's salient moments and tuning, then the copy's
    // alignment, as the idle phases run them.
    static AppState analysed(AppState s) {
        for (int i = 0; i < 10000 && AnalysisSteps::salientPending(s, 1); ++i)
            s = AnalysisSteps::salientStep(s, 1, 40, foundation::Clock::now);
        for (int i = 0; i < 10000 && AnalysisSteps::tuningPending(s, 1); ++i)
            s = AnalysisSteps::tuningStep(s, 1, 40, foundation::Clock::now);
        for (int i = 0; i < 10000 && AnalysisSteps::alignmentPending(s, 2); ++i)
            s = AnalysisSteps::alignmentStep(s, 2, 40, foundation::Clock::now).first;
        return s;
    }

    // The decode caches left on disk once the removal list (which the
    // alignment's stores share) has done its work.
    long cachesOnDisk() const {
        EXPECT_TRUE(storage_test::stepsToDone(*removals));
        long n = 0;
        for (const auto &e : std::filesystem::directory_iterator(caches)) n += e.path().extension() == ".wav";
        return n;
    }

    std::shared_ptr<storage::FileRemovals> removals = std::make_shared<storage::FileRemovals>();
    std::string ref, caches;
};

// Each analysis source is given back once its last reader is done: the
// reference recording's after its own analyses and the copy's features,
// the copy's as its features are made. Their caches go to the removal list
// and a later read decodes the same frames again; the frame counts stay.
TEST_F(SourceReleaseTest, AnalysisSourcesAreGivenBackOnceTheirAnalysesAreDone) {
    AppState s = loaded();
    const std::vector<double> first = all(source(s, 1)), second = all(source(s, 2));
    ASSERT_GT(first.size(), 20000u);

    for (int i = 0; i < 10000 && AnalysisSteps::salientPending(s, 1); ++i)
        s = AnalysisSteps::salientStep(s, 1, 40, foundation::Clock::now);
    for (int i = 0; i < 10000 && AnalysisSteps::tuningPending(s, 1); ++i)
        s = AnalysisSteps::tuningStep(s, 1, 40, foundation::Clock::now);
    EXPECT_FALSE(analysisSourceUnread(s, 1)) << "the copy's alignment still reads the reference";
    EXPECT_FALSE(analysisSourceUnread(s, 2));
    EXPECT_EQ(cachesOnDisk(), 2);

    bool seenFeaturesPending = false;
    for (int i = 0; i < 10000 && AnalysisSteps::alignmentPending(s, 2); ++i) {
        seenFeaturesPending = seenFeaturesPending || !analysisSourceUnread(s, 2);
        s = AnalysisSteps::alignmentStep(s, 2, 40, foundation::Clock::now).first;
    }
    EXPECT_TRUE(seenFeaturesPending);
    ASSERT_TRUE(lookup(s.recordings, 2)->info.alignment);
    EXPECT_TRUE(analysisSourceUnread(s, 1));
    EXPECT_TRUE(analysisSourceUnread(s, 2));
    EXPECT_GT(removals->bytes(), int64_t(2 * 3 * first.size())) << "two caches of 24-bit frames counted there";
    EXPECT_EQ(cachesOnDisk(), 0);
    EXPECT_EQ(removals->bytes(), 0);

    for (int64_t id : {1, 2}) {
        const auto *file = panes::fileAudio(lookup(s.recordings, id)->info.audio);
        EXPECT_FALSE(file->releaseAnalysisCache()) << "already given back";
    }
    EXPECT_EQ(all(source(s, 1)), first);
    EXPECT_EQ(all(source(s, 2)), second);
    EXPECT_EQ(cachesOnDisk(), 2);
    EXPECT_EQ(releaseUnreadAnalysisSources(s), 2) << "decoded again, given back again";
    EXPECT_EQ(cachesOnDisk(), 0);
}

// A recording with a pane that reads its analysis source keeps it; once the
// pane goes, the next check gives it back. Without a reference nothing is
// given back: a reference set later aligns from the sources.
TEST_F(SourceReleaseTest, ASourceStillReadIsKept) {
    AppState s = loaded();
    Region cq;
    cq.id = 7;
    cq.recordingId = 2;
    cq.work = panetest::emptyWork(PaneKind::CQSpectrogram);
    s.regions = inserted(s.regions, 7, cq);
    s = withRecordingChanged(std::move(s), 2, [](Recording &r) { r.regions.push_back(7); });
    s = analysed(std::move(s));
    ASSERT_TRUE(lookup(s.recordings, 2)->info.alignment);
    EXPECT_TRUE(analysisSourceUnread(s, 1));
    EXPECT_FALSE(analysisSourceUnread(s, 2));
    EXPECT_EQ(cachesOnDisk(), 1);

    s = withRecordingChanged(std::move(s), 2, [](Recording &r) { r.regions.clear(); });
    EXPECT_EQ(releaseUnreadAnalysisSources(s), 1);
    EXPECT_EQ(cachesOnDisk(), 0);

    AppState unreferenced = loaded();
    unreferenced.presentation.alignmentReference.reset();
    for (int i = 0; i < 5; ++i)
        unreferenced = AnalysisSteps::alignmentStep(unreferenced, 2, 40, foundation::Clock::now).first;
    EXPECT_FALSE(analysisSourceUnread(unreferenced, 2));
}

// While the folder's files take less than half the hidden regions' limit the
// caches stay, even without a reader: decoding them again would cost more
// than the disk they take. Once the folder reaches half the limit, the next
// check gives both back.
TEST_F(SourceReleaseTest, CachesStayWhileTheFolderIsUnderHalfTheLimit) {
    AppState s = loaded();
    s.status.hiddenFilesLimit = int64_t{1} << 40;
    s = analysed(std::move(s));
    ASSERT_TRUE(lookup(s.recordings, 2)->info.alignment);
    EXPECT_TRUE(analysisSourceUnread(s, 1));
    EXPECT_TRUE(analysisSourceUnread(s, 2));
    EXPECT_FALSE(folderCrowded(s));
    EXPECT_EQ(cachesOnDisk(), 2);

    const int64_t used = s.status.context->tempDir.ownBytes();
    ASSERT_GT(used, 0);
    s.status.hiddenFilesLimit = 2 * used + 2;
    EXPECT_FALSE(folderCrowded(s)) << "one byte under half the limit";
    EXPECT_EQ(releaseUnreadAnalysisSources(s), 0);
    s.status.hiddenFilesLimit = 2 * used;
    EXPECT_TRUE(folderCrowded(s));
    EXPECT_EQ(releaseUnreadAnalysisSources(s), 2);
    EXPECT_EQ(cachesOnDisk(), 0);
}

}  // namespace
