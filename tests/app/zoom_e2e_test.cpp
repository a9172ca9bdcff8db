// Zooming out far past a recording: every view answers, with panes whose
// size follows the pane's width and not the time it shows.
#include "tests/app/ServerProcess.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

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

// The bytes of standard base64 text (no line breaks).
std::vector<unsigned char> fromBase64(const std::string &text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    uint32_t bits = 0;
    int held = 0;
    for (char ch : text) {
        const size_t v = alphabet.find(ch);
        if (v == std::string::npos) break;  // "=" padding
        bits = (bits << 6) | uint32_t(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<unsigned char>((bits >> held) & 0xff));
        }
    }
    return out;
}

// One point of a points payload: value and weight as 32-bit floats, then
// the position.
struct Point {
    float value = 0, weight = 0;
    int64_t position = 0;
};

// A stereo file at 8 kHz of a quiet 440 Hz tone in both channels (centred)
// with a 0.2-s 1 kHz burst in the left channel alone at 2.5 s, 10 s long,
// shown at 6 s a unit in a stereogram pane 100 units wide: a drawn column
// stands for 5.12 s. When the idle work is complete, the last drawing's
// column over the burst holds weight at the left edge (a value in the first
// of the 81 bins), and no other column does.
TEST(ServerZoom, AShortBurstShowsInTheStereogramOverview) {
    AudioTempDir temp;
    const std::string path = temp.file("burst.wav");
    const int rate = 8000, frames = 10 * rate;
    std::vector<float> samples(size_t(2 * frames));
    for (int i = 0; i < frames; ++i) {
        const float tone = float(0.1 * std::sin(2.0 * M_PI * 440.0 * i / rate));
        const bool burst = i >= 5 * rate / 2 && i < 5 * rate / 2 + rate / 5;
        samples[size_t(2 * i)] = tone + (burst ? float(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / rate)) : 0.0f);
        samples[size_t(2 * i + 1)] = tone;
    }
    writeFile(path, wavFile(1, 2, rate, 16, pcm16(samples)));
    ServerProcess server({"--tempDir", temp.path()});
    server.write(request(1, R"({"request-type":"set-scene","size-hint":{"width":100,"height":100},"dpi":96})") +
                 request(2, R"({"request-type":"set-visual-mode","mode":"stereogram"})") +
                 request(3, R"({"request-type":"set-positions","positions":[{"centre":"RTd+529200000000",)"
                            R"("timePerUnit":"RTd+10584000000"}]})") +
                 loadFiles(4, {path}));
    std::string described, payload;
    bool answered = false;
    while (auto line = server.readLine(60000)) {
        answered = answered || line->find(R"("request-id":4,)") != std::string::npos;
        if (line->find(R"(-stereogram")") != std::string::npos && line->find(R"("data-type":"points-)") != std::string::npos) {
            described = *line;
            payload = server.readLine(60000).value_or("");
        } else if (line->find(R"("data-size")") != std::string::npos &&
                   line->find(R"("data-type":"no-data")") == std::string::npos) {
            server.readLine(60000);  // another region's payload
        }
        if (answered && *line == completeProgress) break;
    }
    ASSERT_FALSE(described.empty());
    ASSERT_NE(described.find(R"("complete":true)"), std::string::npos) << described;
    ASSERT_EQ(number(described, "columns"), 81);
    const int64_t drawn = number(described, "rows");
    const std::vector<unsigned char> bytes = fromBase64(payload);
    ASSERT_EQ(int64_t(bytes.size()), drawn * 81 * 16);
    const int64_t second = 1764000000;
    const int64_t burstAt = 5 * second / 2 + second / 10;
    int64_t burstColumns = 0;
    for (int64_t c = 0; c < drawn; ++c) {
        Point first;
        std::memcpy(&first, bytes.data() + c * 81 * 16, 16);
        double left = 0.0;
        for (int64_t row = 0; row < 81; ++row) {
            Point p;
            std::memcpy(&p, bytes.data() + (c * 81 + row) * 16, 16);
            if (p.value < 1.0f / 81.0f) left += p.weight;
        }
        // Column c's points carry its time; it stands for 5.12 s from there.
        const bool overBurst = first.position <= burstAt && burstAt < first.position + 512 * second / 100;
        if (overBurst) {
            ++burstColumns;
            EXPECT_GT(left, 0.0) << "column " << c << ", over the burst";
        } else {
            EXPECT_EQ(left, 0.0) << "column " << c;
        }
    }
    EXPECT_EQ(burstColumns, 1);
    EXPECT_EQ(server.finish().exitStatus, 0);
}

}  // namespace
