// Reading a 10-minute mono 24 kHz stream through the columnar access: a
// padded mono stream over a synthetic audio source, framed into columns (one
// column of 16 means per 256-frame hop), read in 1024-column windows in the
// complete mode from a fresh instance.
#include <benchmark/benchmark.h>

#include <cmath>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/HeapTuning.h"
#include "streams/Columns.h"
#include "streams/ColumnSources.h"
#include "streams/PaddedMonoStream.h"
#include "streams/SummaryLevels.h"

namespace {

using foundation::RealMatrix;
using foundation::StorageOrder;

// Sample rate of the synthetic audio, in frames per second.
constexpr double rate = 24000.0;
// Ten minutes at 24 kHz is 14,400,000 frames, and the synthetic source returns nothing past this
// point. On its own that audio is 56,250 columns of 256 frames.
constexpr int64_t frames = 10 * 60 * 24000;
constexpr int64_t hop = 256;
// Each column holds 16 values, so each value is the mean of 256 / 16 = 16 consecutive frames.
constexpr int64_t height = 16;

// Builds a one-channel source with a zero start time. Each sample is sin(0.01 × absolute frame
// index), so a frame's value is the same however a request is split.
streams::RandomAccess syntheticAudio() {
    return streams::RandomAccess{
        foundation::RealTime(), rate, 1, [](int64_t start, const streams::RenderMode &, int64_t count) {
            auto c = streams::clipRequest(start, count);
            // A request that clipRequest rejects gets an empty one-channel result at the clipped
            // start.
            if (!c) return streams::emptyResult(streams::clippedStart(start), 1, StorageOrder::RowMajor);
            auto [s, k] = *c;
            // Trims the count so that no frame at or past the end is made. A request starting at
            // or after the end gives n = 0.
            int64_t n = std::max<int64_t>(0, std::min(k, frames - s));
            std::vector<double> v(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) v[size_t(i)] = std::sin(double(s + i) * 0.01);
            return streams::ReadResult{s, streams::blockFromChannels({v}, 1), n, true};
        }};
}

// Turns the padded mono stream into columns. Each read() collects one hop of frames, zero-fills a
// short final hop and averages each run of 16 frames into one of 16 values.
class FramingStream : public streams::BlockStream {
public:
    explicit FramingStream(streams::PaddedMonoStream s) : s_(std::move(s)) {}
    std::unique_ptr<streams::BlockStream> clone() const override { return std::make_unique<FramingStream>(*this); }
    std::optional<RealMatrix> read() override {
        std::vector<double> frame;
        // advance may hand back fewer frames than asked for, so the loop keeps asking for the
        // remainder. It stops once a full hop is gathered or the stream runs dry.
        while (int64_t(frame.size()) < hop) {
            auto b = s_.advance(hop - int64_t(frame.size()));
            if (!b) break;
            auto v = RealMatrix::vectorAt(0, *b, StorageOrder::RowMajor);
            frame.insert(frame.end(), v->begin(), v->end());
        }
        // No frames at all means the padded stream is exhausted, and returning nullopt ends the
        // column sequence.
        if (frame.empty()) return std::nullopt;
        // Pads a partial last hop with zeros, so the divisor in the averaging below stays correct.
        frame.resize(size_t(hop), 0.0);
        std::vector<double> col(size_t(height), 0.0);
        // i × 16 / 256 sends frames 0–15 to value 0, frames 16–31 to value 1 and frame 255 to
        // value 15. Dividing by 16 turns each bucket into a mean, so a hop of all 1.0 gives 16
        // values of 1.0.
        for (int64_t i = 0; i < hop; ++i) col[size_t(i * height / hop)] += frame[size_t(i)] / double(hop / height);
        return RealMatrix::fromVectorList(std::vector<std::vector<double>>{col}, StorageOrder::ColumnMajor);
    }
    foundation::RealTime time() const override { return s_.time(); }
    foundation::RealTime startTime() const override { return s_.startTime(); }

private:
    streams::PaddedMonoStream s_;
};

// Each iteration builds a fresh padded stream and columns instance, so no columns carry over. The
// timing therefore covers padding, framing and storing as well as reading.
void BM_ColumnarCompleteWindows(benchmark::State &state) {
    int64_t columns = 0;
    for (auto _ : state) {
        streams::PaddedMonoStream::Params p;
        p.audio = syntheticAudio();
        p.leadIn = 512;
        p.audioTotal = frames;
        p.trailing = 512;
        // guardedCutover is turned off.
        p.guardedCutover = false;
        streams::ColumnsSpec spec;
        spec.height = height;
        // Arg 1 stores 32-bit columns and Arg 0 stores doubles, so the two registrations compare
        // the two precisions.
        spec.precision = state.range(0) ? streams::ColumnPrecision::Float32 : streams::ColumnPrecision::Double;
        auto cols = streams::makeInMemoryColumns(spec, std::make_unique<FramingStream>(streams::PaddedMonoStream(p)));
        // Reads consecutive 1024-column windows in the complete mode. The first window shorter
        // than 1024, possibly empty, is taken as the end.
        for (int64_t start = 0;; start += 1024) {
            auto r = cols->read(start, streams::RenderMode::complete(), 1024);
            columns += r.count;
            benchmark::DoNotOptimize(r.data);
            if (r.count < 1024) break;
        }
    }
    // columns adds up over every iteration, so dividing by the iteration count gives the columns
    // read per fresh instance.
    state.counters["columns"] = double(columns) / double(state.iterations());
    // kIsRate divides by elapsed seconds and kInvert flips the result, so the counter reports
    // seconds per column.
    state.counters["per_column"] =
        benchmark::Counter(double(columns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColumnarCompleteWindows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reading back the stored columns of a complete instance in windows.
void BM_ColumnarStoredWindows(benchmark::State &state) {
    streams::PaddedMonoStream::Params p;
    p.audio = syntheticAudio();
    p.audioTotal = frames;
    p.guardedCutover = false;
    streams::ColumnsSpec spec;
    spec.height = height;
    auto cols = streams::makeInMemoryColumns(spec, std::make_unique<FramingStream>(streams::PaddedMonoStream(p)));
    // One complete read of the whole range (count nullopt) fills the instance before timing
    // starts. The timed loop then only reads back what is stored.
    cols->read(0, streams::RenderMode::complete(), std::nullopt);
    int64_t columns = 0;
    for (auto _ : state) {
        for (int64_t start = 0;; start += 1024) {
            // The nonBlocking mode is used here because every column has already been made.
            auto r = cols->read(start, streams::RenderMode::nonBlocking(), 1024);
            columns += r.count;
            benchmark::DoNotOptimize(r.data);
            if (r.count < 1024) break;
        }
    }
    state.counters["per_column"] =
        benchmark::Counter(double(columns), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColumnarStoredWindows)->Unit(benchmark::kMillisecond);

// ---- column sources in files and summary levels ------------------------
//
// Five minutes at 44.1 kHz with a hop of 256: 52,000 columns of 513 values
// (106.7 MB as 32-bit floats). The fake stream hands out precomputed columns
// (256 distinct ones, cycled, shared without copying). Each benchmark times
// the project and its peer alternately in every iteration and reports both
// and their ratio.

constexpr int64_t spectrumColumns = 52000;
// Height of one spectrum-like column.
constexpr int64_t spectrumHeight = 513;
// Only 256 columns are built, and the stream cycles through them.
constexpr int64_t distinctColumns = 256;

// Built once, on the first call, as a function-local static; later calls return the same vector.
// Value (c, r) is sin(0.001 × (c × 513 + r)).
const std::vector<streams::RealColumn> &precomputed() {
    static const std::vector<streams::RealColumn> columns = [] {
        std::vector<streams::RealColumn> out;
        for (int64_t c = 0; c < distinctColumns; ++c) {
            std::vector<double> v(static_cast<size_t>(spectrumHeight));
            for (int64_t r = 0; r < spectrumHeight; ++r) v[size_t(r)] = std::sin(0.001 * double(c * spectrumHeight + r));
            // foundation::share wraps each column, and PrecomputedStream hands out these shared
            // columns.
            out.push_back(foundation::share(std::move(v)));
        }
        return out;
    }();
    return columns;
}

// Hands out 52,000 single-column matrices in order, column i being precomputed()[i % 256], then
// nullopt.
class PrecomputedStream : public streams::BlockStream {
public:
    std::unique_ptr<streams::BlockStream> clone() const override { return std::make_unique<PrecomputedStream>(*this); }
    std::optional<RealMatrix> read() override {
        if (next_ >= spectrumColumns) return std::nullopt;
        const auto &c = precomputed()[size_t(next_++ % distinctColumns)];
        return RealMatrix::fromVectorList(std::vector<streams::RealColumn>{c}, StorageOrder::ColumnMajor);
    }
    // Converts the count of columns handed out into time, at 44100 / 256 columns per second.
    foundation::RealTime time() const override { return foundation::RealTime::fromFrames(44100.0 / 256, next_); }
    foundation::RealTime startTime() const override { return foundation::RealTime(); }

private:
    // Index of the next column. clone copies it, so a clone carries on from the same index.
    int64_t next_ = 0;
};

// A fresh folder for the backing files, removed at the end.
struct BenchDir {
    std::string path;
    // mkdtemp replaces the XXXXXX in place and creates the folder, and a failure throws.
    BenchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-columns-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    // Removes the folder recursively, including the backing files and the pwrite peer file.
    ~BenchDir() {
        std::filesystem::remove_all(path);
    }
};

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Makes a file-backed source of 513-high double columns fed by a fresh PrecomputedStream. Its
// backing files go in dir.
streams::ColumnSourceOf<double> filledSource(const BenchDir &dir) {
    streams::ColumnSourceSpec<double> spec{.id = 1, .height = spectrumHeight, .rate = 44100.0 / 256};
    auto s = streams::makeFileColumnSource<double>(spec, std::make_unique<PrecomputedStream>(),
                                                   storage::TempFolder(dir.path));
    // Reads just the last column (index 51,999) in the complete mode. This call is what
    // BM_FileSourceFillVsPwrite times as the fill.
    streams::read(s.source, spectrumColumns - 1, streams::RenderMode::complete(), 1);
    return s;
}

// The peer of a fill: each 32-bit column written with one pwrite.
void pwriteColumns(const std::string &path) {
    std::vector<std::vector<float>> narrowed;
    // Narrows the 256 columns to float on every call, so this conversion is part of the peer's
    // timed cost.
    for (const auto &c : precomputed()) narrowed.emplace_back(c->begin(), c->end());
    // O_TRUNC empties the file from the previous iteration, so each run writes from scratch.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // 513 × 4 = 2,052 bytes per column.
    size_t bytes = size_t(spectrumHeight) * sizeof(float);
    // Column i goes at offset i × 2,052, so 52,000 columns end at byte 106,704,000.
    for (int64_t i = 0; i < spectrumColumns; ++i)
        if (::pwrite(fd, narrowed[size_t(i % distinctColumns)].data(), bytes, off_t(i) * off_t(bytes)) != ssize_t(bytes))
            throw std::runtime_error("pwrite");
    ::close(fd);
}

// Each iteration times the project's fill, then the pwrite peer. The counters give mean
// milliseconds per iteration and project / peer, where a ratio above 1 means the fill was slower.
void BM_FileSourceFillVsPwrite(benchmark::State &state) {
    BenchDir dir;
    // Builds the shared columns before the loop, so neither side pays for building them.
    precomputed();
    double project = 0, peer = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // s is destroyed only when the iteration's body ends, after its time has been taken.
        auto s = filledSource(dir);
        project += secondsSince(t0);
        auto t1 = Clock::now();
        pwriteColumns(dir.path + "/peer");
        peer += secondsSince(t1);
    }
    double n = double(state.iterations());
    state.counters["project_ms"] = 1000 * project / n;
    state.counters["pwrite_ms"] = 1000 * peer / n;
    state.counters["ratio"] = project / peer;
}
BENCHMARK(BM_FileSourceFillVsPwrite)->Iterations(3)->Unit(benchmark::kMillisecond);

// Reading every stored column back in 1024-column windows, against one
// pread of each window's 32-bit values widened to 64-bit reals.
void BM_FileSourceReadBackVsPread(benchmark::State &state) {
    BenchDir dir;
    auto s = filledSource(dir);
    // The cast reaches the file columns behind the filled instance, so the peer can open the same
    // backing file.
    auto files = std::dynamic_pointer_cast<const streams::FileColumns>(s.instance->state().columns);
    int fd = ::open(files->store()->temp().path().c_str(), O_RDONLY);
    double project = 0, peer = 0;
    // Room for one full window: 1024 × 513 floats, or 2,101,248 bytes.
    std::vector<float> buffer(size_t(1024 * spectrumHeight));
    for (auto _ : state) {
        auto t0 = Clock::now();
        // 52,000 columns make 51 windows, and the last one starts at 51,200.
        for (int64_t start = 0; start < spectrumColumns; start += 1024) {
            auto r = streams::read(s.source, start, streams::RenderMode::nonBlocking(), 1024);
            benchmark::DoNotOptimize(r.data);
        }
        project += secondsSince(t0);
        auto t1 = Clock::now();
        for (int64_t start = 0; start < spectrumColumns; start += 1024) {
            // Shortens the last window: 52,000 − 51,200 = 800 columns.
            int64_t n = std::min<int64_t>(1024, spectrumColumns - start);
            size_t bytes = size_t(n * spectrumHeight) * sizeof(float);
            // Reads the window at the offset that a column-after-column layout of 32-bit values
            // gives: start × 513 × 4 bytes. A short read throws.
            if (::pread(fd, buffer.data(), bytes, off_t(start * spectrumHeight) * off_t(sizeof(float))) !=
                ssize_t(bytes))
                throw std::runtime_error("pread");
            // Widens to double, so the peer hands back values of the same width as the project's
            // reads.
            std::vector<double> widened(buffer.begin(), buffer.begin() + n * spectrumHeight);
            benchmark::DoNotOptimize(widened.data());
        }
        peer += secondsSince(t1);
    }
    ::close(fd);
    double n = double(state.iterations());
    state.counters["project_ms"] = 1000 * project / n;
    state.counters["pread_ms"] = 1000 * peer / n;
    state.counters["ratio"] = project / peer;
}
BENCHMARK(BM_FileSourceReadBackVsPread)->Iterations(5)->Unit(benchmark::kMillisecond);

// An in-memory maximum level (N = 16) over the filled file source, computed
// whole in the complete mode, then read back in windows.
void BM_MemoryLevelOverFileSource(benchmark::State &state) {
    BenchDir dir;
    auto s = filledSource(dir);
    double fill = 0, readBack = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Builds a maximum level that takes 16 source columns per column over the filled source.
        // Its construction falls inside the fill timing.
        auto level = streams::makeMemoryColumnLevel<double>(
            {.id = 2, .N = 16, .summariser = streams::columnSummariser(streams::SummaryKind::Maximum)}, s.source);
        // Asks for 52,000 columns from 0 in the complete mode, more than the level's 52,000 / 16 =
        // 3,250 columns.
        streams::read(level.source, 0, streams::RenderMode::complete(), spectrumColumns);
        fill += secondsSince(t0);
        auto t1 = Clock::now();
        // Reads the level's 3,250 columns in windows starting at 0, 1024, 2048 and 3072. The last
        // window covers 178 columns.
        for (int64_t start = 0; start < spectrumColumns / 16; start += 1024) {
            auto r = streams::read(level.source, start, streams::RenderMode::nonBlocking(), 1024);
            benchmark::DoNotOptimize(r.data);
        }
        readBack += secondsSince(t1);
    }
    double n = double(state.iterations());
    state.counters["fill_ms"] = 1000 * fill / n;
    state.counters["read_ms"] = 1000 * readBack / n;
}
BENCHMARK(BM_MemoryLevelOverFileSource)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// The allocator is set up as the server sets it up at start; with
// KS_BENCH_DEFAULT_HEAP set in the environment it keeps the C library's
// defaults (to see what the setting is worth).
int main(int argc, char **argv) {
    // keepFreedMemoryForReuse runs before any benchmark, unless the variable is set.
    if (std::getenv("KS_BENCH_DEFAULT_HEAP") == nullptr) foundation::keepFreedMemoryForReuse();
    benchmark::Initialize(&argc, argv);
    // Any command-line argument the library does not recognise exits with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
