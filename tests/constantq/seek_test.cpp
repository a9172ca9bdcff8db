#include "constantq/CQStreams.h"

#include <gtest/gtest.h>

#include <cmath>

#include "constantq/OctaveInputs.h"
#include "streams/FileColumns.h"
#include "tests/foundation/temp_dir.h"
#include "tests/constantq/fixtures.h"
#include "tests/support/CountingClock.h"
#include "tests/support/LogCapture.h"

using constantq::ScaledCQStream;
using foundation::RealTime;

namespace {

constexpr int64_t blockSize = 32768;  // frames
constexpr int64_t hop = 16;

std::unique_ptr<ScaledCQStream> regionStream(std::shared_ptr<const std::vector<double>> signal,
                                             cqtest::SignalStream **raw = nullptr) {
    auto src = cqtest::source(std::move(signal));
    if (raw) *raw = src.get();
    return constantq::CQSpectrogramArg::create(std::move(src), constantq::regionMinFrequency(),
                                               constantq::regionMaxFrequency(), cqtest::kernels());
}

std::vector<std::vector<double>> readColumns(streams::BlockStream &s, int64_t n) {
    std::vector<std::vector<double>> out;
    for (int64_t i = 0; i < n; ++i) {
        auto b = s.read();
        if (!b) break;
        out.push_back(*foundation::RealMatrix::vectorAt(0, *b, foundation::StorageOrder::ColumnMajor));
    }
    return out;
}

RealTime columnTime(int64_t column) { return RealTime::fromFrames(1500.0, column); }

// Columns equal bit for bit: a seek lands where a read from the start
// stands, with the same resampler history, so nothing may differ.
void expectSameColumns(const std::vector<std::vector<double>> &a, const std::vector<std::vector<double>> &b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size(), b[i].size()) << i;
        for (size_t r = 0; r < a[i].size(); ++r) ASSERT_EQ(a[i][r], b[i][r]) << i << " " << r;
    }
}

// The region's column store over the stream, its columns in a file of the
// folder.
auto regionStore(std::unique_ptr<ScaledCQStream> s, const foundation_test::TempDir &folder) {
    streams::ColumnsSpec spec;
    spec.height = s->height();
    spec.rate = s->columnRate();
    spec.readAheadLimit = s->readAheadLimit();
    return streams::makeCQColumnarRandomAccess(spec, std::move(s), storage::TempFolder(folder.path().string()));
}

const streams::Deadline noDeadline = std::nullopt;

}  // namespace

TEST(CQSeek, AfterASeekColumnsEqualAReadFromTheStart) {
    auto signal = cqtest::mixture(24000, 24000 * 12);
    auto fromStart = regionStream(signal);
    auto reference = readColumns(*fromStart, 12000);
    ASSERT_EQ(reference.size(), 12000u);
    auto s = regionStream(signal);
    for (int64_t t : {int64_t(5000), int64_t(2048 * 3), int64_t(700), int64_t(9100), int64_t(0)}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(s->seek(columnTime(t), noDeadline));
        ASSERT_EQ(s->time(), columnTime(t));
        auto got = readColumns(*s, 300);
        expectSameColumns(got, std::vector<std::vector<double>>(reference.begin() + t, reference.begin() + t + 300));
    }
}

TEST(CQSeek, ExactBlockMultipleDropsNothing) {
    testsupport::expectLog("cq", [] {
        auto s = regionStream(cqtest::mixture(24000, 24000 * 4));
        if (!s->seek(RealTime::fromFrames(24000.0, 2 * blockSize), noDeadline)) _exit(2);
        if (s->time() != RealTime::fromFrames(24000.0, 2 * blockSize)) _exit(3);
        if (!s->seek(RealTime::fromFrames(24000.0, 100 * hop), noDeadline)) _exit(4);
        if (s->time() != RealTime::fromFrames(24000.0, 100 * hop)) _exit(5);
    }, [](const std::string &log) -> std::string {
        for (const char *line :
             {"[cq] seek: requestedFrame = 65536, hop = 16, octaves = 7, hopsPerFullOctave = 64, overallBlockSize = "
              "32768, actualTarget = 65536, time clamped to seek range = 2.73067",
              "[cq] seek: post-seek stream is at 2.73067",
              "[cq] seek: after dropping 0 from boundary (obtained 0), cued-up stream is at 2.73067",
              "[cq] seek: requestedFrame = 1600, hop = 16, octaves = 7, hopsPerFullOctave = 64, overallBlockSize = "
              "32768, actualTarget = 0, time clamped to seek range = 0",
              "[cq] seek: after dropping 100 from boundary (obtained 100), cued-up stream is at 0.0666667"})
            if (log.find(line) == std::string::npos) return std::string("missing: ") + line;
        return "";
    });
}

