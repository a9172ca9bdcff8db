// Same input, same bits: every view of one file, drawn by two servers whose
// idle work runs under very different budgets (one a few milliseconds a
// pass, one long passes), ends in the same final panes, bit for bit.
#include "tests/app/ServerProcess.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/glide.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace {

using apptest::ServerProcess;

const std::string completeProgress = R"({"complete":true,"response-type":"progress"})";

std::string request(int id, const std::string &body) {
    return R"({"request-id":)" + std::to_string(id) + R"(,"body":)" + body + "}\n";
}

// Six seconds of the glide, 44.1 kHz stereo.
struct SixSeconds {
    testsupport::AudioTempDir dir;
    std::string path = dir.file("glide.wav");
    SixSeconds() {
        testsupport::writeFile(path, testsupport::wavFile(1, 2, 44100, 16,
                                                          testsupport::pcm16(testsupport::glideFrames(6.0, 44100))));
    }
};

// A server showing the whole file (3 s at the centre of an 800 x 300 scene,
// 7.5 ms a unit) in one mode, under the given tunables.
struct Viewer {
    testsupport::AudioTempDir temp;
    ServerProcess server;
    Viewer(const std::string &mode, const std::string &path, const std::string &tunables)
        : server({"--tempDir", temp.path()}, {{"KS_TUNABLES", tunables}}) {
        server.write(request(1, R"({"request-type":"set-scene","size-hint":{"width":800,"height":300},"dpi":96})") +
                     request(2, R"({"request-type":"set-positions","positions":[{"centre":"RTd+5292000000",)"
                                R"("timePerUnit":"RTd+13230000"}]})") +
                     request(3, R"({"request-type":"set-visual-mode","mode":")" + mode + R"("})") +
                     request(4, R"({"request-type":"load-files","filenames":[")" + path + R"("]})"));
    }
};

// Each region's last drawing once the idle work is complete after the load:
// its line without the request id, and its payload lines.
std::map<std::string, std::string> finalDrawings(ServerProcess &server) {
    std::map<std::string, std::string> out;
    const std::regex requestId(R"("request-id":\d+,)");
    const std::regex regionId(R"re("region-id":"([^"]*)")re");
    bool loaded = false;
    while (auto line = server.readLine(120000)) {
        loaded = loaded || line->find(R"("response-type":"load-result")") != std::string::npos;
        if (loaded && *line == completeProgress) return out;
        if (line->find(R"("response-type":"regions")") == std::string::npos) continue;
        std::smatch id;
        if (!std::regex_search(*line, id, regionId)) continue;
        // Every payload but "no-data" is one line after the response line.
        size_t payloads = 0;
        for (size_t at = line->find("\"data-size\""); at != std::string::npos; at = line->find("\"data-size\"", at + 1))
            ++payloads;
        for (size_t at = line->find("\"no-data\""); at != std::string::npos; at = line->find("\"no-data\"", at + 1))
            --payloads;
        std::string drawing = std::regex_replace(*line, requestId, "");
        for (size_t i = 0; i < payloads; ++i) drawing += "\n" + server.readLine().value_or("(missing)");
        out[id[1]] = std::move(drawing);
    }
    ADD_FAILURE() << "the idle work did not complete";
    return out;
}

TEST(SameBitsEndToEnd, EveryViewEndsInTheSamePanesUnderTinyAndLargeIdleBudgets) {
    SixSeconds f;
    const std::string tiny = "regionWorkTime=1,regionFirstRenderMode=1,regionReRenderMode=1,regionNormalRenderMode=1";
    const std::string large = "regionWorkTime=1000,regionFirstRenderMode=5000,regionReRenderMode=5000";
    for (const char *mode : {"waveform", "magnitude-spectrogram", "melodic-range-spectrogram", "stereogram",
                             "reassigning-spectrogram", "cq-spectrogram", "vectrogram", "pitch-track"}) {
        SCOPED_TRACE(mode);
        Viewer small(mode, f.path, tiny), big(mode, f.path, large);
        const auto a = finalDrawings(small.server), b = finalDrawings(big.server);
        EXPECT_GE(a.size(), 2u);
        ASSERT_EQ(a.size(), b.size());
        for (const auto &[id, drawing] : a) {
            ASSERT_TRUE(b.count(id)) << id;
            EXPECT_TRUE(drawing.find(R"("complete":true)") != std::string::npos) << id;
            EXPECT_TRUE(drawing == b.at(id)) << id << " differs:\n"
                                             << drawing.substr(0, 400) << "\n"
                                             << b.at(id).substr(0, 400);
        }
        // The later server holds the earlier one's input open (inherited at
        // its start): it ends first.
        EXPECT_EQ(big.server.finish().exitStatus, 0);
        EXPECT_EQ(small.server.finish().exitStatus, 0);
    }
}

}  // namespace
