// Alignment, tuning and salient moments through the server process, on
// generated 24 kHz melodies (30 tones 400 ms apart, MIDI 48-83, partials 1-4,
// a second of silence around) aligned by the idle passes once a reference is
// set. Each test is one server session.
#include "protocol/Json.h"
#include "protocol/RealTimeText.h"
#include "tests/analysis/Signals.h"
#include "tests/app/ServerProcess.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

using apptest::ServerProcess;
using apptest::loadFiles;
using apptest::request;
using protocol::Json;

// onsets() adds this to every tone time, so it must match the silence the generated melody puts
// before its first tone.
constexpr double silence = 1.0;  // seconds before the first tone

using apptest::setReference;

// The pitches of the melody: 30 tones of the C major scale over three
// octaves from MIDI 48 (a pitch-class histogram that only its own rotation
// matches, unlike a walk through every semitone).
std::vector<int> pitches(int transpose = 0) {
    // The octave step (i*5)%3 cycles 0, 2, 1 and the scale index (i*3)%7 cycles 0, 3, 6, 2, 5, 1,
    // 4. So i = 1 gives 48 + 24 + 5 = 77 and i = 2 gives 48 + 12 + 11 = 71, and every pitch lies
    // in 48 to 83 before transposing.
    const int scale[] = {0, 2, 4, 5, 7, 9, 11};
    std::vector<int> p;
    for (int i = 0; i < 30; ++i) p.push_back(48 + 12 * ((i * 5) % 3) + scale[(i * 3) % 7] + transpose);
    return p;
}

// Tone i starts at silence + i * noteSeconds. At 0.4 s per tone, the fourth tone (i = 3) starts at
// 2.2 s. The count follows pitches(), which gives 30.
std::vector<double> onsets(double noteSeconds) {
    std::vector<double> t;
    for (size_t i = 0; i < pitches().size(); ++i) t.push_back(silence + double(i) * noteSeconds);
    return t;
}

std::vector<float> floats(const std::vector<double> &samples) {
    return std::vector<float>(samples.begin(), samples.end());
}

// a4 retunes every tone and transpose shifts it by semitones, while the onset times depend only on
// noteSeconds. Samples are narrowed to float and converted to 16-bit PCM at 24000 per second.
void writeMelody(const std::string &path, double noteSeconds = 0.4, double a4 = 440.0, int transpose = 0) {
    const auto samples = analysistest::melody(pitches(transpose), noteSeconds, a4);
    testsupport::writeFile(path, testsupport::wavFile(1, 1, 24000, 16, testsupport::pcm16(floats(samples))));
}

// A linear search by name that gives nullptr for a non-object or a missing member. Callers that
// dereference the result count on the server having sent that member.
const Json *member(const Json &object, std::string_view name) {
    if (!object.isObject()) return nullptr;
    for (const auto &m : object.asObject())
        if (m.name == name) return &m.value;
    return nullptr;
}

// Times arrive as strings in the real-time text form. The parse result is dereferenced directly.
double seconds(const Json &time) { return protocol::realTimeFromJsonText(time.asString())->toSeconds(); }

struct Alignment {
    std::string hopTime;          // as sent
    double hopSeconds = 0.0;
    std::vector<double> hopMap;   // reference seconds for each hop of the aligned recording
};

// What the server has said so far: the latest arrangement's alignments (by
// the recording's name) and salient moments, the estimated tunings in
// order, and every SVG payload.
struct Heard {
    // Keyed by the part of the recording id after its first '/'. nullopt stands for a recording
    // whose alignment entry was null.
    std::map<std::string, std::optional<Alignment>> alignments;
    std::vector<std::pair<double, double>> salient;  // time, salience
    // Set by the first arrangement that carries salient moments and never reset, so a later settle
    // does not wait for them again.
    bool haveSalient = false;
    std::vector<double> tunings;
    std::vector<std::string> svgs;

    // Pairs panes with alignments by index, up to the shorter list. Each arrangement replaces the
    // whole alignment map, but it replaces the salient moments only when it carries them.
    void arrangement(const Json &a) {
        const JsonArrayView panes{member(a, "panes")}, aligned{member(a, "alignments")};
        alignments.clear();
        for (size_t i = 0; i < panes.size() && i < aligned.size(); ++i) {
            std::string id = member(panes[i], "recording-id")->asString();
            // With no '/', find gives npos, and npos + 1 wraps to 0, which keeps the whole id.
            id = id.substr(id.find('/') + 1);
            alignments[id] = alignment(aligned[i]);
        }
        if (const Json *moments = member(a, "salient-moments")) {
            haveSalient = true;
            salient.clear();
            for (const Json &m : moments->asArray())
                salient.emplace_back(seconds(*member(m, "time")), member(m, "salience")->asNumber());
        }
    }