TEST(CQSeek, DropNeverExceedsOneBlock) {
    auto s = regionStream(cqtest::mixture(24000, 24000 * 4));
    ASSERT_TRUE(s->seek(RealTime::fromFrames(24000.0, 2 * blockSize - 1), noDeadline));
    // Rounded down to the block, then 2047 hops.
    EXPECT_EQ(s->time(), RealTime::fromFrames(24000.0, blockSize + 2047 * hop));
    EXPECT_EQ(s->readAheadLimit(), 2048);
}

TEST(CQSeek, LateUpstreamFailsAndIsSoughtBack) {
    testsupport::expectLog("-cq", [] {
        cqtest::SignalStream *raw = nullptr;
        auto s = regionStream(cqtest::mixture(24000, 24000 * 4), &raw);
        auto before = readColumns(*s, 10);
        const RealTime at = s->time();
        raw->lateBy = hop;  // lands one hop beyond the requested frame
        if (s->seek(RealTime::fromFrames(24000.0, 2 * blockSize), noDeadline)) _exit(2);
        if (raw->seeks != 2 || s->time() != at) _exit(3);
    }, [](const std::string &log) -> std::string {
        if (log.find("WARNING: [cq] seek: requested upstream seek to 2.73067, arrived at 2.73133, this is beyond "
                     "our own target of 2.73067 - seek failed") == std::string::npos)
            return "no overshoot warning";
        if (log.find("INFO") != std::string::npos) return "cq info shown with -cq";
        return "";
    });
}

TEST(CQSeek, ColumnStoreReadsNearColumnsForwardAndSeeksFarOnes) {
    auto signal = cqtest::mixture(24000, 24000 * 6);
    foundation_test::TempDir folder;
    auto check = [&](int64_t ahead, int expectedSeeks) {
        cqtest::SignalStream *raw = nullptr;
        auto cols = regionStore(regionStream(signal, &raw), folder);
        auto r = cols->read(ahead, streams::RenderMode::complete(), 1);
        EXPECT_EQ(r.count, 1);
        EXPECT_EQ(raw->seeks, expectedSeeks) << ahead;
    };
    check(2048, 0);
    check(2049, 1);
}

TEST(CQSeek, ColumnStoreKeepsTheScaledColumnsAs32BitFloats) {
    auto signal = cqtest::mixture(24000, 24000 * 2);
    auto reference = readColumns(*regionStream(signal), 64);
    foundation_test::TempDir folder;
    auto cols = regionStore(regionStream(signal), folder);
    ASSERT_EQ(cols->read(0, streams::RenderMode::complete(), 64).count, 64);
    // Read again from the file: every value is the stream's rounded to a
    // 32-bit float, -infinity included.
    auto stored = cols->read(0, streams::RenderMode::nonBlocking(), 64);
    ASSERT_EQ(stored.count, 64);
    for (int64_t i = 0; i < 64; ++i) {
        auto column = *foundation::RealMatrix::vectorAt(i, stored.data, foundation::StorageOrder::ColumnMajor);
        ASSERT_EQ(column.size(), 252u);
        for (size_t r = 0; r < column.size(); ++r)
            ASSERT_EQ(column[r], double(float(reference[size_t(i)][r]))) << i << " " << r;
    }
    auto one = *foundation::RealMatrix::vectorAt(1, stored.data, foundation::StorageOrder::ColumnMajor);
    EXPECT_TRUE(std::isinf(one[215]) && one[215] < 0.0);
    EXPECT_TRUE(std::isfinite(one[216]));
}

TEST(CQSeek, SeekAfterTheEndGivesWhatAReadFromTheStartGives) {
    auto signal = cqtest::mixture(24000, 24000 * 3);
    auto reference = readColumns(*regionStream(signal), 1000000);
    auto s = regionStream(signal);
    EXPECT_EQ(readColumns(*s, 1000000).size(), reference.size());  // every resampler flushed
    for (int64_t t : {int64_t(2100), int64_t(reference.size()) - 300}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(s->seek(columnTime(t), noDeadline));
        auto got = readColumns(*s, 300);
        expectSameColumns(got, std::vector<std::vector<double>>(reference.begin() + t, reference.begin() + t + 300));
    }
}

