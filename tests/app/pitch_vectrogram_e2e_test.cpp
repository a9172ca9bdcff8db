// The pitch-track and vectrogram views end to end: a 3-s tone of twelve
// equal harmonics of 220 Hz with 1 s of silence around it, loaded in each
// mode through the server process and drawn by its idle passes.
#include "tests/app/ServerProcess.h"
#include "tests/render/svg_check.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <numbers>

namespace {

using apptest::ServerProcess;

constexpr int rate = 24000;

using apptest::completeProgress;
using apptest::request;

struct ToneFile {
    testsupport::AudioTempDir dir;
    testsupport::AudioTempDir temp;
    std::string path = dir.file("tone.wav");
    ToneFile() {
        std::vector<float> s(5 * rate, 0.0f);
        for (int n = rate; n < 4 * rate; ++n) {
            double v = 0.0;
            for (int h = 1; h <= 12; ++h) v += 0.05 * std::sin(2.0 * std::numbers::pi * 220.0 * h * n / rate);
            s[size_t(n)] = float(v);
        }
        testsupport::writeFile(path, testsupport::wavFile(1, 1, rate, 16, testsupport::pcm16(s)));
    }
};

// Shows the whole 5 s across the 800 units of the pane (2.5 s at the
// centre, 6.25 ms a unit), switches to the mode and loads the tone.
std::string viewToneIn(const std::string &mode, const std::string &path) {
    return request(1, R"({"request-type":"set-positions","positions":[{"centre":"RTd+4410000000",)"
                      R"("timePerUnit":"RTd+11025000"}]})") +
           request(2, R"({"request-type":"set-visual-mode","mode":")" + mode + R"("})") +
           request(3, R"({"request-type":"load-files","filenames":[")" + path + R"("]})");
}

// The drawings of each region, by region id, from the load until the idle
// work is complete: each "regions" line with its payload (none for a
// drawing of type "no-data", such as the time ruler's ticks).
struct Drawing {
    std::string line;
    std::string payload;
};
using Drawings = std::map<std::string, std::vector<Drawing>>;
using NextLine = std::function<std::optional<std::string>()>;
Drawings drawingsAfterLoad(const NextLine &next) {
    Drawings out;
    bool loaded = false;
    while (auto line = next()) {
        loaded = loaded || line->find(R"("response-type":"load-result")") != std::string::npos;
        if (loaded && *line == completeProgress) break;
        if (line->find(R"("response-type":"regions")") == std::string::npos) continue;
        // One region a response.
        const std::string marker = R"("region-id":")";
        const size_t at = line->find(marker) + marker.size();
        const std::string id = line->substr(at, line->find('"', at) - at);
        std::string payload;
        for (size_t n = apptest::payloadLines(*line); n > 0; --n) payload += next().value_or("");
        out[id].push_back({*line, payload});
    }
    return out;
}
Drawings drawingsAfterLoad(ServerProcess &server) {
    return drawingsAfterLoad([&] { return server.readLine(); });
}

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

double attribute(const std::string &element, const std::string &name) {
    const size_t at = element.find(" " + name + "=\"");
    return at == std::string::npos ? std::nan("") : std::strtod(element.c_str() + at + name.size() + 3, nullptr);
}

// A path of the drawing: its element text and its pen positions.
struct Path {
    std::string element;
    std::vector<std::pair<double, double>> points;
};

// The paths of an SVG text, their "d" data followed command by command
// (M, L, H, V, Z, absolute or relative, as the drawing writes them).
std::vector<Path> pathsOf(const std::string &svg) {
    std::vector<Path> out;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
        Path p;
        p.element = svg.substr(at, svg.find('>', at) - at);
        const size_t d = p.element.find(" d=\"");
        if (d == std::string::npos) continue;
        const char *c = p.element.c_str() + d + 4;
        double x = 0.0, y = 0.0;
        char command = 'M';
        while (*c && *c != '"') {
            if (std::isalpha(static_cast<unsigned char>(*c))) command = *c++;
            if (command == 'Z' || command == 'z') continue;
            char *end = nullptr;
            const double a = std::strtod(c, &end);
            if (end == c) {
                ++c;
                continue;
            }
            c = end;
            const bool relative = std::islower(static_cast<unsigned char>(command));
            const char k = char(std::toupper(static_cast<unsigned char>(command)));
            if (k == 'H') x = relative ? x + a : a;
            else if (k == 'V') y = relative ? y + a : a;
            else {
                const double b = std::strtod(c + 1, &end);  // after the ","
                c = end;
                x = relative ? x + a : a;
                y = relative ? y + b : b;
            }
            p.points.push_back({x, y});
        }
        out.push_back(std::move(p));
    }
    return out;
}

