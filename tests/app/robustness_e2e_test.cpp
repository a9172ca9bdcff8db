// What a damaged file, a special file, an enormous line, a half-written
// line or a stop signal costs the server process: only its own answer,
// never the session, and nothing left in the temporary folder.
#include "tests/analysis/Signals.h"
#include "tests/app/ServerProcess.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <sys/stat.h>
#include <thread>

namespace {

using apptest::ServerProcess;
using apptest::entries;
using apptest::entriesLeft;
using apptest::lineWith;
using apptest::loadFiles;
using apptest::request;
using apptest::setReference;
using namespace testsupport;

std::string loadFailure(const std::string &path, const std::string &text) {
    std::string escaped;
    for (char c : text) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"error":")" + escaped + R"(","filename":")" + path + R"("})";
}

Bytes goodWav() {
    std::vector<float> samples;
    for (int i = 0; i < 2000; ++i) samples.push_back(static_cast<float>(i % 100 - 50) / 128.0f);
    return wavFile(1, 2, 8000, 16, pcm16(samples));
}

struct Damage {
    const char *name;
    Bytes file;
    const char *reason;  // after "Invalid file format for file "<path>": "
};

std::vector<Damage> damagedCopies() {
    const Bytes data = pcm16(std::vector<float>(400, 0.25f));
    Bytes cutData = wavFile(1, 2, 8000, 16, data);
    cutData.resize(cutData.size() - 100);
    Bytes cutFormat = riffWave({});
    appendText(cutFormat, "fmt ");
    appendLE(cutFormat, 16, 4);
    appendLE(cutFormat, 1, 2);
    appendLE(cutFormat, 2, 2);
    return {
        {"rate0", riffWave({{"fmt ", fmtBody(1, 2, 0, 16)}, {"data", data}}),
         "the format chunk gives a sample rate of 0"},
        {"channels0", riffWave({{"fmt ", fmtBody(1, 0, 8000, 16)}, {"data", data}}), "the format chunk gives no channels"},
        {"channels65535", riffWave({{"fmt ", fmtBody(1, 65535, 8000, 16, 4)}, {"data", data}}),
         "the block align 4 is not 65535 channels of 2 bytes"},
        {"blockalign", riffWave({{"fmt ", fmtBody(1, 2, 8000, 16, 6)}, {"data", data}}),
         "the block align 6 is not 2 channels of 2 bytes"},
        {"datasize", riffWave({{"fmt ", fmtBody(1, 2, 8000, 16)}, {"data", data, true, 0xFFFFFFF0}}),
         "the data chunk runs past the end of the file"},
        {"fmtcut", cutFormat, "incomplete number"},
        {"datacut", cutData, "the data chunk runs past the end of the file"},
    };
}

// Damaged copies of a small WAV loaded with a good one: one answer, the good
// file loaded and played, each damaged one its error text, and an orderly end
// with the temporary folder empty.
TEST(ServerRobustness, DamagedWavFilesCostOnlyTheirOwnAnswer) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string good = files.file("good.wav");
    writeFile(good, goodWav());
    std::vector<std::string> paths;
    for (const Damage &d : damagedCopies()) {
        paths.push_back(files.file(std::string(d.name) + ".wav"));
        writeFile(paths.back(), d.file);
    }
    paths.push_back(good);
    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, paths));
    const auto result = lineWith(server, "load-result");
    ASSERT_TRUE(result);
    EXPECT_NE(result->find(R"({"filename":")" + good + R"(","recording-id":"1/good"})"), std::string::npos)
        << *result;
    const auto damages = damagedCopies();
    for (size_t i = 0; i < damages.size(); ++i) {
        const std::string text =
            "Invalid file format for file \"" + paths[i] + "\": " + damages[i].reason;
        EXPECT_NE(result->find(loadFailure(paths[i], text)), std::string::npos) << damages[i].name << "\n" << *result;
    }
    server.write(request(2, R"({"request-type":"play-continue","blocksize":1024})"));
    EXPECT_TRUE(lineWith(server, R"("request-id":2,"response-type":"playback")"));
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error;
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// A FIFO would block its open until a writer came: it is refused at once,
// beside a good file. (The bound is generous for a loaded machine; the fault
// it guards against is an answer that never comes.)
TEST(ServerRobustness, FifoIsRefusedAtOnce) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string fifo = files.file("f.wav");
    const std::string good = files.file("good.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeFile(good, goodWav());
    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, {fifo, good}));
    const auto result = lineWith(server, "load-result", 5000);
    ASSERT_TRUE(result);
    EXPECT_NE(result->find(loadFailure(fifo, "Failed to read file \"" + fifo + "\"")), std::string::npos) << *result;
    EXPECT_NE(result->find(R"("recording-id":"1/good")"), std::string::npos) << *result;
    EXPECT_EQ(server.finish().exitStatus, 0);
}