    // A missing or non-array member reads as empty, so an arrangement without panes yields no
    // alignments.
    struct JsonArrayView {
        const Json *array;
        size_t size() const { return array && array->isArray() ? array->asArray().size() : 0; }
        const Json &operator[](size_t i) const { return array->asArray()[i]; }
    };

    static std::optional<Alignment> alignment(const Json &entry) {
        // A null entry gives nullopt, which allAligned accepts only for the reference.
        if (entry.isNull()) return std::nullopt;
        Alignment a;
        a.hopTime = member(entry, "hopTime")->asString();
        a.hopSeconds = seconds(*member(entry, "hopTime"));
        for (const Json &t : member(entry, "hopMap")->asArray()) a.hopMap.push_back(seconds(t));
        return a;
    }

    // One line of output. SVG payloads (never containing a line break of
    // their own) may run into the response line after them.
    void line(std::string text) {
        // Peels each leading SVG off up to and including its 6-character closing tag, so
        // "<svg>…</svg>{…}" leaves only the JSON. An SVG without a closing tag stops the loop and
        // then fails to parse below.
        while (text.rfind("<svg", 0) == 0 || text.rfind("<?xml", 0) == 0) {
            const size_t end = text.find("</svg>");
            if (end == std::string::npos) break;
            svgs.push_back(text.substr(0, end + 6));
            text.erase(0, end + 6);
        }
        const auto parsed = Json::parse(text);
        // Lines that are not JSON on their own are ignored.
        if (!parsed.ok()) return;
        const Json *type = member(parsed.value(), "response-type");
        if (!type) return;
        if (type->asString() == "arrangement") arrangement(parsed.value());
        if (type->asString() == "estimated-reference-tuning-frequency")
            tunings.push_back(member(parsed.value(), "frequency")->asNumber());
    }

    // An empty map, meaning no arrangement yet or one cleared by settle, never counts as aligned.
    // The entry named referenceName may lack an alignment.
    bool allAligned() const {
        return !alignments.empty() && std::all_of(alignments.begin(), alignments.end(), [&](const auto &a) {
                   return a.first == referenceName || a.second.has_value();
               });
    }

    // The reference file's base name without its extension, in the same form as the keys of
    // alignments.
    std::string referenceName;
};

// Sets the reference and reads until every recording but the reference is
// aligned, the salient moments are in and `tunings` estimates have come in
// all; then, so that the regions redrawn with the last arrangement are read
// too, until the answer to a request sent after it (the same reference
// again: nothing to do).
bool settle(ServerProcess &server, Heard &heard, const std::string &method, const std::string &reference,
            size_t tunings) {
    // For example, /tmp/x/ref.wav gives ref.
    const std::string name = reference.substr(reference.rfind('/') + 1);
    heard.referenceName = name.substr(0, name.rfind('.'));
    // Cleared so that alignments left over from the previous reference cannot satisfy allAligned.
    heard.alignments.clear();
    server.write(setReference(2, method, reference));
    bool synced = false;
    while (auto line = server.readLine(60000)) {
        // The success of request 99 ends the wait only once it has been sent. Every line before it
        // is still fed to heard, so that late SVGs are collected.
        if (synced && *line == R"({"request-id":99,"response-type":"success"})") return true;
        heard.line(*line);
        // heard.tunings counts every estimate of the session, so a second settle asks for 2.
        if (!synced && heard.allAligned() && heard.haveSalient && heard.tunings.size() >= tunings) {
            // The same reference again, sent under a new id so that its answer marks the end of
            // the output that went before.
            server.write(setReference(99, method, reference));
            synced = true;
        }
    }
    // Output ended, or a single line took more than 60 s.
    return false;
}

// Takes the upper middle for even sizes, so {1,2,3,4} gives 3. An empty vector gives infinity, so
// any bound on it fails.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? std::numeric_limits<double>::infinity() : v[v.size() / 2];
}

// |hop map at each aligned onset - the reference's onset|, in seconds.
std::vector<double> onsetErrors(const Alignment &a, const std::vector<double> &aligned,
                                const std::vector<double> &reference) {
    std::vector<double> errors;
    for (size_t i = 0; i < aligned.size(); ++i) {
        // The aligned onset divided by the hop length, rounded to the nearest whole number, gives
        // its hop index: onset 1.5 s with 0.02 s hops is hop 75. An onset beyond the map counts as
        // an infinite error.
        const auto y = static_cast<size_t>(std::lround(aligned[i] / a.hopSeconds));
        errors.push_back(y < a.hopMap.size() ? std::abs(a.hopMap[y] - reference[i])
                                             : std::numeric_limits<double>::infinity());
    }
    return errors;
}

