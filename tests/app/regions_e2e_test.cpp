// The waveform view end to end: loads, overlay and mode changes through the
// server process, and idle redraws of a long file.
#include "tests/app/ServerProcess.h"
#include "tests/render/svg_check.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using apptest::ServerProcess;

using apptest::request;

std::string loadFiles(int id, const std::string &path) {
    return request(id, R"({"request-type":"load-files","filenames":[")" + path + R"("]})");
}

using apptest::completeProgress;

// The output lines up to and including the next complete progress report
// (payload lines included).
std::vector<std::string> linesUntilComplete(ServerProcess &server) {
    std::vector<std::string> out;
    while (auto line = server.readLine()) {
        out.push_back(*line);
        if (*line == completeProgress) break;
    }
    return out;
}

std::string field(const std::string &line, const std::string &key) {
    const std::string marker = "\"" + key + "\":\"";
    const size_t at = line.find(marker);
    if (at == std::string::npos) return "";
    const size_t from = at + marker.size();
    return line.substr(from, line.find('"', from) - from);
}

// The region ids of the "regions" lines, in order.
std::vector<std::string> renderedRegions(const std::vector<std::string> &lines) {
    std::vector<std::string> ids;
    for (const std::string &l : lines)
        if (l.find(R"("response-type":"regions")") != std::string::npos) ids.push_back(field(l, "region-id"));
    return ids;
}

// The same for the lines answering request `id` (the refreshes), leaving out
// the idle passes' redraws, whose number depends on how busy the machine is.
std::vector<std::string> renderedForRequest(const std::vector<std::string> &lines, int id) {
    std::vector<std::string> answers;
    const std::string marker = R"("request-id":)" + std::to_string(id) + ",";
    for (const std::string &l : lines)
        if (l.find(marker) != std::string::npos) answers.push_back(l);
    return renderedRegions(answers);
}

// Whether `drawn` is a non-empty prefix of `first` followed by a non-empty
// prefix of `second`.
bool isTwoPrefixes(const std::vector<std::string> &drawn, const std::vector<std::string> &first,
                   const std::vector<std::string> &second) {
    for (size_t k = 1; k <= first.size() && k < drawn.size(); ++k) {
        const size_t rest = drawn.size() - k;
        if (rest <= second.size() && std::equal(first.begin(), first.begin() + long(k), drawn.begin()) &&
            std::equal(second.begin(), second.begin() + long(rest), drawn.begin() + long(k)))
            return true;
    }
    return false;
}

size_t lastIndexOf(const std::vector<std::string> &lines, const std::string &needle) {
    for (size_t i = lines.size(); i-- > 0;)
        if (lines[i].find(needle) != std::string::npos) return i;
    return lines.size();
}

std::vector<std::string> withType(const std::vector<std::string> &lines, const std::string &type) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.find(R"("response-type":")" + type + "\"") != std::string::npos) out.push_back(l);
    return out;
}

size_t indexOf(const std::vector<std::string> &lines, const std::string &needle) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) return i;
    return lines.size();
}

struct Files {
    testsupport::AudioTempDir dir;
    testsupport::AudioTempDir temp;
    std::string a = dir.file("a.wav");
    std::string b = dir.file("b.wav");
    Files() {
        for (const std::string &f : {a, b})
            testsupport::writeFile(f, testsupport::wavFile(1, 1, 44100, 16,
                                                           testsupport::pcm16(testsupport::sineFrames(1, 44100, 44100, 440))));
    }
};