// A pane past the end of a short recording makes the column store seek
// beyond the end of the audio, where the stream ends at once with nothing
// stored. Every column of the recording can still be read afterwards, the
// same as from a store that was read from the start.
TEST(CQSeek, ColumnStoreSoughtPastTheEndStillGivesEveryColumn) {
    auto signal = cqtest::mixture(24000, 12000);
    auto reference = readColumns(*regionStream(signal), 1000000);
    foundation_test::TempDir folder;
    auto cols = regionStore(regionStream(signal), folder);
    auto past = cols->read(40000, streams::RenderMode::complete(), 500);
    EXPECT_EQ(past.count, 0);
    EXPECT_TRUE(past.complete);
    // The end the seek found lies at or beyond the real one.
    const int64_t n = int64_t(reference.size());
    EXPECT_GE(cols->state().end, n);
    EXPECT_FALSE(cols->read(0, streams::RenderMode::nonBlocking(), 10).complete);

    auto all = cols->readExtent(0, streams::RenderMode::complete(), 40000);
    EXPECT_EQ(all.count, n);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(cols->state().end, n);
    auto stored = cols->read(0, streams::RenderMode::nonBlocking(), n);
    ASSERT_EQ(stored.count, n);
    for (int64_t i = 0; i < n; ++i) {
        auto column = *foundation::RealMatrix::vectorAt(i, stored.data, foundation::StorageOrder::ColumnMajor);
        ASSERT_EQ(column.size(), reference[size_t(i)].size());
        for (size_t r = 0; r < column.size(); ++r)
            ASSERT_EQ(column[r], double(float(reference[size_t(i)][r]))) << i << " " << r;
    }
}

// The region's column store read at the end of the recording, then from a
// little before: the second read seeks back and finds the last columns
// held. It gets every column up to the end, final, on every repeat.
TEST(CQSeek, ColumnStoreReadReachingTheEndAfterASeekBackIsFinal) {
    auto signal = cqtest::mixture(24000, 24000 * 2);
    const int64_t n = int64_t(readColumns(*regionStream(signal), 1000000).size());
    ASSERT_GT(n, 2100);  // the first read seeks
    foundation_test::TempDir folder;
    auto cols = regionStore(regionStream(signal), folder);
    auto tail = cols->read(n - 2, streams::RenderMode::complete(), 5);
    EXPECT_EQ(tail.count, 2);
    EXPECT_TRUE(tail.complete);
    for (int repeat = 0; repeat < 2; ++repeat) {
        auto r = cols->read(n - 4, streams::RenderMode::complete(), 38);
        EXPECT_EQ(r.count, 4) << repeat;
        EXPECT_TRUE(r.complete) << repeat;
    }
    EXPECT_EQ(cols->state().end, n);
}

