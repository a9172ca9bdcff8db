// Loading and playing real files through the server process.
#include "protocol/Base64.h"
#include "protocol/RealTimeText.h"
#include "tests/app/ServerProcess.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

using apptest::ServerProcess;
using apptest::entries;
using apptest::entriesLeft;
using apptest::request;

// A 44.1 kHz file opens directly for playback, and its 24 kHz analysis
// source is decoded into one cache in the temporary folder, which is gone
// when the input ends.
TEST(ServerLoad, LoadResultAndTheDecodeCacheOfItsAnalysisSource) {
    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::string a = files.file("a.wav");
    const std::string none = files.file("none.wav");
    testsupport::writeFile(a, testsupport::wavFile(1, 2, 44100, 16,
                                                   testsupport::pcm16(testsupport::sineFrames(2, 44100, 44100, 440))));
    ServerProcess server({"--tempDir", temp.path()});
    server.write(request(1, R"({"request-type":"load-files","filenames":[")" + a + R"(",")" + none + R"("]})"));
    EXPECT_EQ(lineWith(server, "load-result"),
              R"({"files":[{"error":"File \")" + none + R"(\" not found","filename":")" + none +
                  R"("},{"filename":")" + a + R"(","recording-id":"1/a"}],"request-id":1,"response-type":"load-result"})");
    EXPECT_EQ(server.readLine(), R"({"activity":"Loading","complete":false,"request-id":1,"response-type":"progress"})");
    // One decode cache beside the waveform towers' backing files.
    long caches = 0;
    for (const auto &e : std::filesystem::directory_iterator(temp.path())) caches += e.path().extension() == ".wav";
    EXPECT_EQ(caches, 1);
    ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error;
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

TEST(ServerLoad, PlaybackOfAShortFile) {
    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::string m = files.file("m.wav");
    std::vector<float> samples;
    for (int i = 0; i < 1000; ++i) samples.push_back(static_cast<float>(i % 200 - 100) / 256.0f);
    testsupport::writeFile(m, testsupport::wavFile(1, 1, 8000, 16, testsupport::pcm16(samples)));

    ServerProcess server({"--tempDir", temp.path()});
    server.write(request(1, R"({"request-type":"load-files","filenames":[")" + m + R"("]})"));
    ASSERT_TRUE(lineWith(server, "load-result"));
    server.write(request(2, R"({"request-type":"play-continue","blocksize":4096})"));
    EXPECT_EQ(lineWith(server, R"("request-id":2)"),
              R"({"channels":1,"data-size":4000,"data-type":"matrix-row-major","frames":1000,"rate":8000,)"
              R"("request-id":2,"response-type":"playback","start-time":"RTx+0000000000000000"})");
    EXPECT_EQ(server.readLine(), protocol::Base64::encode(samples.data(), samples.size() * sizeof(float)));
    server.write(request(3, R"({"request-type":"play-continue","blocksize":4096})"));
    EXPECT_EQ(lineWith(server, R"("request-id":3)"), R"({"request-id":3,"response-type":"playback-complete"})");
    server.write(request(4, R"({"request-type":"play-reposition","time":"RTd-1000"})"));
    EXPECT_EQ(lineWith(server, R"("request-id":4)"), R"({"request-id":4,"response-type":"success"})");
    server.write(request(5, R"({"request-type":"play-continue","blocksize":600,"looping":true})"));
    const auto fifth = lineWith(server, R"("request-id":5)");
    ASSERT_TRUE(fifth);
    EXPECT_NE(fifth->find(R"("frames":600,)"), std::string::npos) << *fifth;
    EXPECT_NE(fifth->find(R"("start-time":"RTx+0000000000000000")"), std::string::npos) << *fifth;
    EXPECT_EQ(server.finish().exitStatus, 0);
}

// The server is single-threaded: nothing it links (BLAS, FFTW, decoders)
// starts threads of its own, before or during a load and playback.
TEST(ServerLoad, RunsOneThread) {
    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::string a = files.file("a.wav");
    testsupport::writeFile(a, testsupport::wavFile(1, 2, 44100, 16,
                                                   testsupport::pcm16(testsupport::sineFrames(2, 44100, 44100, 440))));
    ServerProcess server({"--tempDir", temp.path()});
    server.write(request(1, R"({"request-type":"load-files","filenames":[")" + a + R"("]})"));
    ASSERT_TRUE(lineWith(server, "load-result"));
    server.write(request(2, R"({"request-type":"play-continue","blocksize":4096})"));
    ASSERT_TRUE(lineWith(server, R"("response-type":"playback")"));
    EXPECT_EQ(entries("/proc/" + std::to_string(server.pid()) + "/task"), 1);
    EXPECT_EQ(server.finish().exitStatus, 0);
}

}  // namespace