// Each test builds its own Files, so every server process starts with fresh inputs and a fresh
// temporary directory.
TEST(RegionsEndToEnd, LoadingAFileArrangesAndDrawsItsRegions) {
    Files f;
    ServerProcess server({"--tempDir", f.temp.path()});
    // The server reports one complete progress line before any request arrives, so the load's
    // output can be read from a clean start.
    EXPECT_EQ(server.readLine(), completeProgress);  // the start-up pass
    server.write(loadFiles(1, f.a));
    const std::vector<std::string> lines = linesUntilComplete(server);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[0].find(R"("recording-id":"1/a")"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], R"({"activity":"Loading","complete":false,"request-id":1,"response-type":"progress"})");
    // The first arrangement comes before the waveform regions exist, so this pane lists only the
    // rulers and the metadata.
    EXPECT_EQ(lines[2], R"({"alignments":[null],"extent":"RTx+0000000069248100","panes":[{"proportion":1,)"
                        R"("recording-id":"1/a","region-ids":["3/1/a-time-ruler-labels","2/1/a-time-ruler-ticks",)"
                        R"("1/1/a-metadata"]}],"request-id":1,"response-type":"arrangement"})");
    const std::vector<std::string> arrangements = withType(lines, "arrangement");
    // The second arrangement adds the waveform regions, which come first in the pane's region
    // list.
    ASSERT_EQ(arrangements.size(), 2u);
    EXPECT_NE(arrangements[1].find(R"("region-ids":["5/1/a-waveform","3/1/a-time-ruler-labels")"), std::string::npos)
        << arrangements[1];
    // Each of the answer's two refreshes draws its regions in order until its
    // drawing time has passed, one at least; the idle passes draw the rest.
    const std::vector<std::string> first{"3/1/a-time-ruler-labels", "2/1/a-time-ruler-ticks", "1/1/a-metadata"};
    const std::vector<std::string> second{"3/1/a-time-ruler-labels", "5/1/a-waveform", "4/1/a-waveform-salient",
                                          "2/1/a-time-ruler-ticks", "1/1/a-metadata"};
    // Only lines tagged with request 1 are compared; the idle redraws are left out so the order
    // check does not depend on timing.
    const std::vector<std::string> answered = renderedForRequest(lines, 1);
    EXPECT_TRUE(isTwoPrefixes(answered, first, second)) << testing::PrintToString(answered);
    const std::vector<std::string> drawn = renderedRegions(lines);
    for (const std::string &id : second) EXPECT_NE(std::find(drawn.begin(), drawn.end(), id), drawn.end()) << id;
    // The closing quote in the needle keeps "5/1/a-waveform-salient" from matching, so this is the
    // main waveform's first line.
    EXPECT_LT(indexOf(lines, "1/1/a-metadata"), indexOf(lines, R"("5/1/a-waveform")"));
    // The ticks' drawing, in the answer or in an idle pass after it.
    const std::string ticks = R"({"regions":[{"centre":"RTx+0000000000000000","complete":true,"data-size":0,)"
                              R"("data-type":"no-data","disposition":"flexible","region-id":"2/1/a-time-ruler-ticks",)"
                              R"("role":"scale","timePerUnit":"RTx+000000000A83A680"}],)";
    // rfind(ticks, 0) == 0 tests that a line starts with the ticks' fixed header, whatever regions
    // or fields follow it.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(ticks, 0) == 0; }),
              lines.end());
    // A 1-s file's towers are built within the first render's budget; on a
    // busy machine the render may run out first, and idle passes then redraw
    // it until it is complete: its last drawing is complete.
    const size_t wave = lastIndexOf(lines, R"("region-id":"5/1/a-waveform")");
    // The SVG payload is the line right after the waveform's "regions" line, so that line must
    // exist before it is read at wave + 1.
    ASSERT_LT(wave + 1, lines.size());
    EXPECT_NE(lines[wave].find(R"("complete":true)"), std::string::npos) << lines[wave];
    EXPECT_NE(lines[wave].find(R"("data-type":"svg")"), std::string::npos) << lines[wave];
    EXPECT_NE(lines[wave].find(R"("role":"content")"), std::string::npos) << lines[wave];
    EXPECT_NE(lines[wave + 1].find("<svg"), std::string::npos) << lines[wave + 1];
    EXPECT_EQ(lines.back(), completeProgress);
    EXPECT_EQ(server.finish().exitStatus, 0);
}

// Starts no differently from the first test, but does not read the start-up line separately.
TEST(RegionsEndToEnd, ASecondLoadAddsRegionsForTheNewRecordingOnly) {
    Files f;
    ServerProcess server({"--tempDir", f.temp.path()});
    server.write(loadFiles(1, f.a));
    // This first read returns only the start-up pass's complete line; the next one reads through
    // the load of a.
    linesUntilComplete(server);
    linesUntilComplete(server);
    server.write(loadFiles(2, f.b));
    const std::vector<std::string> lines = linesUntilComplete(server);
    const std::vector<std::string> arrangements = withType(lines, "arrangement");
    // One arrangement again comes before b's waveform exists and one after it, now splitting the
    // height 0.5 and 0.5.
    ASSERT_EQ(arrangements.size(), 2u);
    EXPECT_NE(arrangements[1].find(
                  R"({"proportion":0.5,"recording-id":"1/a","region-ids":["5/1/a-waveform","3/1/a-time-ruler-labels",)"
                  R"("2/1/a-time-ruler-ticks","1/1/a-metadata"]},{"proportion":0.5,"recording-id":"2/b","region-ids":)"
                  R"(["10/2/b-waveform","8/2/b-time-ruler-labels","7/2/b-time-ruler-ticks","6/2/b-metadata"]})"),
              std::string::npos)
        << arrangements[1];
    // The new regions are b's; the dirty refreshes draw a's again too.
    const std::vector<std::string> rendered = renderedRegions(lines);
    EXPECT_NE(std::find(rendered.begin(), rendered.end(), "10/2/b-waveform"), rendered.end());
    // std::stoi reads only the leading number of an id, for example 5 from "5/1/a-waveform"; a's
    // regions are numbered 1 to 5, so any other id must belong to b.
    for (const std::string &id : rendered)
        EXPECT_TRUE(id.find("/2/b-") != std::string::npos || std::stoi(id) <= 5) << id;
    EXPECT_EQ(server.finish().exitStatus, 0);
}