std::vector<double> distancesFromIdentity(const Alignment &a) {
    std::vector<double> d;
    // How far each hop's mapped reference time lies from that hop's own time, that is, from a map
    // that changes nothing.
    for (size_t y = 0; y < a.hopMap.size(); ++y) d.push_back(std::abs(a.hopMap[y] - double(y) * a.hopSeconds));
    return d;
}

// Both texts must appear in the same SVG.
bool anySvgWith(const Heard &heard, const std::string &a, const std::string &b) {
    return std::any_of(heard.svgs.begin(), heard.svgs.end(), [&](const std::string &svg) {
        return svg.find(a) != std::string::npos && svg.find(b) != std::string::npos;
    });
}

// Turns on info logs for two categories, whose standard-error lines the tests search after finish.
const std::map<std::string, std::optional<std::string>> alignLogs = {{"LOGLEVEL", "info"},
                                                                      {"LOGCATS", "align,tuning-difference"}};

TEST(ServerAlignment, TimewarpAlignsCopiesAndSlowerVersionsAndReportsTuningAndSalientMoments) {
    testsupport::AudioTempDir files, temp;
    const std::string ref = files.file("ref.wav"), copy = files.file("copy.wav"), slow = files.file("slow.wav"),
                      low = files.file("low.wav");
    // Four recordings: the reference, a byte-for-byte copy, the melody at 0.5 s per tone, and one
    // tuned to A = 432 Hz.
    writeMelody(ref);
    testsupport::writeFile(copy, testsupport::readFile(ref));
    writeMelody(slow, 0.5);
    writeMelody(low, 0.4, 432.0);

    ServerProcess server({"--tempDir", temp.path()}, alignLogs);
    server.write(loadFiles(1, {ref, copy, slow, low}));
    Heard heard;
    ASSERT_TRUE(settle(server, heard, "timewarp", ref, 1));

    // at throws if copy has no entry, and the dereference relies on settle having seen it aligned.
    const Alignment &same = *heard.alignments.at("copy");
    EXPECT_EQ(same.hopTime, "RTx+00000000021A5480");
    ASSERT_GT(same.hopMap.size(), 600u);
    // An identical copy maps hop y to y * 0.02 s, to within rounding.
    for (size_t y = 0; y < same.hopMap.size(); ++y) ASSERT_NEAR(same.hopMap[y], double(y) * 0.02, 1e-9) << y;
    EXPECT_TRUE(anySvgWith(heard, "copy.wav", ">Alignment match: Perfect (100%)<"));

    // The tone of slow at 1 + i*0.5 s should map to 1 + i*0.4 s. The median error is allowed a
    // little more than one 0.02 s hop, and the worst case 0.1 s.
    const auto errors = onsetErrors(*heard.alignments.at("slow"), onsets(0.5), onsets(0.4));
    EXPECT_LE(median(errors), 0.025);
    EXPECT_LE(*std::max_element(errors.begin(), errors.end()), 0.1);

    // Each reference onset needs a salient moment within 50 ms whose salience is at least 0.035.
    for (double onset : onsets(0.4))
        EXPECT_TRUE(std::any_of(heard.salient.begin(), heard.salient.end(), [&](const auto &m) {
            return std::abs(m.first - onset) <= 0.05 && m.second >= 0.035;
        })) << "no salient moment at " << onset;

    ASSERT_EQ(heard.tunings.size(), 1u);
    EXPECT_NEAR(heard.tunings[0], 440.0, 1.0);

    // The reference moves to the recording tuned at A = 432 Hz.
    ASSERT_TRUE(settle(server, heard, "timewarp", low, 2));
    // This settle waited for a second estimate, so index 1 belongs to the new reference.
    EXPECT_NEAR(heard.tunings[1], 432.0, 1.0);

    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    // Lines from the align category that alignLogs turned on.
    EXPECT_NE(end.error.find("searchWidthHops = 2000"), std::string::npos);
    EXPECT_NE(end.error.find(" hops = 0 (average 0 / hop)\n"), std::string::npos);
}