TEST(CQSeek, AResetResamplerStartsAgainAsANewOne) {
    auto signal = cqtest::mixture(24000, 10000);
    auto run = [&](constantq::ResampledStream &r) {
        auto out = r.resample(signal->data(), int64_t(signal->size()));
        auto tail = r.finish();
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    constantq::ResampledStream used(24000.0, 1, 12000.0);
    constantq::ResampledStream fresh(24000.0, 1, 12000.0);
    // History and pending output of another signal are dropped.
    const std::vector<double> other(3000, 0.7);
    used.resample(other.data(), int64_t(other.size()));
    used.reset();
    auto again = run(used);
    EXPECT_EQ(again, run(fresh));
    EXPECT_NEAR(double(again.size()), 5000.0, 1.0);
    used.reset();
    EXPECT_EQ(run(used), again);
}

TEST(CQSeek, StreamCopiesKeepTheirOwnPositions) {
    auto signal = cqtest::mixture(24000, 24000 * 3);
    auto s = regionStream(signal);
    auto reference = readColumns(*regionStream(signal), 400);
    readColumns(*s, 100);
    auto copy = s->clone();
    auto ahead = readColumns(*copy, 200);  // moves the shared stream
    auto got = readColumns(*s, 300);       // the original continues from 100
    expectSameColumns(got, std::vector<std::vector<double>>(reference.begin() + 100, reference.begin() + 400));
    expectSameColumns(ahead, std::vector<std::vector<double>>(reference.begin() + 100, reference.begin() + 300));
}

namespace {

std::unique_ptr<ScaledCQStream> deferredRegionStream(std::shared_ptr<const std::vector<double>> signal,
                                                     std::shared_ptr<constantq::CQKernelBuild> kernel) {
    return constantq::CQSpectrogramArg::create(cqtest::source(std::move(signal)), constantq::regionMinFrequency(),
                                               constantq::regionMaxFrequency(), std::move(kernel));
}

}  // namespace

// A stream whose set-up waits for a build shared with another stream: it
// answers its shape at once without building anything, and its first read
// (or seek) completes what the build left, so every bin is built once, by
// one build, and the columns are those of a stream set up at once.
TEST(CQDeferredSetUp, WaitsForTheSharedBuildAndGivesTheSameColumns) {
    testsupport::expectLog("cq", [] {
        const auto signal = cqtest::mixture(24000, 24000 * 3);
        auto kernel = std::make_shared<constantq::CQKernelBuild>(
            constantq::regionKernelParams(24000, constantq::regionMaxFrequency()), cqtest::kernels());
        auto read = deferredRegionStream(signal, kernel);
        auto sought = deferredRegionStream(signal, kernel);
        if (read->stream().isSetUp() || read->height() != 252 || read->columnRate() != 1500.0 ||
            read->readAheadLimit() != 2048 || read->stream().hop() != hop)
            std::_Exit(2);
        foundation::Log::info(foundation::LogCategory::Cq, "shapes answered");
        testsupport::CountingClock clock(1);
        if (kernel->advance(clock.now() + 10, clock.fn())) std::_Exit(3);
        const auto columns = readColumns(*read, 2400);
        if (!read->stream().isSetUp() || sought->stream().isSetUp()) std::_Exit(4);
        if (!sought->seek(columnTime(2100), noDeadline)) std::_Exit(5);
        const auto late = readColumns(*sought, 300);
        const auto reference = readColumns(*regionStream(signal), 2400);
        if (columns != reference) std::_Exit(6);
        if (late != std::vector<std::vector<double>>(reference.begin() + 2100, reference.end())) std::_Exit(7);
    }, [](const std::string &log) -> std::string {
        const size_t answered = log.find("shapes answered");
        if (answered == std::string::npos) return "no marker";
        if (log.find("creating kernel for") < answered) return "a kernel was built before the first read";
        if (testsupport::occurrences(log, "creating kernel for") != 1) return "not one kernel build";
        if (testsupport::occurrences(log, "[cq] for kernel ") != 36) return "bins built again";
        // The shapes were answered without the build's layout lines.
        if (testsupport::occurrences(log, "octave reference min freq") != 1) return "layout logged twice";
        return "";
    });
}

// A stream refuses the build of another kernel than its own.
TEST(CQDeferredSetUp, RefusesTheBuildOfAnotherKernel) {
    auto other = std::make_shared<constantq::CQKernelBuild>(constantq::regionKernelParams(24000, 6000.0),
                                                            cqtest::kernels());
    EXPECT_THROW(deferredRegionStream(cqtest::sine(440, 24000, 2400), other), foundation::Fail);
}

// The work ahead of the first read, in steps of a few clock readings: it
// takes several steps, leaves the stream where it stood (time and move
// count), and the columns read afterwards are those of a stream read at once.
TEST(CQDeferredSetUp, WorkAheadOfTheFirstReadInStepsKeepsTheColumns) {
    const auto signal = cqtest::mixture(24000, 24000 * 2);
    auto kernel = std::make_shared<constantq::CQKernelBuild>(
        constantq::regionKernelParams(24000, constantq::regionMaxFrequency()), cqtest::kernels());
    auto stream = deferredRegionStream(signal, kernel);
    testsupport::CountingClock clock(1);
    const foundation::ClockFn counting = clock.fn();
    // The kernel may be in the cache already (another test of the process).
    while (!kernel->advance(clock.now() + 8, counting)) {
    }
    const uint64_t moves = stream->stream().moves();
    int prepared = 0;
    while (!stream->prepare(clock.now() + 200, counting)) ++prepared;
    EXPECT_GT(prepared, 1);
    EXPECT_TRUE(stream->prepare(clock.now(), counting));  // nothing left: ready without time
    EXPECT_EQ(stream->stream().moves(), moves);
    EXPECT_EQ(stream->time(), columnTime(0));
    expectSameColumns(readColumns(*stream, 1500), readColumns(*regionStream(signal), 1500));
}
