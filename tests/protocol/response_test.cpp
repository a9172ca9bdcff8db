/*
 * Tests how responses leave the process. responseLine and responseToJson give one JSON line per
 * envelope, and the cases expect its keys in alphabetical order. attachPayloadData records region
 * payloads, which sendResponse writes after the line, one per line, as base64 text or raw bytes.
 * Long responses go out in pieces, arrangements also through ArrangementLine and ResponseQueue,
 * yet the bytes must equal the general printer's whole line. The StandardOutputCapture fixture
 * points descriptor 1 at a temporary file to read back exactly what was written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/Failure.h"
#include "protocol/IndexedJson.h"
#include "protocol/Response.h"
#include "protocol/ResponseQueue.h"
#include "tests/support/CountingClock.h"

using namespace protocol;
using foundation::RealTime;
using foundation::StorageOrder;

namespace {

RealTime ticks(int64_t t) { return RealTime::fromTicks(t); }

// Wraps entries as the shared vector a hop map holds.
foundation::SharedVector<RealTime> hops(std::vector<RealTime> entries) { return foundation::share(std::move(entries)); }

// The pending payloads are discarded, so only the JSON text is compared.
std::string line(const ResponseEnvelope &e) {
    std::vector<PendingPayload> payloads;
    return responseLine(e, payloads);
}

RealMatrix matrix(StorageOrder order, std::vector<std::vector<double>> vectors) {
    return RealMatrix::fromVectorList(std::move(vectors), order);
}

struct LineCase {
    ResponseEnvelope envelope;
    std::string text;
};

// request-id is left out when absent, and so are absent optional fields such as progress activity
// and value, extent and salient moments. An absent alignment is written as null. Arrangement{}
// omits salient-moments, while an empty vector gives []. Times use the 20-character RTx form, so
// 10 ticks is "...000A".
TEST(ResponseLine, ResponsesWithoutPayloads) {
    using namespace response;
    const LineCase cases[] = {
        {{Success{}, 7}, R"({"request-id":7,"response-type":"success"})"},
        {{RequestPruned{}, -3}, R"({"request-id":-3,"response-type":"request-pruned"})"},
        {{PlaybackComplete{}, 1734000000123}, R"({"request-id":1734000000123,"response-type":"playback-complete"})"},
        {{PlaybackComplete{}, std::nullopt}, R"({"response-type":"playback-complete"})"},
        {{Error{"Value expected"}, std::nullopt}, R"({"message":"Value expected","response-type":"error"})"},
        {{Failure{"a \"b\"\n"}, 2}, R"({"message":"a \"b\"\n","request-id":2,"response-type":"failure"})"},
        {{Progress{true, std::nullopt, std::nullopt}, std::nullopt}, R"({"complete":true,"response-type":"progress"})"},
        {{Progress{false, "Aligning", 0.25}, std::nullopt},
         R"({"activity":"Aligning","complete":false,"progress":0.25,"response-type":"progress"})"},
        {{EstimatedReferenceTuningFrequency{440.5}, 9},
         R"({"frequency":440.5,"request-id":9,"response-type":"estimated-reference-tuning-frequency"})"},
        {{LoadResult{{FileLoaded{"c.wav", "1/c"}, FileLoadFailed{"Unsupported", "b.xyz"}, FileLoaded{"a.wav", "2/a"}}}, 4},
         R"({"files":[{"filename":"c.wav","recording-id":"1/c"},{"error":"Unsupported","filename":"b.xyz"},)"
         R"({"filename":"a.wav","recording-id":"2/a"}],"request-id":4,"response-type":"load-result"})"},
        {{LoadResult{{FileLoadFailed{"File \"a\" not found", "a"}}}, std::nullopt},
         R"({"files":[{"error":"File \"a\" not found","filename":"a"}],"response-type":"load-result"})"},
        {{LoadResult{}, -1}, R"({"files":[],"request-id":-1,"response-type":"load-result"})"},
        {{Arrangement{{std::nullopt, AlignmentHopMap{ticks(10), {}}}, std::nullopt,
                      {ArrangedPane{0.9, {"1/r-Waveform", "2/r-Scale"}, "1/r"}}, std::vector<SalientMoment>{}},
          std::nullopt},
         R"({"alignments":[null,{"hopMap":[],"hopTime":"RTx+000000000000000A"}],)"
         R"("panes":[{"proportion":0.9,"recording-id":"1/r","region-ids":["1/r-Waveform","2/r-Scale"]}],)"
         R"("response-type":"arrangement","salient-moments":[]})"},
        {{Arrangement{{AlignmentHopMap{ticks(1), hops({ticks(-1), ticks(2)})}}, ticks(1764000000), {},
                      std::vector<SalientMoment>{{ticks(0), 0.5}}},
          11},
         R"({"alignments":[{"hopMap":["RTx-0000000000000001","RTx+0000000000000002"],"hopTime":"RTx+0000000000000001"}],)"
         R"("extent":"RTx+0000000069248100","panes":[],"request-id":11,"response-type":"arrangement",)"
         R"("salient-moments":[{"salience":0.5,"time":"RTx+0000000000000000"}]})"},
        {{Arrangement{}, 3}, R"({"alignments":[],"panes":[],"request-id":3,"response-type":"arrangement"})"},
    };
    for (const auto &c : cases) EXPECT_EQ(line(c.envelope), c.text);
}

// Every region here shares these fixed fields, so only layers and pane vary; centre 5 and
// timePerUnit 16 show as "...05" and "...10".
RegionView region(std::vector<PaneLayer> layers, std::optional<RenderedPane> pane) {
    RegionView r;
    r.complete = true;
    r.role = PaneRole::Alignment;
    r.disposition = PaneDisposition::NonScrollable;
    r.regionId = "3/1/a-Alignment";
    r.position = PanePosition{ticks(5), ticks(16)};
    r.layers = std::move(layers);
    r.pane = std::move(pane);
    return r;
}

// In the matrix case, data-size 24 is six values of four bytes, with rows 2 and columns 3.
TEST(ResponseLine, RegionObjects) {
    using namespace layer;
    const LineCase cases[] = {
        // no pane: no rows or columns, "no-data"
        {{response::Regions{{region({AlignmentMark{true}}, std::nullopt)}}, 5},
         R"({"regions":[{"centre":"RTx+0000000000000005","complete":true,"data-size":0,"data-type":"no-data",)"
         R"("disposition":"non-scrollable","is-alignment-region":true,"region-id":"3/1/a-Alignment","role":"alignment",)"
         R"("timePerUnit":"RTx+0000000000000010","visible":true}],"request-id":5,"response-type":"regions"})"},
        // every layer; the first of two stylings wins; a grid with a y range
        {{response::Regions{{region({TimeIntervals{ticks(2), ticks(1)},
                                     SampleGrid{ticks(3), ticks(-4), 7, true, std::pair{-1.5, 2.0}},
                                     Styling{true, ColourmapStyle::KeyMetadata, LineOverlayStyle::Blended},
                                     Styling{false, ColourmapStyle::Intensity, LineOverlayStyle::Distinguished}},
                                    RenderedPane{MatrixPane{matrix(StorageOrder::RowMajor, {{1, 2, 3}, {4, 5, 6}})}})}},
          std::nullopt},
         R"({"regions":[{"centre":"RTx+0000000000000005","colourmap-style":"key-metadata","columns":3,"complete":true,)"
         R"("data-size":24,"data-type":"matrix-row-major","disposition":"non-scrollable","expensive":true,)"
         R"("has-log-y":true,"hop":"RTx+0000000000000003","line-overlay-style":"blended",)"
         R"("major-interval":"RTx+0000000000000002","minor-interval":"RTx+0000000000000001","prefer-log-level":true,)"
         R"("region-id":"3/1/a-Alignment","role":"alignment","rows":2,"start":"RTx-0000000000000004","stride":7,)"
         R"("timePerUnit":"RTx+0000000000000010","ymax":2,"ymin":-1.5}],"response-type":"regions"})"},
        // a grid without a y range; an svg pane adds no rows or columns
        {{response::Regions{{region({SampleGrid{ticks(1), ticks(0), 1, false, std::nullopt}}, RenderedPane{SvgPane{"<svg/>"}})}},
          std::nullopt},
         R"({"regions":[{"centre":"RTx+0000000000000005","complete":true,"data-size":6,"data-type":"svg",)"
         R"("disposition":"non-scrollable","has-log-y":false,"hop":"RTx+0000000000000001","prefer-log-level":false,)"
         R"("region-id":"3/1/a-Alignment","role":"alignment","start":"RTx+0000000000000000","stride":1,)"
         R"("timePerUnit":"RTx+0000000000000010"}],"response-type":"regions"})"},
    };
    for (const auto &c : cases) EXPECT_EQ(line(c.envelope), c.text);
}

struct PaneCase {
    const char *name;
    RenderedPane pane;
    int64_t size;
    const char *type;
    int64_t rows, columns;
};

TEST(PayloadDescription, SizeTypeRowsAndColumns) {
    // Three vectors of two summaries each, six points in all.
    auto points = [](StorageOrder o) {
        return PointsMatrix::fromVectorList(
            std::vector<std::vector<ComponentSummary>>{{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {1, 1, 1}},
                                                       {{2, 2, 2}, {3, 3, 3}}},
            o);
    };
    // Sizes are payload bytes. Six matrix values at four bytes each make 24, and six points at 16
    // bytes make 96. The svg text is counted in bytes, its two escaped bytes as two, so 5 + 2 + 6
    // = 13.
    const PaneCase cases[] = {
        {"row-major matrix", MatrixPane{matrix(StorageOrder::RowMajor, {{1, 2, 3}, {4, 5, 6}})}, 24, "matrix-row-major", 2, 3},
        {"column-major matrix", MatrixPane{matrix(StorageOrder::ColumnMajor, {{1, 4}, {2, 5}, {3, 6}})}, 24,
         "matrix-column-major", 2, 3},
        {"column-major points", PointsPane{points(StorageOrder::ColumnMajor)}, 96, "points-row-major", 3, 2},
        {"row-major points", PointsPane{points(StorageOrder::RowMajor)}, 96, "points-column-major", 2, 3},
        {"svg", SvgPane{"<svg>\xC3\xA9</svg>"}, 13, "svg", 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<PendingPayload> payloads;
        // data-size and data-type are appended after the keys already present, and one pending
        // payload is expected per pane.
        Json j = attachPayloadData(Json::object({{"x", Json::null()}}), c.pane, payloads);
        EXPECT_EQ(j.serialise(), std::string(R"({"x":null,"data-size":)") + std::to_string(c.size) +
                                     R"(,"data-type":")" + c.type + "\"}")
            << c.name;
        ASSERT_EQ(payloads.size(), 1u);
        // payloadRowsColumns is asked only of matrix and points panes.
        if (!std::holds_alternative<SvgPane>(c.pane)) {
            EXPECT_EQ(payloadRowsColumns(c.pane), std::make_pair(c.rows, c.columns)) << c.name;
        }
    }
}

// A non-object target and a matrix that is not two-dimensional both throw foundation::Fail, and
// neither leaves a pending payload.
TEST(PayloadDescription, Failures) {
    std::vector<PendingPayload> payloads;
    try {
        attachPayloadData(Json::array({}), std::nullopt, payloads);
        FAIL() << "no failure";
    } catch (const foundation::Fail &f) {
        EXPECT_STREQ(f.what(), "Internal error: json should be object type in attachPayloadData");
    }
    // Shape {1, 2, 3} over six values makes a three-dimensional matrix.
    RealMatrix threeD = RealMatrix::fromFlat(StorageOrder::RowMajor, {1, 2, 3},
                                             foundation::share(std::vector<double>(6, 1.0)));
    EXPECT_THROW(attachPayloadData(Json::object({}), RenderedPane{MatrixPane{threeD}}, payloads), foundation::Fail);
    EXPECT_TRUE(payloads.empty());
}

// Sends responses with standard output redirected into a file of its own, and
// gives back what was written.
class StandardOutputCapture : public testing::Test {
protected:
    // mkdtemp replaces the X's with a unique name and creates the directory, so separate runs do
    // not share a file.
    void SetUp() override {
        char tmpl[] = "/tmp/protocol-output-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/out";
    }
    // The file goes first because rmdir removes only an empty directory.
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    // What sendResponse writes for a response longer than `atLeast` bytes:
    // the line of the general printer (which responseLine gives too) and "\n".
    std::string sentInPieces(const ResponseEnvelope &envelope, size_t atLeast) {
        ResponseOutput out(PayloadMode::Base64);
        const std::string written = capture([&] { sendResponse(envelope, out); });
        std::vector<PendingPayload> payloads;
        const std::string general = IndexedJson::textOf(responseToJson(envelope, payloads));
        // Longer than atLeast, so the response really goes out in many pieces.
        EXPECT_GT(general.size(), atLeast);
        EXPECT_EQ(written, general + "\n");
        // responseLine must give the same text as the general printer.
        EXPECT_EQ(line(envelope), general);
        return written;
    }

    template <typename F>
    std::string capture(F &&send) {
        // Flushing first keeps earlier buffered output out of the captured file; dup keeps the
        // original descriptor 1 for restoring.
        std::fflush(stdout);
        int saved = ::dup(1);
        // O_TRUNC makes each capture start from an empty file.
        int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(fd, 1);
        ::close(fd);
        std::string error;
        // Exceptions are caught so standard output is always restored before anything is reported;
        // a thrown one then fails the check on error.
        try {
            send();
        } catch (const std::exception &e) {
            error = e.what();
        }
        ::dup2(saved, 1);
        ::close(saved);
        EXPECT_EQ(error, "");
        std::string bytes;
        // The file is read back in binary mode, since payloads may be raw bytes.
        if (FILE *f = std::fopen(path_.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
            std::fclose(f);
        }
        return bytes;
    }

    std::string dir_, path_;
};

// Native-order bytes of each value as a 4-byte float.
std::string floatBytes(std::initializer_list<float> values) {
    std::string s;
    for (float v : values) s.append(reinterpret_cast<const char *>(&v), 4);
    return s;
}

// A point on output is two 4-byte floats, then an 8-byte integer, 16 bytes in all.
std::string pointBytes(float value, float weight, int64_t position) {
    std::string s = floatBytes({value, weight});
    s.append(reinterpret_cast<const char *>(&position), 8);
    return s;
}

// Regions are named "0", "1" and so on after their index, with other fields left default, under
// request id 1.
ResponseEnvelope regionsOf(std::vector<std::optional<RenderedPane>> panes) {
    response::Regions r;
    for (size_t i = 0; i < panes.size(); ++i) {
        RegionView v;
        v.regionId = std::to_string(i);
        v.pane = panes[i];
        r.regions.push_back(v);
    }
    return {r, 1};
}

TEST_F(StandardOutputCapture, Base64PayloadLines) {
    ResponseOutput out(PayloadMode::Base64);
    const auto rowMajor = matrix(StorageOrder::RowMajor, {{1, 2, 3}, {4, 5, 6}});
    std::string written = capture([&] {
        sendResponse(regionsOf({MatrixPane{rowMajor}, std::nullopt, SvgPane{"<svg/>"},
                                MatrixPane{matrix(StorageOrder::RowMajor, {{1}})},
                                MatrixPane{matrix(StorageOrder::RowMajor, {{1, 2}})},
                                MatrixPane{matrix(StorageOrder::ColumnMajor, {{1, 4}, {2, 5}, {3, 6}})}}),
                     out);
    });
    std::vector<PendingPayload> payloads;
    const std::string expectedLine =
        responseLine(regionsOf({MatrixPane{rowMajor}, std::nullopt, SvgPane{"<svg/>"},
                                MatrixPane{matrix(StorageOrder::RowMajor, {{1}})},
                                MatrixPane{matrix(StorageOrder::RowMajor, {{1, 2}})},
                                MatrixPane{matrix(StorageOrder::ColumnMajor, {{1, 4}, {2, 5}, {3, 6}})}}),
                     payloads);
    // Each pane's payload follows the line on a line of its own, in region order, and an svg
    // payload goes out as its text.
    EXPECT_EQ(written, expectedLine + "\n" +
                           "AACAPwAAAEAAAEBAAACAQAAAoEAAAMBA\n"  // 2x3 row-major [1..6]
                           "<svg/>\n"                            // the pane-less region writes nothing
                           "AACAPw==\n"                          // 1x1
                           "AACAPwAAAEA=\n"                      // 1x2
                           "AACAPwAAgEAAAABAAACgQAAAQEAAAMBA\n");  // column-major: 1,4,2,5,3,6
    // payloadBytes counts payload text without newlines: 32 base64 characters per 24-byte matrix,
    // 6 for the svg, 8 for one value and 12 for two.
    EXPECT_EQ(out.payloadBytes(), 32 + 6 + 8 + 12 + 32);
}

TEST_F(StandardOutputCapture, BinaryPayloadsFollowTheLineAsRawBytes) {
    ResponseOutput out(PayloadMode::Binary);
    auto points = PointsMatrix::fromVectorList(
        std::vector<std::vector<ComponentSummary>>{{{1, -2, 0.5}, {2, 3, 1}}, {{3, 4, 2}, {4, 5, 3}},
                                                   {{5, 6, 4}, {6, -7, 5}}},
        StorageOrder::ColumnMajor);
    auto envelope = regionsOf({MatrixPane{matrix(StorageOrder::RowMajor, {{1, 2, 3}, {4, 5, 6}})}, PointsPane{points}});
    std::string written = capture([&] { sendResponse(envelope, out); });
    std::vector<PendingPayload> payloads;
    // Points go out column after column. Each summary's first and third members are the floats and
    // its second is the integer, so {1, -2, 0.5} gives 1, then 0.5, then -2.
    const std::string expected =
        responseLine(envelope, payloads) + "\n" + floatBytes({1, 2, 3, 4, 5, 6}) + "\n" + pointBytes(1, 0.5, -2) +
        pointBytes(2, 1, 3) + pointBytes(3, 2, 4) + pointBytes(4, 3, 5) + pointBytes(5, 4, 6) + pointBytes(6, 5, -7) +
        "\n";
    EXPECT_EQ(written, expected);
    EXPECT_NE(expected.find(R"("data-size":96,"data-type":"points-row-major")"), std::string::npos);
    // In binary mode payloadBytes counts raw bytes: 24 for the matrix and 96 for six points.
    EXPECT_EQ(out.payloadBytes(), 24 + 96);
}

// Points in every form a pane may hold them (nested columns, one flat array,
// rows) go out as the same bytes, column after column.
TEST_F(StandardOutputCapture, BinaryPointsAreTheSameBytesWhateverTheirForm) {
    const std::vector<ComponentSummary> flat{{1, -2, 0.5}, {2, 3, 1}, {3, 4, 2}, {4, 5, 3}, {5, 6, 4}, {6, -7, 5}};
    const auto nested = PointsMatrix::fromVectorList(
        std::vector<std::vector<ComponentSummary>>{{flat[0], flat[1]}, {flat[2], flat[3]}, {flat[4], flat[5]}},
        StorageOrder::ColumnMajor);
    // Shape {3, 2} over the six points gives the same matrix as the nested form.
    const auto oneArray = PointsMatrix::fromFlat(StorageOrder::ColumnMajor, {3, 2}, foundation::share(flat));
    const std::string bytes = pointBytes(1, 0.5, -2) + pointBytes(2, 1, 3) + pointBytes(3, 2, 4) +
                              pointBytes(4, 3, 5) + pointBytes(5, 4, 6) + pointBytes(6, 5, -7) + "\n";
    for (const PointsMatrix &points : {nested, oneArray}) {
        ResponseOutput out(PayloadMode::Binary);
        auto envelope = regionsOf({PointsPane{points}});
        std::string written = capture([&] { sendResponse(envelope, out); });
        std::vector<PendingPayload> payloads;
        EXPECT_EQ(written, responseLine(envelope, payloads) + "\n" + bytes);
        EXPECT_EQ(out.payloadBytes(), 96);
    }
    // Rows: the first row's points, then the second's.
    ResponseOutput out(PayloadMode::Binary);
    // withOtherOrder flips the storage order, so the same points go out row after row: 1, 3, 5,
    // then 2, 4, 6.
    auto envelope = regionsOf({PointsPane{PointsMatrix::withOtherOrder(nested)}});
    std::string written = capture([&] { sendResponse(envelope, out); });
    std::vector<PendingPayload> payloads;
    EXPECT_EQ(written, responseLine(envelope, payloads) + "\n" + pointBytes(1, 0.5, -2) + pointBytes(3, 2, 4) +
                           pointBytes(5, 4, 6) + pointBytes(2, 1, 3) + pointBytes(4, 3, 5) + pointBytes(6, 5, -7) +
                           "\n");
}

TEST_F(StandardOutputCapture, PlaybackAudioGoesOutRowMajor) {
    ResponseOutput out(PayloadMode::Binary);
    // two channels of three frames, stored one column per frame
    response::Playback p{ticks(40000), 2, 3, 44100, matrix(StorageOrder::ColumnMajor, {{1, 4}, {2, 5}, {3, 6}})};
    std::string written = capture([&] { sendResponse({p, 12}, out); });
    EXPECT_EQ(written, R"({"channels":2,"data-size":24,"data-type":"matrix-row-major","frames":3,"rate":44100,)"
                       R"("request-id":12,"response-type":"playback","start-time":"RTx+0000000000009C40"})"
                       "\n" + floatBytes({1, 2, 3, 4, 5, 6}) + "\n");
}

// A load-result long enough to go out in many pieces: the bytes written are
// the line as the general printer makes it, entries of both kinds, names with
// escapes, quotes and bytes above 0x7F, and the last piece's envelope.
TEST_F(StandardOutputCapture, LongLoadResultGoesOutInPiecesEqualToTheWholeLine) {
    using namespace response;
    LoadResult result;
    const std::string names[] = {"a", "dir/\"quoted\".wav", "tab\there", "back\\slash", "caf\xC3\xA9.mp3", "\x01"};
    // Every third entry is loaded and the rest failed; names cycle through six that need escaping
    // or hold bytes above 0x7F.
    for (int i = 0; i < 30000; ++i) {
        const std::string &name = names[i % 6];
        if (i % 3 == 0)
            result.files.push_back(FileLoaded{name, std::to_string(i) + "/" + name});
        else
            result.files.push_back(FileLoadFailed{"File \"" + name + "\" not found", name});
    }
    const std::string written = sentInPieces({result, 77}, 1000000);
    // The last 50 bytes are exactly the closing of the files array, the envelope keys and the
    // newline.
    EXPECT_EQ(written.substr(written.size() - 50), R"(}],"request-id":77,"response-type":"load-result"})" "\n");
}

// An arrangement whose hop maps fill many pieces: the bytes written are the
// line as the general printer makes it, with a pane without alignment between
// two long maps, the largest and smallest times and the envelope at the end.
TEST_F(StandardOutputCapture, LongArrangementGoesOutInPiecesEqualToTheWholeLine) {
    using namespace response;
    std::vector<RealTime> entries;
    // (i * 7919) % 100003 - 50000 scatters entries between -50000 and 50002, and the two extremes
    // follow.
    for (int64_t i = 0; i < 20000; ++i) entries.push_back(ticks((i * 7919) % 100003 - 50000));
    entries.push_back(ticks(RealTime::maxTicks));
    entries.push_back(ticks(-RealTime::maxTicks));
    const AlignmentHopMap map{ticks(9408000), hops(std::move(entries))};
    const Arrangement arrangement{{map, std::nullopt, map},
                                  ticks(1764000000),
                                  {ArrangedPane{0.45, {"1/r-Waveform"}, "1/r"}, ArrangedPane{0.1, {}, "2/o"}},
                                  std::vector<SalientMoment>{{ticks(0), 0.5}, {ticks(441), 0.25}}};
    const std::string written = sentInPieces({arrangement, 5}, 800000);
    // The first 40 bytes end in the first entry, -50000 (i = 0), written with its minus sign.
    EXPECT_EQ(written.substr(0, 40), R"({"alignments":[{"hopMap":["RTx-000000000)");
}

// An arrangement with two long maps around a pane without alignment, an
// empty map, the extremes of the time text and everything after the maps.
response::Arrangement longArrangement(int64_t entries) {
    using namespace response;
    std::vector<RealTime> many;
    for (int64_t i = 0; i < entries; ++i) many.push_back(ticks((i * 7919) % 100003 - 50000));
    many.push_back(ticks(RealTime::maxTicks));
    many.push_back(ticks(-RealTime::maxTicks));
    const AlignmentHopMap map{ticks(9408000), hops(std::move(many))};
    // Four alignments: a long map, none, an empty map, then the long map again.
    return Arrangement{{map, std::nullopt, AlignmentHopMap{ticks(3), hops({})}, map},
                       ticks(1764000000),
                       {ArrangedPane{0.45, {"1/r-Waveform"}, "1/r"}, ArrangedPane{0.1, {}, "2/o"}},
                       std::vector<SalientMoment>{{ticks(0), 0.5}, {ticks(441), 0.25}}};
}

std::string generalLine(const ResponseEnvelope &envelope) {
    std::vector<PendingPayload> payloads;
    return IndexedJson::textOf(responseToJson(envelope, payloads));
}

// Made in parts of any size, the line is the general printer's: each part
// but the last at least as long as asked, and nothing more once it is done.
TEST(ArrangementLineParts, PartsOfAnySizeMakeTheWholeLine) {
    using namespace response;
    // The last envelope's map holds a null shared vector instead of entries.
    const ResponseEnvelope envelopes[] = {
        {longArrangement(3000), 12},
        {Arrangement{{std::nullopt, AlignmentHopMap{ticks(10), hops({})}}, std::nullopt, {}, std::nullopt},
         std::nullopt},
        {Arrangement{}, 3},
        {Arrangement{{AlignmentHopMap{ticks(1), nullptr}}, std::nullopt, {}, std::nullopt}, 4},
    };
    for (const ResponseEnvelope &envelope : envelopes) {
        const std::string whole = generalLine(envelope);
        // Part sizes run from 0, where each part must still hold a byte, up to the whole line.
        for (size_t bytes : {size_t(0), size_t(1), size_t(7), size_t(22), size_t(1000), size_t(1) << 16, whole.size()}) {
            ArrangementLine line(envelope);
            std::string made;
            size_t parts = 0;
            for (bool done = false; !done; ++parts) {
                std::string part;
                // appendTo returns true once the line is finished; until then each part is at
                // least the asked size.
                done = line.appendTo(part, bytes);
                ASSERT_FALSE(part.empty()) << bytes;
                if (!done) {
                    EXPECT_GE(part.size(), bytes);
                }
                made += part;
                // Each part holds at least one byte, so more parts than the line has bytes means
                // no progress; this ends the loop instead of hanging.
                ASSERT_LT(parts, whole.size()) << "no progress";
            }
            EXPECT_EQ(made, whole) << "parts of " << bytes;
            std::string after;
            // Once finished, further calls report done and add nothing.
            EXPECT_TRUE(line.appendTo(after, bytes));
            EXPECT_EQ(after, "");
        }
    }
    // Only arrangement envelopes can be made in parts; a success envelope throws.
    EXPECT_THROW(ArrangementLine({Success{}, 1}), foundation::Fail);
}

// A long arrangement goes out over several calls, each within the budget,
// and what is sent meanwhile follows it; short responses go out at once.
TEST_F(StandardOutputCapture, QueuedResponsesKeepTheirOrderBehindALongLine) {
    using namespace response;
    const ResponseEnvelope first{Success{}, 1}, arrangement{longArrangement(20000), 2}, after{Progress{}, std::nullopt};
    ResponseOutput out(PayloadMode::Base64);
    // Every reading of the clock is one unit later; a budget of one unit is
    // one part per call.
    ResponseQueue queue(out, 1, testsupport::CountingClock(1).fn());
    size_t writtenBeforeTheRest = 0;
    int calls = 0;
    const std::string written = capture([&] {
        queue.send(first);
        EXPECT_TRUE(queue.empty());
        queue.send(arrangement);
        queue.send(after);
        EXPECT_FALSE(queue.empty());
        // With descriptor 1 on a regular file, the offset equals the bytes written so far: the
        // first line and the arrangement's first part.
        writtenBeforeTheRest = static_cast<size_t>(::lseek(1, 0, SEEK_CUR));
        while (!queue.writeSome()) ++calls;
    });
    const std::string firstLine = generalLine(first) + "\n", longLine = generalLine(arrangement) + "\n";
    EXPECT_EQ(written, firstLine + longLine + generalLine(after) + "\n");
    // The arrangement's first part only: a part is whole entries of about
    // 22 bytes until it reaches linePartBytes.
    EXPECT_GE(writtenBeforeTheRest, firstLine.size() + linePartBytes);
    EXPECT_LT(writtenBeforeTheRest, firstLine.size() + linePartBytes + 64);
    // The arrangement needs about one call per linePartBytes of its line, give or take one.
    const int parts = int(longLine.size() / linePartBytes);
    EXPECT_GE(calls, parts - 1);
    EXPECT_LE(calls, parts + 1);
    EXPECT_TRUE(queue.empty());
}

// At the end everything waiting goes out at once, in order.
TEST_F(StandardOutputCapture, WriteAllEmptiesTheQueue) {
    using namespace response;
    const ResponseEnvelope arrangement{longArrangement(20000), std::nullopt}, after{Success{}, 9};
    ResponseOutput out(PayloadMode::Base64);
    ResponseQueue queue(out, 1, testsupport::CountingClock(1).fn());
    const std::string written = capture([&] {
        queue.send(arrangement);
        queue.send(arrangement);
        queue.send(after);
        queue.writeAll();
    });
    const std::string longLine = generalLine(arrangement) + "\n";
    // Both arrangements and the success line come out whole, in the order they were sent.
    EXPECT_EQ(written, longLine + longLine + generalLine(after) + "\n");
    EXPECT_TRUE(queue.empty());
}

TEST_F(StandardOutputCapture, NonTwoDimensionalPayloadFailsBeforeTheLine) {
    ResponseOutput out(PayloadMode::Base64);
    // A matrix with a single dimension of 2.
    RealMatrix oneD{StorageOrder::RowMajor,
                    {RealMatrix::Rep::vector(foundation::share(std::vector<double>{1, 2})), {2}}};
    std::string error;
    std::string written = capture([&] {
        try {
            sendResponse(regionsOf({MatrixPane{oneD}}), out);
        } catch (const foundation::Fail &f) {
            error = f.what();
        }
    });
    // Nothing, not even the line, is written when a payload fails.
    EXPECT_EQ(written, "");
    EXPECT_EQ(error, "Internal error: payload matrix is not two-dimensional");
}

// Thrown by the failure handler so the test can see sending stop there.
struct OutputGone {};

TEST(ResponseOutputFailure, AWriteToAClosedPipeEndsThroughTheHandler) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Ignoring SIGPIPE turns such a write into an error return instead of ending the process; the
    // old handler is restored afterwards.
    auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    int saved = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    ResponseOutput out(PayloadMode::Base64);
    int calls = 0;
    // The handler throws, which ends sendResponse; calls shows that it ran exactly once.
    out.setFailureHandler([&] {
        ++calls;
        throw OutputGone{};
    });
    bool gone = false;
    try {
        sendResponse({response::Success{}, 1}, out);
    } catch (const OutputGone &) {
        gone = true;
    }
    ::dup2(saved, 1);
    ::close(saved);
    std::signal(SIGPIPE, oldHandler);
    EXPECT_TRUE(gone);
    EXPECT_EQ(calls, 1);
}

// The size a pipe may be given by this process: any, for root; at most the
// system's limit otherwise.
int64_t grantablePipeBytes(int64_t wanted) {
    if (::geteuid() == 0) return wanted;
    FILE *f = std::fopen("/proc/sys/fs/pipe-max-size", "r");
    // 65536 is used when the limit file cannot be read.
    long most = 1 << 16;
    if (f) {
        if (std::fscanf(f, "%ld", &most) != 1) most = 1 << 16;
        std::fclose(f);
    }
    return std::min<int64_t>(wanted, most);
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

TEST(OutputPipe, GrowsToTheWantedSize) {
    Pipe p;
    // The test asserts the new pipe's starting size of 65536 before growing it.
    ASSERT_EQ(::fcntl(p.fds[1], F_GETPIPE_SZ), 1 << 16);
    const int64_t got = enlargePipe(p.fds[1], wantedPipeBytes);
    EXPECT_EQ(got, ::fcntl(p.fds[1], F_GETPIPE_SZ));
    EXPECT_EQ(got, grantablePipeBytes(wantedPipeBytes));
}

TEST(OutputPipe, ALargerPipeIsLeftAsItIs) {
    Pipe p;
    ASSERT_EQ(::fcntl(p.fds[1], F_SETPIPE_SZ, 1 << 18), 1 << 18);
    // enlargePipe does not shrink a pipe: one of 2^18 asked for 2^17 keeps 2^18 and reports it.
    EXPECT_EQ(enlargePipe(p.fds[1], 1 << 17), 1 << 18);
    EXPECT_EQ(::fcntl(p.fds[1], F_GETPIPE_SZ), 1 << 18);
}

TEST(OutputPipe, AnythingButAPipeIsNotTouched) {
    const int file = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(file, 0);
    // A descriptor that is not a pipe, or -1, is left alone and gives 0.
    EXPECT_EQ(enlargePipe(file, wantedPipeBytes), 0);
    ::close(file);
    EXPECT_EQ(enlargePipe(-1, wantedPipeBytes), 0);
}

}  // namespace
