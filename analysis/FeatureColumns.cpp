/*
 * Keeps columns of `height` reals in tiles of T columns laid out row by row (value i of the tile's
 * columns side by side), with only the tile being filled in memory: append places each column into
 * `filling_`, and the column that completes a tile has the tile packed per row into aligned runs
 * of equal bits and written to a temporary file. readTile unpacks a stored tile, and TileBand
 * holds a ring of consecutive unpacked tiles so that a forward walk reads each tile from the file
 * once. distancesTo runs one of three kernels over each tile for up to L other columns at once,
 * and LineDistances keeps one batch of such lines and recomputes only when a line or range falls
 * outside it. The float conversion of the sums rounds under the current mode, which
 * DistanceRounding holds at nearest.
 */
#include "analysis/FeatureColumns.h"

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "foundation/Simd.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <new>
#include <string>

namespace analysis {

namespace {
constexpr int64_t T = FeatureColumns::tileWidth;

constexpr int64_t L = FeatureColumns::batchLines;

// out[l * T + c] = the sum over i < k of |tile[i * T + c] - others[l][i]|, in
// index order from 0.0, for the L lines at once: each value of the tile is
// loaded once for all of them. The tile is walked in slices of S cells so
// that the L x S sums stay in vector registers; each lane still adds in index
// order, so every slice width gives the same bits.
template <int64_t S>
[[gnu::always_inline]] inline void tileSlices(const double *tile, const double *const *others, int64_t k,
                                              double *out) {
    for (int64_t c0 = 0; c0 < T; c0 += S) {
        // Zeroed so that each lane's sum starts from 0.0, as the index-order summation requires.
        double acc[L][S] = {};
        for (int64_t i = 0; i < k; ++i) {
            // Row i of the tile starts at i * T, so row[c] is value i of column c0 + c.
            const double *row = tile + i * T + c0;
            for (int64_t l = 0; l < L; ++l) {
                const double o = others[l][i];
                for (int64_t c = 0; c < S; ++c) acc[l][c] += std::fabs(row[c] - o);
            }
        }
        // Only after all k values are summed is a slice written out, so `out` never holds a
        // partial sum.
        for (int64_t l = 0; l < L; ++l)
            for (int64_t c = 0; c < S; ++c) out[l * T + c0 + c] = acc[l][c];
    }
}

// The slice width of each level: as many sums as its vector registers hold.
void tileDistancesScalar(const double *tile, const double *const *others, int64_t k, double *out) {
    tileSlices<4>(tile, others, k, out);
}
KS_SIMD_AVX2 void tileDistancesAvx2(const double *tile, const double *const *others, int64_t k, double *out) {
    tileSlices<8>(tile, others, k, out);
}
KS_SIMD_AVX512 void tileDistancesAvx512(const double *tile, const double *const *others, int64_t k, double *out) {
    tileSlices<32>(tile, others, k, out);
}

}  // namespace

// A height of 0 is accepted; only a negative one raises.
FeatureColumns::FeatureColumns(int64_t height, const storage::TempFolder &tempDir)
    : height_(height), tempDir_(tempDir) {
    if (height < 0) throw foundation::SizeFailure();
}

FeatureColumns::FeatureColumns(int64_t height, const std::vector<std::vector<double>> &columns,
                               const storage::TempFolder &tempDir)
    : FeatureColumns(height, tempDir) {
    for (const std::vector<double> &col : columns) {
        if (static_cast<int64_t>(col.size()) != height) throw foundation::SizeFailure();
        append(col.data());
    }
}

void FeatureColumns::append(const double *values) {
    // Allocated on the first append only and never cleared: later tiles overwrite it slot by slot,
    // and Checked::mul raises rather than wrap on T * height_.
    if (filling_.empty()) filling_.assign(static_cast<size_t>(foundation::Checked::mul(T, height_)), 0.0);
    // The column takes slot count_ % T of the tile, its value i landing at i * T + slot; for
    // example column 33 goes to slot 1.
    double *at = filling_.data() + count_ % T;
    for (int64_t i = 0; i < height_; ++i) at[i * T] = values[i];
    // Only the column in the last slot completes a tile, which is when the file is first created
    // and a tile is written.
    if (count_ % T == T - 1) {
        try {
            if (!file_) file_ = storage::TempBackingFileFn::create(tempDir_);
            writeFilling(packingOfFilling());
        } catch (const foundation::Fail &e) {
            // count_ and stored_ are not advanced on this path, so the failing column is not
            // counted.
            throw FeatureStoreFailure(e.message());
        }
        ++stored_;
    }
    ++count_;
}

namespace {

// The same bound as the uint8_t packing indices 0..255 kept in tilePacking_.
constexpr size_t maxPackings = 256;

// Compares bits rather than values, so -0.0 and 0.0 differ and a NaN equals only the same NaN;
// unpacking then restores every bit.
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// log2 of the longest run of columns, a power of two up to T and aligned to
// a multiple of itself, over which the row's values all have the same bits.
uint8_t runOf(const double *row) {
    // At step s the runs of r = 2^s columns are already constant, so comparing each run's first
    // value with the next run's tells whether runs of 2r are; a row constant in pairs but not in
    // fours returns 1, an all-equal row returns 5.
    uint8_t s = 0;
    for (int64_t r = 1; r < T; r *= 2, ++s)
        for (int64_t c = 0; c < T; c += 2 * r)
            if (!sameBits(row[c], row[c + r])) return s;
    return s;
}

}  // namespace

uint8_t FeatureColumns::packingOfFilling() {
    // Packing 0 is added on the first call with every run 0, so that it keeps all T * height
    // values and fits any tile.
    if (packings_.empty()) {
        packings_.emplace_back(static_cast<size_t>(height_), uint8_t{0});
        packedValues_.push_back(T * height_);
    }
    std::vector<uint8_t> runs(static_cast<size_t>(height_));
    for (int64_t i = 0; i < height_; ++i) runs[size_t(i)] = runOf(filling_.data() + i * T);
    // The last tile's packing first: a stream's tiles mostly share one.
    const uint8_t last = tilePacking_.empty() ? 0 : tilePacking_.back();
    if (packings_[last] == runs) return last;
    for (size_t p = 0; p < packings_.size(); ++p)
        if (packings_[p] == runs) return static_cast<uint8_t>(p);
    // Past the bound every further tile is kept whole, which always fits.
    if (packings_.size() == maxPackings) return 0;
    int64_t values = 0;
    // A row with run s keeps T >> s values; rows with runs {0, 5} give 32 + 1 = 33 values.
    for (const uint8_t s : runs) values += T >> s;
    packings_.push_back(std::move(runs));
    packedValues_.push_back(values);
    // The size is at most maxPackings here, so the index fits in uint8_t.
    return static_cast<uint8_t>(packings_.size() - 1);
}

void FeatureColumns::writeFilling(uint8_t p) {
    const std::vector<uint8_t> &runs = packings_[p];
    packed_.resize(static_cast<size_t>(packedValues_[p]));
    double *out = packed_.data();
    // Each row keeps the first value of each aligned run of 2^runs[i] columns, in column order,
    // which readTile undoes.
    for (int64_t i = 0; i < height_; ++i) {
        const int64_t r = int64_t{1} << runs[size_t(i)];
        for (int64_t c = 0; c < T; c += r) *out++ = filling_[size_t(i * T + c)];
    }
    storage::BackingFileFn<storage::DoubleElement>::write(file_->file(), storedValues_, packed_);
    // Recorded only after the write returns, so a failed write leaves no tile entry and stored_
    // unchanged.
    tileStart_.push_back(storedValues_);
    tilePacking_.push_back(p);
    storedValues_ += packedValues_[p];
}

void FeatureColumns::readTile(int64_t t, double *out) const {
    if (t < 0 || t >= stored_) throw foundation::SubscriptFailure();
    const uint8_t p = tilePacking_[size_t(t)];
    std::vector<double> packed;
    try {
        packed = storage::BackingFileFn<storage::DoubleElement>::read(file_->file(), tileStart_[size_t(t)],
                                                                      packedValues_[p]);
    } catch (const foundation::Fail &e) {
        throw FeatureStoreFailure(e.message());
    }
    // A short read is reported as an internal Fail rather than a store failure.
    if (static_cast<int64_t>(packed.size()) != packedValues_[p])
        throw foundation::Fail("Internal error: feature tile " + std::to_string(t) + " is not in its store");
    const std::vector<uint8_t> &runs = packings_[p];
    const double *in = packed.data();
    for (int64_t i = 0; i < height_; ++i) {
        const int64_t r = int64_t{1} << runs[size_t(i)];
        // Each kept value is repeated over its run of r columns, rebuilding the full T-wide row in
        // `out`, which must hold T * height values.
        for (int64_t c = 0; c < T; c += r) std::fill_n(out + i * T + c, r, *in++);
    }
}

double FeatureColumns::value(int64_t c, int64_t i) const {
    if (c < 0 || c >= count_ || i < 0 || i >= height_) throw foundation::SubscriptFailure();
    // A fresh band per call, so a stored tile is read from the file again on every call.
    TileBand band;
    return band.tile(*this, c / T)[i * T + c % T];
}

std::vector<double> FeatureColumns::column(int64_t c) const {
    TileBand band;
    return column(c, band);
}

std::vector<double> FeatureColumns::column(int64_t c, TileBand &band) const {
    if (c < 0 || c >= count_) throw foundation::SubscriptFailure();
    // The column's values lie T apart from this pointer.
    const double *tile = band.tile(*this, c / T) + c % T;
    std::vector<double> v(static_cast<size_t>(height_));
    for (int64_t i = 0; i < height_; ++i) v[static_cast<size_t>(i)] = tile[i * T];
    return v;
}

void FeatureColumns::distancesTo(const double *other, int64_t k, int64_t from, int64_t count, float *out) const {
    // With one line, a stride of `count` keeps the results in a single row.
    distancesTo(&other, 1, k, from, count, out, count);
}

void FeatureColumns::distancesTo(const double *const *others, int64_t lines, int64_t k, int64_t from, int64_t count,
                                 float *out, int64_t stride) const {
    distancesTo(foundation::simd::level(), others, lines, k, from, count, out, stride);
}

void FeatureColumns::distancesTo(foundation::simd::Level level, const double *const *others, int64_t lines, int64_t k,
                                 int64_t from, int64_t count, float *out, int64_t stride) const {
    TileBand band;
    distancesTo(band, level, others, lines, k, from, count, out, stride);
}

void FeatureColumns::distancesTo(TileBand &band, foundation::simd::Level level, const double *const *others,
                                 int64_t lines, int64_t k, int64_t from, int64_t count, float *out,
                                 int64_t stride) const {
    // An empty range returns before any check, so `from` is not validated when count is 0.
    if (count <= 0) return;
    // stride < count would let a line overwrite the previous one's results.
    if (from < 0 || from + count > count_ || k > height_ || lines < 1 || lines > L || stride < count)
        throw foundation::SubscriptFailure();
    // Fewer lines than a batch repeat the first; their sums are not kept.
    const double *batch[L];
    for (int64_t l = 0; l < L; ++l) batch[l] = others[l < lines ? l : 0];
    const int64_t end = from + count;
    const auto tileDistances =
        foundation::simd::pick(level, tileDistancesScalar, tileDistancesAvx2, tileDistancesAvx512);
    // The band keeps only tiles from `from`'s onwards, bounding what it holds during a forward
    // walk.
    band.letGoBelow(from / T);
    // Example with T = 32, from = 40, count = 30: tiles 1 and 2 are visited, keeping columns
    // 40..63 of tile 1 and 64..69 of tile 2.
    for (int64_t t = from / T; t * T < end; ++t) {
        double acc[L * T];
        // The kernel sums all T columns of the tile, including slots of the filling tile past
        // count_; only lo..hi are copied out.
        tileDistances(band.tile(*this, t), batch, k, acc);
        const int64_t lo = std::max(from, t * T);
        const int64_t hi = std::min(end, (t + 1) * T);
        for (int64_t l = 0; l < lines; ++l)
            for (int64_t c = lo; c < hi; ++c) out[l * stride + c - from] = static_cast<float>(acc[l * T + c - t * T]);
    }
}

namespace {
constexpr std::align_val_t cacheLine{64};
}

// Memory from the aligned operator new[] must go to the aligned delete with the same alignment.
void TileBand::FreeAligned::operator()(double *p) const { ::operator delete[](p, cacheLine); }

const double *TileBand::tile(const FeatureColumns &columns, int64_t t) {
    if (t < 0 || t * T >= columns.count()) throw foundation::SubscriptFailure();
    // The filling tile is served in place from `filling_` and never enters the ring.
    if (t >= columns.storedTiles()) return columns.filling();
    // Only the tile just after the run extends it; any tile outside first_ .. first_ + held_ or of
    // another FeatureColumns begins a new run there.
    if (of_ != &columns || t < first_ || t > first_ + held_) restart(columns, t);
    if (t == first_ + held_) {
        // After a restart on other columns capacity_ is 0, so the first load also allocates the
        // ring.
        if (held_ == capacity_) grow();
        columns.readTile(t, slot(t));
        ++held_;
        ++loads_;
        mostHeld_ = std::max(mostHeld_, held_);
    }
    return slot(t);
}

void TileBand::grow() {
    // Capacity goes 0, 8, 10, 12, 15, ...; since the held run fits the old ring, it also fits the
    // larger one without two tiles sharing a slot.
    const int64_t capacity = std::max<int64_t>(8, capacity_ + capacity_ / 4);
    const auto values = static_cast<size_t>(foundation::Checked::mul(capacity, tileValues_));
    std::unique_ptr<double[], FreeAligned> slots(
        static_cast<double *>(::operator new[](values * sizeof(double), cacheLine)));
    for (int64_t t = first_; t < first_ + held_; ++t)
        std::copy_n(slot(t), tileValues_, slots.get() + (t % capacity) * tileValues_);
    slots_ = std::move(slots);
    capacity_ = capacity;
}

void TileBand::letGoBelow(int64_t t) {
    // With first_ = 3, held_ = 4: t = 5 drops two tiles, leaving first_ = 5, held_ = 2; t = 10
    // drops all four.
    const int64_t dropped = std::clamp<int64_t>(t - first_, 0, held_);
    first_ += dropped;
    held_ -= dropped;
    // An empty run moves its start to t, so the next tile(t) extends it instead of restarting.
    if (held_ == 0) first_ = std::max(first_, t);
}

void TileBand::restart(const FeatureColumns &columns, int64_t t) {
    if (of_ != &columns) {
        // Another sequence's tiles may be of another size.
        slots_.reset();
        capacity_ = 0;
        tileValues_ = T * columns.height();
    }
    of_ = &columns;
    first_ = t;
    held_ = 0;
}

const float *LineDistances::line(const FeatureColumns &along, const FeatureColumns &fixed, int64_t k, int64_t line,
                                 int64_t from, int64_t count) {
    ++asked_;
    // Reuse requires the whole asked range inside the kept span, not just the line inside the kept
    // batch.
    const bool kept = line >= first_ && line < first_ + lines_ && from >= from_ && from + count <= from_ + span_;
    if (!kept) compute(along, fixed, k, line, from, count);
    return values_.data() + (line - first_) * span_ + (from - from_);
}

void LineDistances::compute(const FeatureColumns &along, const FeatureColumns &fixed, int64_t k, int64_t line,
                            int64_t from, int64_t count) {
    if (line < 0 || line >= fixed.count() || k > fixed.height()) throw foundation::SubscriptFailure();
    // Near the end of `fixed` the batch holds fewer than L lines.
    const int64_t lines = std::min(L, fixed.count() - line);
    const int64_t start = from / T * T;
    // The end of the range plus `reach` is rounded up to a whole tile: with T = reach = 32, from =
    // 40, count = 10, start is 32 and beyond is 96, so the span is 64 when `along` has 96 columns.
    const int64_t beyond = foundation::Checked::add(from + count, reach + T - 1) / T * T;
    // The span always covers from + count even if `along` is shorter, in which case distancesTo
    // raises.
    const int64_t span = std::max(from + count, std::min(along.count(), beyond)) - start;
    // The fixed lines' first k values are copied out because a band's tile pointer is valid only
    // until its next call; resizing before the loop keeps the batch pointers stable.
    others_.resize(static_cast<size_t>(L * k));
    const double *batch[L];
    fixed_.letGoBelow(line / T);
    for (int64_t l = 0; l < lines; ++l) {
        const double *tile = fixed_.tile(fixed, (line + l) / T) + (line + l) % T;
        for (int64_t i = 0; i < k; ++i) others_[static_cast<size_t>(l * k + i)] = tile[i * T];
        batch[l] = others_.data() + l * k;
    }
    // Computed into `spare_` and swapped in only on success, so a failure leaves the kept batch
    // and its bounds as they were.
    spare_.resize(static_cast<size_t>(lines * span));
    along.distancesTo(along_, foundation::simd::level(), batch, lines, k, start, span, spare_.data(), span);
    std::swap(values_, spare_);
    first_ = line;
    lines_ = lines;
    from_ = start;
    span_ = span;
    ++batches_;
    distances_ += lines * span;
}

// The float conversion in distancesTo rounds under this mode.
DistanceRounding::DistanceRounding() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
DistanceRounding::~DistanceRounding() { std::fesetround(saved_); }

}  // namespace analysis