// `item` repeated, joined by `separator`, between head and tail: a line of
// about `bytes` bytes with its "\n".
std::string lineOfBytes(size_t bytes, const std::string &head, const std::string &item, const std::string &tail,
                        const std::string &separator = ",") {
    std::string line = head;
    line.reserve(bytes + item.size());
    const std::string step = item + separator;
    while (line.size() + step.size() + tail.size() + 1 < bytes) line += step;
    line.resize(line.size() - separator.size());
    return line + tail + "\n";
}

constexpr size_t MiB = size_t{1} << 20;

// A line just under the 8 MiB cap is answered, at a bounded cost in memory;
// a longer one is refused and the next line answered. (The cost of a line
// at the cap of every kind, many names included, is measured by
// scripts/bench-lines on the Release build.)
TEST(ServerRobustness, LongLinesAreAnsweredOrRefusedInBoundedMemory) {
    AudioTempDir temp;
    ServerProcess server({"--tempDir", temp.path()});
    const std::string longName = lineOfBytes(7.9 * MiB, R"({"request-id":1,"body":{"request-type":"load-files","filenames":[")",
                                             "aaaaaaaa", R"("]}})", "");
    server.write(longName);
    const auto result = lineWith(server, "load-result", 120000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rfind(R"({"files":[{"error":"File \"aaaaaaaa)", 0), 0u) << result->substr(0, 200);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory and quarantine make the figure
    // meaningless there; the Release run checks it.
    EXPECT_LE(server.peakResidentKb(), 1024 * 1024);
#endif
    server.write(lineOfBytes(9 * MiB, R"({"request-id":2,"body":{"request-type":"load-files","filenames":[)",
                             R"("a")", "]}}"));
    server.write(request(3, R"({"request-type":"play-continue","blocksize":1024})"));
    EXPECT_EQ(lineWith(server, R"("error")", 60000), R"({"message":"Request line too long","response-type":"error"})");
    EXPECT_TRUE(lineWith(server, R"("request-id":3)", 60000));
    EXPECT_EQ(server.finish().exitStatus, 0);
}

// With the default logging, a long bad line costs a bounded amount of log:
// every message quotes at most the first 1000 bytes of the line or value.
TEST(ServerRobustness, LongBadLinesLogOnlyTheirStart) {
    const std::string input =
        lineOfBytes(7.9 * MiB, R"({"request-id":1,"body":[)", "1234567890", "]")  // unparsable: no closing brace
        + lineOfBytes(7.9 * MiB, R"({"request-id":2,"body":[)", "1234567890", "]}")  // body not an object
        + lineOfBytes(7.9 * MiB, R"({"request-id":3,"body":{"request-type":"load-files","filenames":[)", "1234567890",
                      "]}}");  // names that are not strings
    const ServerProcess::Finished end = apptest::runServer(input);
    EXPECT_EQ(end.exitStatus, 0);
    int errors = 0;
    for (const std::string &l : apptest::lines(end.restOfOutput))
        if (l.find(R"("response-type":"error")") != std::string::npos) ++errors;
    EXPECT_EQ(errors, 3) << end.restOfOutput.substr(0, 2000);
    EXPECT_LT(end.error.size(), 100000u);
    EXPECT_NE(end.error.find("\u2026"), std::string::npos) << end.error.substr(0, 3000);
}