TEST(RegionsEndToEnd, OverlayAndModeChanges) {
    Files f;
    ServerProcess server({"--tempDir", f.temp.path()}, {{"LOGLEVEL", "info"}, {"LOGCATS", "app"}});
    // Both loads are sent in one write. The loop below skips every line, the start-up pass
    // included, until b's waveform is drawn, and then drains to the next complete report.
    server.write(loadFiles(1, f.a) + loadFiles(2, f.b));
    while (auto line = server.readLine())
        if (line->find(R"("region-id":"10/2/b-waveform")") != std::string::npos) break;
    linesUntilComplete(server);

    server.write(request(3, R"({"request-type":"set-overlay-level","level":"overlay-both"})"));
    const std::vector<std::string> overlay = linesUntilComplete(server);
    std::vector<std::string> types;
    for (const std::string &l : overlay)
        if (l.rfind("{", 0) == 0 && l != completeProgress) types.push_back(field(l, "response-type"));
    for (const std::string &t : types) EXPECT_EQ(t, "regions");
    const size_t labels = indexOf(overlay, R"("region-id":"3/1/a-time-ruler-labels")");
    ASSERT_LT(labels, overlay.size());
    EXPECT_NE(overlay[labels].find(R"("major-interval":"RTx+000000041B6D0A00")"), std::string::npos)
        << overlay[labels];
    EXPECT_NE(overlay[labels].find(R"("minor-interval":"RTx+00000000D2490200")"), std::string::npos);
    EXPECT_NE(overlay[labels].find(R"("data-type":"svg")"), std::string::npos);

    server.write(request(4, R"({"request-type":"set-visual-mode","mode":"stereogram"})"));
    // The answer to the switch to stereogram is drained unread; only the log lines checked after
    // finish show what it did.
    linesUntilComplete(server);
    server.write(request(5, R"({"request-type":"set-visual-mode","mode":"waveform"})"));
    const std::vector<std::string> back = linesUntilComplete(server);
    const std::vector<std::string> rendered = renderedRegions(back);
    EXPECT_NE(std::find(rendered.begin(), rendered.end(), "5/1/a-waveform"), rendered.end());
    EXPECT_NE(std::find(rendered.begin(), rendered.end(), "10/2/b-waveform"), rendered.end());
    for (const std::string &id : rendered) EXPECT_EQ(id.find("stereogram"), std::string::npos) << id;

    ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    const std::string need = "Need to create regions for 2 of 2 recordings for mode stereogram";
    size_t count = 0;
    // The search restarts one character past each match, so every occurrence of the message in the
    // log is counted.
    for (size_t at = end.error.find(need); at != std::string::npos; at = end.error.find(need, at + 1)) ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_NE(end.error.find("Visual mode changing from stereogram to waveform"), std::string::npos);
    // Only the two loads asked for waveform regions; the return made none.
    const std::string waveformNeed = "recordings for mode waveform";
    count = 0;
    for (size_t at = end.error.find(waveformNeed); at != std::string::npos; at = end.error.find(waveformNeed, at + 1))
        ++count;
    // One "need" message for each of the two loads; switching back to waveform reused the existing
    // regions, so the count stays at 2.
    EXPECT_EQ(count, 2u);
}