namespace {

// The lowest accepted rate: a 59 Hz file is refused at load with its rate
// and the lowest one named; a 60 Hz file (twice, one the alignment
// reference) goes through every visual mode and its alignment without an
// error response or an ERROR line.
TEST(ServerLoad, RatesBelowTheLowestAreRefusedAndTheLowestWorksEverywhere) {
    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::string low = files.file("low.wav"), lowest = files.file("lowest.wav");
    for (const auto &[file, rate] : {std::pair{low, 59}, std::pair{lowest, 60}}) {
        const auto samples = testsupport::pcm16(testsupport::sineFrames(1, 120, rate, 5));
        testsupport::writeFile(file, testsupport::wavFile(1, 1, uint32_t(rate), 16, samples));
    }
    ServerProcess server({"--tempDir", temp.path()}, {{"LOGLEVEL", "error"}});
    const std::string complete = R"({"complete":true,"response-type":"progress"})";
    const auto untilComplete = [&](int id) {
        bool answered = false;
        while (auto line = server.readLine()) {
            EXPECT_EQ(line->find(R"("response-type":"error")"), std::string::npos) << *line;
            answered = answered || line->find(R"("request-id":)" + std::to_string(id) + ",") != std::string::npos;
            if (answered && *line == complete) return;
        }
        ADD_FAILURE() << "no complete progress after request " << id;
    };
    server.write(request(1, R"({"request-type":"load-files","filenames":[")" + low + R"("]})"));
    EXPECT_EQ(lineWith(server, "load-result"),
              R"({"files":[{"error":"Sample rate 59 Hz is below the lowest accepted, 60 Hz","filename":")" + low +
                  R"("}],"request-id":1,"response-type":"load-result"})");
    server.write(request(2, R"({"request-type":"load-files","filenames":[")" + lowest + R"(",")" + lowest + R"("]})"));
    untilComplete(2);
    server.write(request(3, R"({"request-type":"set-alignment-reference","method":"timewarp","filename":")" + lowest +
                                R"("})"));
    untilComplete(3);
    int id = 4;
    for (const char *mode : {"stereogram", "pitch-track", "cq-spectrogram", "magnitude-spectrogram",
                             "reassigning-spectrogram", "vectrogram", "melodic-range-spectrogram", "waveform"}) {
        SCOPED_TRACE(mode);
        server.write(request(id, std::string(R"({"request-type":"set-visual-mode","mode":")") + mode + R"("})"));
        untilComplete(id++);
    }
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_EQ(end.error.find("ERROR"), std::string::npos) << end.error.substr(0, 2000);
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// The arrangement's "extent" of a recording's time, in seconds.
double extentSeconds(const std::string &arrangement) {
    const std::string key = R"("extent":")";
    const size_t at = arrangement.find(key);
    if (at == std::string::npos) return -1;
    const std::optional<foundation::RealTime> t =
        protocol::realTimeFromJsonText(arrangement.substr(at + key.size(), 20));
    return t ? t->toSeconds() : -1;
}