// A stop signal while the server waits for input ends it in order at once,
// with status 128 + the signal.
TEST(ServerRobustness, StopSignalsWhileWaitingEndInOrder) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ServerProcess server({}, {{"LOGLEVEL", "info"}});
        ASSERT_TRUE(server.readLine());  // the first progress line: the loop runs
        ::kill(server.pid(), signal);
        const ServerProcess::Finished end = server.finish();
        EXPECT_EQ(end.exitStatus, 128 + signal) << end.error;
        EXPECT_NE(end.error.find("[app] Stopping on signal " + std::to_string(signal)), std::string::npos)
            << end.error;
        EXPECT_NE(end.error.find("[app] Calling file-close callbacks"), std::string::npos);
    }
}

// SIGTERM while a long MP3 is being decoded: the decode stops between two
// steps, the cache files go, and the status is 143.
TEST(ServerRobustness, StopSignalDuringADecodeLeavesNoCache) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string mp3 = files.file("long.mp3");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=600:sample_rate=22050", "-ac", "1",
                           "-b:a", "32k", mp3}));
    ServerProcess server({"--tempDir", temp.path()}, {{"LOGLEVEL", "info"}});
    server.write(loadFiles(1, {mp3}));
    ASSERT_TRUE(lineWith(server, "load-result"));
    EXPECT_GT(entries(temp.path()), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(server.pid(), SIGTERM);
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 143);
    EXPECT_NE(end.error.find("[app] Stopping on signal 15"), std::string::npos);
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// A front end that has written part of a request line and finishes it only
// once a long answer has come gets that answer: the arrangement line that
// carries a minute's hop map goes out over several turns, and a part line
// on the input holds none of them up.
TEST(ServerRobustness, APartRequestLineNeverHoldsUpALongAnswer) {
    AudioTempDir files, temp;
    const std::string ref = files.file("ref.wav"), copy = files.file("copy.wav");
    std::vector<int> pitches;
    for (int i = 0; i < 30; ++i) pitches.push_back(48 + (i * 7) % 36);
    const std::vector<double> melody = analysistest::melody(pitches, 2.0);  // 62 s: 3,100 hops of 20 ms
    writeFile(ref, wavFile(1, 1, 24000, 16, pcm16(std::vector<float>(melody.begin(), melody.end()))));
    writeFile(copy, readFile(ref));

    ServerProcess server({"--tempDir", temp.path()});
    // With one page in the pipe, the server's write of the line's first
    // part stops a few kB in, while the test reads nothing.
    ASSERT_TRUE(server.readLine());  // the first progress line: the pipe has its size
    ASSERT_TRUE(server.setOutputPipeSize(4096));
    server.write(loadFiles(1, {ref, copy}) + setReference(2, "timewarp", ref));
    ASSERT_TRUE(server.awaitOutput(R"({"hopMap":[)", 60000));
    server.write(R"({"request-id":3,"body":{"request-type":"play-)");
    // Longer than a turn's budget (40 ms): the turn ends with the first
    // part, and the next turns find the part line on the input.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto arrangement = lineWith(server, R"({"hopMap":[)", 10000);
    ASSERT_TRUE(arrangement) << "the arrangement stopped while a request line was half written";
    EXPECT_GT(arrangement->size(), size_t{1} << 16);  // more than one part
    EXPECT_NE(arrangement->find(R"("response-type":"arrangement")"), std::string::npos);
    server.write(R"(continue","blocksize":1024}})" "\n");
    EXPECT_TRUE(lineWith(server, R"("request-id":3,"response-type":"playback")", 10000));
    EXPECT_EQ(server.finish().exitStatus, 0);
}

}  // namespace