// A long file is drawn in part at first; idle passes redraw it until it is
// complete, and only then is its uncertain duration found.
TEST(RegionsEndToEnd, ALongFileIsRedrawnByIdlePassesUntilComplete) {
    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::string mp3 = files.file("long.mp3");
    // ffmpeg writes an 1800-s, 440-Hz mono sine at 22050 Hz as a 16 kbit/s MP3. At the zoom set
    // below, the first drawing cannot cover the whole pane at once.
    ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1800:sample_rate=22050",
                                        "-ac", "1", "-b:a", "16k", mp3}));
    ServerProcess server({"--tempDir", temp.path()}, {{"LOGLEVEL", "info"}, {"LOGCATS", "idle"}});
    EXPECT_EQ(server.readLine(), completeProgress);
    // In ticks of 1764000000 a second, the centre is 900 s, the middle of the file, and a unit is
    // 3969000000 / 1764000000 = 2.25 s. The positions are sent before the load, so they apply to
    // it.
    server.write(request(1, R"({"request-type":"set-positions","positions":[{"centre":"RTd+1587600000000",)"
                            R"("timePerUnit":"RTd+3969000000"}]})") +
                 loadFiles(2, mp3));
    std::vector<std::string> lines = linesUntilComplete(server);
    const std::string waveform = R"("region-id":"5/1/long-waveform")";
    std::vector<std::string> drawn;
    for (const std::string &l : lines)
        if (l.find(waveform) != std::string::npos) drawn.push_back(l);
    // There must be a partial first drawing and at least one idle redraw after it.
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_NE(drawn.front().find(R"("complete":false)"), std::string::npos) << drawn.front();
    EXPECT_NE(drawn.front().find(R"("request-id":2)"), std::string::npos);
    // The redraws come from idle passes, without request id, the last one complete.
    for (size_t i = 1; i < drawn.size(); ++i) EXPECT_EQ(drawn[i].find("request-id"), std::string::npos) << drawn[i];
    EXPECT_NE(drawn.back().find(R"("complete":true)"), std::string::npos) << drawn.back();
    EXPECT_EQ(lines.back(), completeProgress);

    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    // These log lines appear because the server runs with LOGCATS "idle" at info level.
    const size_t redrawing = end.error.find("idleHandler: redrawing 1 regions");
    const size_t found = end.error.find("performUncertainDurationFills: recording 1 has");
    EXPECT_NE(redrawing, std::string::npos);
    ASSERT_NE(found, std::string::npos) << end.error.substr(0, 4000);
    // The last redraw is logged before the duration fill, which shows the duration is found only
    // after redrawing has ended.
    EXPECT_LT(end.error.rfind("idleHandler: redrawing 1 regions"), found);
}

}  // namespace

namespace {

// Every accepted zoom draws the waveform: from one tick a unit (the samples,
// upsampled by 8) to one day a unit (the towers), the pane is an SVG with a
// path, complete, never the no-data pane; no drawing fails.
TEST(RegionsEndToEnd, TheWaveformDrawsAtEveryZoom) {
    Files f;
    // The log level is "error", so any "ERROR" text in the server's error output means a drawing
    // failed.
    ServerProcess server({"--tempDir", f.temp.path()}, {{"LOGLEVEL", "error"}});
    EXPECT_EQ(server.readLine(), completeProgress);
    server.write(loadFiles(1, f.a));
    linesUntilComplete(server);
    // Positions are counted in ticks of 1764000000 a second; the centre of 882000000 ticks below
    // is 0.5 s, the middle of the 1-s file.
    const int64_t ticksPerSecond = 1764000000;
    const int64_t zooms[] = {1,     7,      100,   1499,           1500,           20000,
                             39999, 40000,  441000, ticksPerSecond, 3600 * ticksPerSecond,
                             86400 * ticksPerSecond};
    // Each zoom is sent with a new request id, so each answer can be told apart from the ones
    // before it.
    int id = 2;
    for (const int64_t timePerUnit : zooms) {
        SCOPED_TRACE(timePerUnit);
        server.write(request(id, R"({"request-type":"set-positions","positions":[{"centre":"RTd+882000000",)"
                                 R"("timePerUnit":"RTd+)" + std::to_string(timePerUnit) + R"("}]})"));
        // The trailing comma stops id 2 from also matching ids such as 20 or 21.
        const std::string marker = R"("request-id":)" + std::to_string(id) + ",";
        std::optional<std::string> pane, svg;
        // Idle redraws and lines for other requests are skipped. An error answer to this request
        // fails the test but does not stop the reading.
        while (auto line = server.readLine()) {
            if (line->find(marker) == std::string::npos) continue;
            if (line->find(R"("response-type":"error")") != std::string::npos) ADD_FAILURE() << *line;
            if (line->find(R"("region-id":"5/1/a-waveform")") == std::string::npos) continue;
            pane = line;
            // The SVG payload is the line right after the waveform's "regions" line.
            svg = server.readLine();
            break;
        }
        // If the output ends before the waveform is drawn, pane stays empty and this zoom's checks
        // stop here.
        ASSERT_TRUE(pane && svg);
        EXPECT_NE(pane->find(R"("data-type":"svg")"), std::string::npos) << *pane;
        EXPECT_NE(pane->find(R"("complete":true)"), std::string::npos) << *pane;
        EXPECT_NE(svg->find("<path "), std::string::npos) << svg->substr(0, 400);
        EXPECT_TRUE(rendertest::wellFormedSvg(*svg, "waveform_e2e_" + std::to_string(timePerUnit)));
        ++id;
    }
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_EQ(end.error.find("ERROR"), std::string::npos) << end.error.substr(0, 2000);
}

}  // namespace
