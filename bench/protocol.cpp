// Protocol costs per request line: parsing, keyed form and decoding, printing,
// the queue filter over a large batch, and the arrangement line of a long
// alignment (its hop map sent for two panes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "protocol/IndexedJson.h"
#include "protocol/Json.h"
#include "protocol/QueueFilter.h"
#include "protocol/Request.h"
#include "protocol/Response.h"
#include "protocol/ResponseOutput.h"

namespace {

const std::string positionsLine = [] {
    std::string s = R"({"request-id":1734000000123,"body":{"request-type":"set-positions","positions":[)";
    for (int i = 0; i < 16; ++i) {
        if (i) s += ',';
        s += R"({"centre":"RTx+0000000069248100","timePerUnit":"RTx+00000000000FA000"})";
    }
    return s + "]}}";
}();

const std::string sceneLine =
    R"({"request-id":42,"body":{"request-type":"set-scene","size-hint":{"width":1600,"height":1200},"dpi":144,"with-alignment-regions":true}})";

void BM_ParseLine(benchmark::State &state, const std::string &line) {
    for (auto _ : state) benchmark::DoNotOptimize(protocol::Json::parse(line));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK_CAPTURE(BM_ParseLine, scene, sceneLine);
BENCHMARK_CAPTURE(BM_ParseLine, positions16, positionsLine);

void BM_ParseAndDecode(benchmark::State &state, const std::string &line) {
    for (auto _ : state) {
        auto parsed = protocol::Json::parse(line);
        benchmark::DoNotOptimize(protocol::requestFromJson(protocol::IndexedJson::fromJson(parsed.value())));
    }
}
BENCHMARK_CAPTURE(BM_ParseAndDecode, scene, sceneLine);
BENCHMARK_CAPTURE(BM_ParseAndDecode, positions16, positionsLine);

void BM_SortAndPrint(benchmark::State &state) {
    const protocol::Json value = protocol::Json::parse(positionsLine).value();
    for (auto _ : state) benchmark::DoNotOptimize(protocol::IndexedJson::fromJson(value).text());
}
BENCHMARK(BM_SortAndPrint);

void BM_QueueFilter(benchmark::State &state) {
    std::vector<protocol::ConvertedRequest> batch;
    for (int64_t i = 0; i < state.range(0); ++i) {
        protocol::Request r = i % 3 == 0   ? protocol::Request(protocol::request::PlayContinue{512, false})
                              : i % 3 == 1 ? protocol::Request(protocol::request::SetPositions{})
                                           : protocol::Request(protocol::request::SetScene{});
        batch.push_back({i, r});
    }
    for (auto _ : state) benchmark::DoNotOptimize(protocol::queueFilter(batch));
}
BENCHMARK(BM_QueueFilter)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// The arrangement of a recording aligned to a reference, a hop map of n
// entries (10 min is about 112,500 hops, 60 min about 675,000) on the
// recording's pane and on its alignment pane.
void BM_ArrangementLine(benchmark::State &state) {
    const auto hops = static_cast<int64_t>(state.range(0));
    std::vector<foundation::RealTime> entries;
    for (int64_t i = 0; i < hops; ++i) entries.push_back(foundation::RealTime::fromTicks(9408000 * (i * 7 / 8)));
    const protocol::AlignmentHopMap map{foundation::RealTime::fromTicks(9408000), foundation::share(std::move(entries))};
    protocol::response::Arrangement a;
    a.alignments = {std::nullopt, map, map};
    a.panes = {{0.45, {"1/1/ref-waveform"}, "1"}, {0.1, {"11/2/long-alignment"}, "2"}, {0.45, {"10/2/long-waveform"}, "2"}};
    const protocol::ResponseEnvelope envelope{a, std::nullopt};
    // Sent as the server sends it, to /dev/null in place of standard output.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
        state.SkipWithError("cannot send standard output to /dev/null");
        return;
    }
    protocol::ResponseOutput out;
    for (auto _ : state) protocol::sendResponse(envelope, out);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(null);
}
BENCHMARK(BM_ArrangementLine)->Arg(112500)->Arg(675000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
