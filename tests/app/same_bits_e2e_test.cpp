// Same input, same bits: every view of one file, drawn by two servers whose
// idle work runs under very different budgets (one a few milliseconds a
// pass, one long passes), ends in the same final panes, bit for bit; and an
// alignment by either method ends in the same hop map.
#include "tests/app/ServerProcess.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/glide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <map>
#include <numbers>
#include <regex>

namespace {

using apptest::ServerProcess;
using apptest::request;

using apptest::completeProgress;

// Two seconds of the glide, 44.1 kHz stereo: in 1-ms steps its work is cut
// at hundreds of places in every view.
struct TwoSeconds {
    testsupport::AudioTempDir dir;
    std::string path = dir.file("glide.wav");
    TwoSeconds() {
        testsupport::writeFile(path, testsupport::wavFile(1, 2, 44100, 16,
                                                          testsupport::pcm16(testsupport::glideFrames(2.0, 44100))));
    }
};

// A melody of 16 notes of `noteSeconds` (partials 1-3, decaying; C major
// over two octaves from G3), 44.1 kHz stereo, the right channel softer.
std::vector<float> melodyFrames(double noteSeconds) {
    const int rate = 44100, scale[] = {0, 2, 4, 5, 7, 9, 11};
    const int noteFrames = int(noteSeconds * rate);
    std::vector<float> s;
    for (int i = 0; i < 16; ++i) {
        const double f = 440.0 * std::pow(2.0, (55 + 12 * (i * 5 % 2) + scale[i * 3 % 7] - 69) / 12.0);
        for (int n = 0; n < noteFrames; ++n) {
            const double t = double(n) / rate;
            double v = 0.0;
            for (int h = 1; h <= 3; ++h) v += std::sin(2.0 * std::numbers::pi * h * f * t) / h;
            v *= 0.15 * std::exp(-2.0 * t);
            s.push_back(float(v));
            s.push_back(float(0.8 * v));
        }
    }
    return s;
}

// The melody at 0.4 s a note (6.4 s) and at 0.5 s a note (8 s).
struct MelodyPair {
    testsupport::AudioTempDir dir;
    std::string reference = dir.file("melody.wav"), slower = dir.file("slower.wav");
    MelodyPair() {
        testsupport::writeFile(reference, testsupport::wavFile(1, 2, 44100, 16, testsupport::pcm16(melodyFrames(0.4))));
        testsupport::writeFile(slower, testsupport::wavFile(1, 2, 44100, 16, testsupport::pcm16(melodyFrames(0.5))));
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

using apptest::setReference;

// A server aligning the slower melody to the other by one method, under the
// given tunables.
struct Aligner {
    testsupport::AudioTempDir temp;
    ServerProcess server;
    Aligner(const std::string &method, const MelodyPair &pair, const std::string &tunables)
        : server({"--tempDir", temp.path()}, {{"KS_TUNABLES", tunables}}) {
        server.write(request(1, R"({"request-type":"load-files","filenames":[")" + pair.reference + R"(",")" +
                                    pair.slower + R"("]})") +
                     setReference(2, method, pair.reference));
    }
};

// What a server shows once the idle work is complete after `awaited` came:
// each region's last drawing (its line without the request id, and its
// payload lines) and the last arrangement (without the request id).
struct Final {
    std::map<std::string, std::string> drawings;
    std::string arrangement;