// An MP3 cut short, written as cut.mp3 in `files`: the first 6,000 bytes of
// a 3-s sine at 128 kbit/s, so its header promises 3 s and its frames hold a
// few tenths. Its path, or nothing when it cannot be made.
std::optional<std::string> writeCutMp3(const testsupport::AudioTempDir &files) {
    const std::string whole = files.file("whole.mp3"), cut = files.file("cut.mp3");
    if (!testsupport::runFfmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=44100", "-ac", "1", "-b:a", "128k", whole}))
        return std::nullopt;
    testsupport::Bytes bytes = testsupport::readFile(whole);
    if (bytes.size() <= 6000u) return std::nullopt;
    bytes.resize(6000);
    testsupport::writeFile(cut, bytes);
    return cut;
}

// The length the idle work found for recording 1, in seconds, read from
// the "idle" log at INFO; -1 when it is not there.
double foundLength(const std::string &log) {
    const size_t at = log.find("performUncertainDurationFills: recording 1 has ");
    if (at == std::string::npos) return -1;
    const size_t duration = log.find("duration ", at);
    return duration == std::string::npos ? -1 : std::stod(log.substr(duration + 9, 20));
}

// Once the idle work has found the cut MP3's length, the next arrangement
// carries that length as the extent; a longer file loaded later raises it
// again.
TEST(ServerLoad, TheExtentFollowsALengthFoundShorterThanTheHeaderSaid) {
    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::optional<std::string> cut = writeCutMp3(files);
    ASSERT_TRUE(cut);
    const std::string second = files.file("second.wav");
    testsupport::writeFile(second, testsupport::wavFile(1, 1, 44100, 16,
                                                        testsupport::pcm16(testsupport::sineFrames(1, 44100, 44100, 440))));

    ServerProcess server({"--tempDir", temp.path()}, {{"LOGLEVEL", "info"}, {"LOGCATS", "idle"}});
    const std::string complete = R"({"complete":true,"response-type":"progress"})";
    // The arrangement answering request `id`, read up to the complete
    // progress line after it.
    const auto arrangementOf = [&](int id) {
        std::string arrangement;
        const std::string answer = R"("request-id":)" + std::to_string(id) + R"(,"response-type":"arrangement")";
        while (auto line = server.readLine()) {
            if (line->find(answer) != std::string::npos) arrangement = *line;
            if (!arrangement.empty() && *line == complete) break;
        }
        return arrangement;
    };
    server.write(request(1, R"({"request-type":"load-files","filenames":[")" + *cut + R"("]})"));
    const double atLoad = extentSeconds(arrangementOf(1));
    server.write(request(2, R"({"request-type":"set-visual-mode","mode":"waveform"})"));
    const double foundExtent = extentSeconds(arrangementOf(2));
    server.write(request(3, R"({"request-type":"load-files","filenames":[")" + second + R"("]})"));
    const double withLonger = extentSeconds(arrangementOf(3));
    const ServerProcess::Finished end = server.finish();
    ASSERT_EQ(end.exitStatus, 0);

    const double length = foundLength(end.error);
    ASSERT_GE(length, 0.0) << end.error.substr(0, 3000);
    EXPECT_GT(atLoad, 2.5) << "the header's length";
    EXPECT_LT(length, 0.5);
    EXPECT_NEAR(foundExtent, length, 1e-5);
    EXPECT_DOUBLE_EQ(withLonger, 1.0);
}

// The same cut MP3, and nothing sent after its load: the pass that finds
// its length sends, without request id, the arrangement with the found
// extent and the caption drawn again with the found length.
TEST(ServerLoad, AFoundLengthIsShownWithoutARequest) {
    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::optional<std::string> cut = writeCutMp3(files);
    ASSERT_TRUE(cut);

    ServerProcess server({"--tempDir", temp.path()}, {{"LOGLEVEL", "info"}, {"LOGCATS", "idle"}});
    server.write(request(1, R"({"request-type":"load-files","filenames":[")" + *cut + R"("]})"));
    ASSERT_TRUE(apptest::lineWith(server, R"("request-id":1,"response-type":"load-result")"));
    // The pass that finds the length is the first to report complete;
    // what it sends follows its progress line: read up to the caption's
    // drawing and its payload, the arrangement before it.
    ASSERT_TRUE(apptest::lineWith(server, apptest::completeProgress));
    std::string arrangement, caption;
    while (auto line = server.readLine(5000)) {
        if (line->find("request-id") != std::string::npos) continue;
        if (line->find(R"("response-type":"arrangement")") != std::string::npos) arrangement = *line;
        if (line->find(R"("region-id":"1/1/cut-metadata")") != std::string::npos) {
            caption = server.readLine().value_or("");
            break;
        }
    }
    const ServerProcess::Finished end = server.finish();
    ASSERT_EQ(end.exitStatus, 0);
    const double length = foundLength(end.error);
    ASSERT_GE(length, 0.0) << end.error.substr(0, 3000);
    ASSERT_LT(length, 0.5);
    ASSERT_FALSE(arrangement.empty()) << "no arrangement came without a request";
    EXPECT_NEAR(extentSeconds(arrangement), length, 1e-5) << arrangement;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s<", length);
    EXPECT_NE(caption.find(text), std::string::npos) << caption;
}

}  // namespace