// The drawings of a region made before its analysis covered the pane are not
// complete; idle passes redraw it until one is. The last drawing.
Drawing finalDrawing(const std::vector<Drawing> &drawings) {
    EXPECT_FALSE(drawings.empty());
    if (drawings.empty()) return {};
    for (size_t i = 0; i + 1 < drawings.size(); ++i)
        EXPECT_TRUE(has(drawings[i].line, R"("complete":false)")) << drawings[i].line;
    EXPECT_TRUE(has(drawings.back().line, R"("complete":true)")) << drawings.back().line;
    return drawings.back();
}

double svgHeight(const std::string &svg) {
    const size_t at = svg.find("<svg ");
    return at == std::string::npos ? std::nan("") : attribute(svg.substr(at, svg.find('>', at) - at), "height");
}

// An idle pass may draw the time ruler's ticks, which have no payload line,
// just before a pane's last drawing: that drawing is read as a drawing, not
// taken for the ticks' payload.
TEST(PitchVectrogramEndToEnd, DrawingsWithoutPayloadAreFollowedByTheNextResponse) {
    const std::vector<std::string> lines{
        R"({"request-id":3,"response-type":"load-result"})",
        R"({"regions":[{"complete":false,"data-size":3,"data-type":"svg","region-id":"6/1/t"}],"response-type":"regions"})",
        "abc",
        R"({"regions":[{"complete":true,"data-size":0,"data-type":"no-data","region-id":"2/1/t"}],"response-type":"regions"})",
        R"({"regions":[{"complete":true,"data-size":4,"data-type":"svg","region-id":"6/1/t"}],"response-type":"regions"})",
        "abcd",
        completeProgress,
        R"({"regions":[{"complete":false,"data-size":1,"data-type":"svg","region-id":"6/1/t"}],"response-type":"regions"})",
        "z"};
    size_t at = 0;
    const Drawings drawings = drawingsAfterLoad([&]() -> std::optional<std::string> {
        if (at == lines.size()) return std::nullopt;
        return lines[at++];
    });
    ASSERT_EQ(drawings.size(), 2u);
    ASSERT_EQ(drawings.at("6/1/t").size(), 2u);
    EXPECT_EQ(drawings.at("6/1/t")[1].line, lines[4]);
    EXPECT_EQ(drawings.at("6/1/t")[1].payload, "abcd");
    EXPECT_EQ(drawings.at("2/1/t").size(), 1u);
    EXPECT_EQ(drawings.at("2/1/t")[0].payload, "");
    EXPECT_EQ(at, 7u);  // up to the complete progress line
}

