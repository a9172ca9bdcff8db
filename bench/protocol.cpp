// Protocol costs per request line: parsing, keyed form and decoding, printing,
// and the queue filter over a large batch.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/IndexedJson.h"
#include "protocol/Json.h"
#include "protocol/QueueFilter.h"
#include "protocol/Request.h"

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

}  // namespace

BENCHMARK_MAIN();