TEST(ServerAlignment, TimewarpWithTuningFindsTheTuningDifferenceOfEachRecording) {
    testsupport::AudioTempDir files, temp;
    const std::string ref = files.file("ref.wav"), copy = files.file("copy.wav"), sharp = files.file("sharp.wav"),
                      lower = files.file("lower.wav");
    writeMelody(ref);
    testsupport::writeFile(copy, testsupport::readFile(ref));
    // The ratio 2^(0.5/12) raises A by half a semitone, the +50 cents that the SVG for sharp is
    // expected to show.
    writeMelody(sharp, 0.4, 440.0 * std::pow(2.0, 0.5 / 12.0));
    // The same A, but every tone three semitones lower.
    writeMelody(lower, 0.4, 440.0, -3);

    ServerProcess server({"--tempDir", temp.path()}, alignLogs);
    server.write(loadFiles(1, {ref, copy, sharp, lower}));
    Heard heard;
    ASSERT_TRUE(settle(server, heard, "timewarp-with-tuning", ref, 1));

    const Alignment &same = *heard.alignments.at("copy");
    EXPECT_EQ(same.hopTime, "RTx+00000000008F8E00");
    // The hop length is taken from the response here rather than fixed at 0.02 s.
    for (size_t y = 0; y < same.hopMap.size(); ++y) ASSERT_NEAR(same.hopMap[y], double(y) * same.hopSeconds, 1e-9);
    EXPECT_TRUE(anySvgWith(heard, "copy.wav", ">Alignment match: Perfect (100%)<"));
    EXPECT_TRUE(anySvgWith(heard, "sharp.wav", " at +50c<"));
    // lower keeps the reference's timing, so its map should stay near the identity despite the
    // transposition.
    EXPECT_LE(median(distancesFromIdentity(*heard.alignments.at("lower"))), 0.025);
    EXPECT_LE(median(onsetErrors(*heard.alignments.at("sharp"), onsets(0.4), onsets(0.4))), 0.025);

    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_NE(end.error.find("searchWidthHops = 7500"), std::string::npos);
    EXPECT_NE(end.error.find("Best rotation = 0 with similarity = 1\n"), std::string::npos);
    EXPECT_NE(end.error.find("Best rotation = 5 with similarity = "), std::string::npos);
    EXPECT_NE(end.error.find("Best rotation = -30 with similarity = "), std::string::npos);
}

TEST(ServerAlignment, TimewarpWithTuningAlignsNotesAQuarterLonger) {
    testsupport::AudioTempDir files, temp;
    const std::string ref = files.file("ref.wav"), slow = files.file("slow.wav");
    writeMelody(ref);
    writeMelody(slow, 0.5);

    // No env is given, so the constructor's removal of LOGLEVEL, LOGCATS and LOGFILE leaves the
    // logs off.
    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, {ref, slow}));
    Heard heard;
    ASSERT_TRUE(settle(server, heard, "timewarp-with-tuning", ref, 1));
    const auto errors = onsetErrors(*heard.alignments.at("slow"), onsets(0.5), onsets(0.4));
    EXPECT_LE(median(errors), 0.025);
    EXPECT_LE(*std::max_element(errors.begin(), errors.end()), 0.1);
    EXPECT_EQ(server.finish().exitStatus, 0);
}

TEST(ServerAlignment, EveryAnalysisCompletesOverAFloatReferenceWithNaNAndInfinities) {
    testsupport::AudioTempDir files, temp;
    std::vector<double> samples = analysistest::melody({60, 64, 67, 72, 69, 65});
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Every 9973rd sample from index 100 on is replaced, alternating by the parity of i / 9973: i
    // = 100 gives -inf and i = 10073 gives NaN.
    for (size_t i = 100; i < samples.size(); i += 9973) samples[i] = (i / 9973) % 2 ? nan : -inf;
    const std::string ref = files.file("ref.wav"), other = files.file("other.wav");
    // Float samples carry NaN and infinities into the file, which 16-bit PCM could not represent.
    testsupport::writeFile(ref, testsupport::wavFile(3, 1, 24000, 32, analysistest::float32Bytes(samples)));
    testsupport::writeFile(other, testsupport::wavFile(1, 1, 24000, 16, testsupport::pcm16(floats(
                                                                             analysistest::melody({60, 64, 67, 72})))));

    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, {ref, other}));
    Heard heard;
    ASSERT_TRUE(settle(server, heard, "timewarp-with-tuning", ref, 1));
    EXPECT_FALSE(heard.alignments.at("other")->hopMap.empty());
    EXPECT_FALSE(heard.salient.empty());
    // The reference's tuning must still come out near 440 Hz despite the non-finite samples.
    EXPECT_NEAR(heard.tunings[0], 440.0, 1.0);
    EXPECT_EQ(server.finish().exitStatus, 0);
}

}  // namespace