    // Takes one response line (and the payload lines after it).
    void take(ServerProcess &server, const std::string &line) {
        const bool isArrangement = line.find(R"("response-type":"arrangement")") != std::string::npos;
        const bool isRegions = line.find(R"("response-type":"regions")") != std::string::npos;
        if (!isArrangement && !isRegions) return;  // most lines are progress lines
        static const std::regex requestId(R"("request-id":\d+,)");
        static const std::regex regionId(R"re("region-id":"([^"]*)")re");
        if (isArrangement) arrangement = std::regex_replace(line, requestId, "");
        std::smatch id;
        if (!isRegions || !std::regex_search(line, id, regionId)) return;
        // Every payload but "no-data" is one line after the response line.
        size_t payloads = 0;
        for (size_t at = line.find("\"data-size\""); at != std::string::npos; at = line.find("\"data-size\"", at + 1))
            ++payloads;
        for (size_t at = line.find("\"no-data\""); at != std::string::npos; at = line.find("\"no-data\"", at + 1))
            --payloads;
        std::string drawing = std::regex_replace(line, requestId, "");
        for (size_t i = 0; i < payloads; ++i) drawing += "\n" + server.readLine().value_or("(missing)");
        drawings[id[1]] = std::move(drawing);
    }
};

// Reads until the last progress line says complete after `awaited` came. A
// pass that completes the work writes its progress line first and may write
// more after it (the arrangement and redraws of an alignment just finished):
// with a `sync` request, that request is written then, and the reading ends
// at its answer, which comes after everything the pass wrote. (A server run
// with progressUpdateGap=0 starts every pass with a progress line.)
Final finalDrawings(ServerProcess &server, const std::string &awaited = R"("response-type":"load-result")",
                    const std::string &sync = "") {
    Final out;
    bool ready = false, complete = false, synced = false;
    while (auto line = server.readLine(120000)) {
        if (synced && *line == R"({"request-id":99,"response-type":"success"})") return out;
        out.take(server, *line);
        ready = ready || line->find(awaited) != std::string::npos;
        // The work of the load begins with its answer.
        if (line->find(R"("response-type":"load-result")") != std::string::npos) complete = false;
        if (line->find(R"("response-type":"progress")") != std::string::npos) complete = *line == completeProgress;
        if (!ready || !complete || synced) continue;
        if (sync.empty()) return out;
        server.write(sync);
        synced = true;
    }
    ADD_FAILURE() << "the idle work did not complete";
    return out;
}

// The final drawings of two servers are the same, each complete.
void expectSameDrawings(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b) {
    EXPECT_GE(a.size(), 2u);
    ASSERT_EQ(a.size(), b.size());
    for (const auto &[id, drawing] : a) {
        ASSERT_TRUE(b.count(id)) << id;
        EXPECT_TRUE(drawing.find(R"("complete":true)") != std::string::npos) << id;
        EXPECT_TRUE(drawing == b.at(id)) << id << " differs:\n"
                                         << drawing.substr(0, 400) << "\n"
                                         << b.at(id).substr(0, 400);
    }
}

const std::string tinyBudgets = "regionWorkTime=1,regionFirstRenderMode=1,regionReRenderMode=1,regionNormalRenderMode=1";
const std::string largeBudgets = "regionWorkTime=1000,regionFirstRenderMode=5000,regionReRenderMode=5000";
const std::string everyPassReported = ",progressUpdateGap=0";

// Every view of `modes` ends in the same panes under tiny and large budgets.
void expectSamePanes(std::initializer_list<const char *> modes) {
    TwoSeconds f;
    for (const char *mode : modes) {
        SCOPED_TRACE(mode);
        Viewer small(mode, f.path, tinyBudgets), big(mode, f.path, largeBudgets);
        expectSameDrawings(finalDrawings(small.server).drawings, finalDrawings(big.server).drawings);
        // The later server holds the earlier one's input open (inherited at
        // its start): it ends first.
        EXPECT_EQ(big.server.finish().exitStatus, 0);
        EXPECT_EQ(small.server.finish().exitStatus, 0);
    }
}

// Two suites, so that they run side by side.
TEST(SameBitsEndToEnd, TheViewsOfTheFileEndInTheSamePanesUnderTinyAndLargeIdleBudgets) {
    expectSamePanes({"waveform", "magnitude-spectrogram", "melodic-range-spectrogram", "stereogram"});
}

TEST(SameBitsAnalysisViewsEndToEnd, TheViewsOfTheAnalysisSourceEndInTheSamePanesUnderTinyAndLargeIdleBudgets) {
    expectSamePanes({"reassigning-spectrogram", "cq-spectrogram", "vectrogram", "pitch-track"});
}

// One pair aligned by each method in 1-ms idle steps and in 1-s ones: the
// same arrangement (hop times, hop maps, salient moments) and panes.
// A suite of its own, so that it runs beside the views.
TEST(SameBitsAlignmentEndToEnd, AnAlignmentEndsInTheSameHopMapUnderTinyAndLargeIdleBudgets) {
    MelodyPair pair;
    for (const char *method : {"timewarp", "timewarp-with-tuning"}) {
        SCOPED_TRACE(method);
        Aligner small(method, pair, tinyBudgets + everyPassReported), big(method, pair, largeBudgets + everyPassReported);
        const std::string again = setReference(99, method, pair.reference);
        const Final a = finalDrawings(small.server, R"("hopMap")", again),
                    b = finalDrawings(big.server, R"("hopMap")", again);
        EXPECT_NE(a.arrangement.find(R"("hopMap":["RTx+)"), std::string::npos) << a.arrangement.substr(0, 400);
        EXPECT_TRUE(a.arrangement == b.arrangement) << a.arrangement.substr(0, 400) << "\n"
                                                    << b.arrangement.substr(0, 400);
        expectSameDrawings(a.drawings, b.drawings);
        EXPECT_EQ(big.server.finish().exitStatus, 0);
        EXPECT_EQ(small.server.finish().exitStatus, 0);
    }
}

}  // namespace