TEST(PitchVectrogramEndToEnd, PitchTrackFollowsTheToneOverItsBackground) {
    ToneFile f;
    ServerProcess server({"--tempDir", f.temp.path()}, {{"LOGLEVEL", "info"}, {"LOGCATS", "pitchpeak"}});
    EXPECT_EQ(server.readLine(), completeProgress);  // the start-up pass
    server.write(viewToneIn("pitch-track", f.path));
    auto drawings = drawingsAfterLoad(server);
    // Region 4 is the salient overlay, 5 the background, 6 the track.
    const Drawing background = finalDrawing(drawings["5/1/tone-pitch-track"]);
    EXPECT_TRUE(has(background.line, R"("role":"background")")) << background.line;
    const Drawing track = finalDrawing(drawings["6/1/tone-pitch-track"]);
    EXPECT_TRUE(has(track.line, R"("role":"content")")) << track.line;
    ASSERT_TRUE(rendertest::wellFormedSvg(track.payload, "e2e_pitch_track"));

    // The line of the tone (a black stroke) at MIDI 57 on the 33..93 scale,
    // from about 1 s (x 160) to 4 s (x 640), steady from 1.1 s to 3.9 s;
    // nothing drawn over the silences (a frame's window reaches 43 ms, 7
    // units, beyond its centre).
    const double height = svgHeight(track.payload);
    ASSERT_GT(height, 0.0);
    double first = 1e9, last = -1e9;
    for (const Path &p : pathsOf(track.payload)) {
        for (const auto &[x, y] : p.points) {
            EXPECT_GT(x, 150.0);
            EXPECT_LT(x, 650.0);
        }
        if (!has(p.element, R"(stroke="black")")) continue;
        for (const auto &[x, y] : p.points) {
            // The frames whose window holds the onset or the end bend in.
            if (x > 176.0 && x < 624.0) {
                EXPECT_NEAR(y, 24.0 * height / 60.0, 0.2 * height / 60.0) << "x " << x;
            }
            first = std::min(first, x), last = std::max(last, x);
        }
    }
    EXPECT_LT(first, 170.0);
    EXPECT_GT(last, 630.0);

    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_TRUE(has(end.error, "PitchTrackRenderer.new: source rate 24000, peak stream rate 93.75, "
                               "pitch track stream rate 93.75"))
        << end.error.substr(0, 2000);
}

TEST(PitchVectrogramEndToEnd, VectrogramDrawsEachHarmonicAsATrailAcrossTheTone) {
    ToneFile f;
    ServerProcess server({"--tempDir", f.temp.path()}, {{"LOGLEVEL", "info"}, {"LOGCATS", "vectrogram"}});
    EXPECT_EQ(server.readLine(), completeProgress);
    server.write(viewToneIn("vectrogram", f.path));
    auto drawings = drawingsAfterLoad(server);
    const std::vector<Drawing> &content = drawings["5/1/tone-vectrogram"];
    // Drawn first with the load's request, before any analysis.
    ASSERT_GE(content.size(), 2u);
    EXPECT_TRUE(has(content.front().line, R"("complete":false)")) << content.front().line;
    EXPECT_TRUE(has(content.front().line, R"("request-id":3)")) << content.front().line;
    const Drawing last = finalDrawing(content);
    ASSERT_TRUE(rendertest::wellFormedSvg(last.payload, "e2e_vectrogram"));

    // Harmonics 4 to 12 (880 to 2640 Hz) each have a trail that spans the
    // tone, at its pitch on the pane's semitones 31..115 (positions are
    // drawn in tenths).
    const double height = svgHeight(last.payload);
    ASSERT_GT(height, 0.0);
    const std::vector<Path> paths = pathsOf(last.payload);
    for (int h = 4; h <= 12; ++h) {
        const double semitone = 69.0 + 12.0 * std::log2(220.0 * h / 440.0);
        const double y = (semitone - 31.0) / 84.0 * height, tolerance = 0.1 / 84.0 * height;
        const bool found = std::any_of(paths.begin(), paths.end(), [&](const Path &p) {
            // Mid-tone (x 400) the trail is steady: a line crosses there
            // once, a band's two edges lie on either side of its pitch.
            double from = 1e9, to = -1e9, sum = 0.0;
            int crossings = 0;
            for (size_t i = 0; i < p.points.size(); ++i) {
                const auto [x0, y0] = p.points[i];
                from = std::min(from, x0), to = std::max(to, x0);
                if (i == 0) continue;
                const auto [x1, y1] = p.points[i - 1];
                if (std::min(x0, x1) <= 400.0 && 400.0 < std::max(x0, x1))
                    sum += y1 + (y0 - y1) * (400.0 - x1) / (x0 - x1), ++crossings;
            }
            return crossings > 0 && from < 200.0 && to > 600.0 && std::abs(sum / crossings - y) <= tolerance + 0.05;
        });
        EXPECT_TRUE(found) << "harmonic " << h;
    }

    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    const size_t trails = end.error.find("Vectrogram.renderHarmonic: retrieved ");
    ASSERT_NE(trails, std::string::npos) << end.error.substr(0, 2000);
    EXPECT_TRUE(has(end.error.substr(trails, 200), " trails from ")) << end.error.substr(trails, 200);
}

}  // namespace
