// Zooming out far past a recording: every view answers, with panes whose
// size follows the pane's width and not the time it shows.
#include "tests/app/ServerProcess.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using apptest::ServerProcess;
using apptest::loadFiles;
using apptest::request;
using namespace testsupport;

using apptest::completeProgress;

int64_t number(const std::string &line, const std::string &key) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("\"" + key + "\":(\\d+)"))) return -1;
    return std::stoll(m[1]);
}

// What the panes of one answer held: the largest payload and the longest
// side (rows or columns) of any region's payload, and whether the request
// was answered.
struct Answer {
    int64_t largestPayload = 0, longestSide = 0;
    int regions = 0;
    bool answered = false;
};

// Reads until the idle work is complete after the answer to `id`, payload
// lines included.
Answer answerTo(ServerProcess &server, int id) {
    Answer a;
    const std::string marker = R"("request-id":)" + std::to_string(id) + ",";
    while (auto line = server.readLine(60000)) {
        a.answered = a.answered || line->find(marker) != std::string::npos;
        if (line->find(R"("response-type":"regions")") != std::string::npos) {
            ++a.regions;
            a.largestPayload = std::max(a.largestPayload, number(*line, "data-size"));
            a.longestSide = std::max({a.longestSide, number(*line, "columns"), number(*line, "rows")});
            if (line->find(R"("data-type":"no-data")") == std::string::npos &&
                line->find(R"("data-size")") != std::string::npos)
                server.readLine(60000);  // the payload
        }
        if (a.answered && *line == completeProgress) break;
    }
    return a;
}

// A 0.5-s stereo file, every view at 1 s, 1 min and 1 h per unit in a pane
// 200 units wide: each answered, no pane longer than 32 columns a unit (a
// read gives up to twice the ratio between neighbouring spans per 2 units,
// and the reassigning tower's spans grow by 32 from 256 to 8192), no payload
// past 81 points of 16 bytes for each of those columns.
TEST(ServerZoom, EveryViewAnswersFarOutInBoundedPanes) {
    AudioTempDir temp;
    const std::string path = temp.file("signal.wav");
    std::vector<float> frames = sineFrames(2, 4000, 8000.0, 440.0);
    for (size_t i = 1; i < frames.size(); i += 2) frames[i] *= 0.25f;  // right quieter than left
    writeFile(path, wavFile(1, 2, 8000, 16, pcm16(frames)));
    ServerProcess server({"--tempDir", temp.path(), "-b"});
    server.write(request(1, R"({"request-type":"set-scene","size-hint":{"width":200,"height":100},"dpi":96})") +
                 loadFiles(2, {path}));
    ASSERT_TRUE(answerTo(server, 2).answered);
    const int64_t width = 200, bound = 32 * width + 2;
    int id = 3;
    for (const char *mode : {"stereogram", "waveform", "pitch-track", "cq-spectrogram", "magnitude-spectrogram",
                             "reassigning-spectrogram", "vectrogram", "melodic-range-spectrogram"}) {
        SCOPED_TRACE(mode);
        server.write(request(id, std::string(R"({"request-type":"set-visual-mode","mode":")") + mode + "\"}"));
        ASSERT_TRUE(answerTo(server, id++).answered);
        for (const char *timePerUnit : {"RTd+1764000000", "RTd+105840000000", "RTd+6350400000000"}) {
            SCOPED_TRACE(timePerUnit);
            server.write(request(id, std::string(R"({"request-type":"set-positions","positions":[{"centre":"RTd+0",)") +
                                         R"("timePerUnit":")" + timePerUnit + "\"}]}"));
            const Answer a = answerTo(server, id++);
            ASSERT_TRUE(a.answered);
            EXPECT_GE(a.regions, 1);
            EXPECT_LE(a.longestSide, bound);
            // A stereogram column is 81 points of 16 bytes.
            EXPECT_LE(a.largestPayload, bound * 81 * 16);
        }
    }
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory makes the figure meaningless there; the
    // Release run checks it.
    EXPECT_LE(server.peakResidentKb(), 300 * 1024);
#endif
    EXPECT_EQ(server.finish().exitStatus, 0);
}

}  // namespace
