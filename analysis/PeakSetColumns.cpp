/*
 * Encodes each peak set into a fixed-height column of reals and keeps it in a file-backed column
 * store, so PeakSetColumns serves the ColumnArray interface by encoding on store and decoding on
 * every read. Encoding stores the point count, then four values per point, bit-casting the
 * integers so they round-trip exactly; decoding checks the column's height and count before
 * rebuilding the points.
 */
#include "analysis/PeakSetColumns.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <string>

#include "foundation/Failure.h"

namespace analysis::Vectrogram {

namespace {

constexpr int64_t perPoint = 4;
// The packed link of a point that continues nothing.
constexpr int32_t noLink = std::numeric_limits<int32_t>::min();

// The lower bound excludes the noLink sentinel itself, so a stored link never reads back as no
// link.
int32_t narrowed(int64_t v, const char *what) {
    if (v <= int64_t(noLink) || v > int64_t(std::numeric_limits<int32_t>::max()))
        throw foundation::Fail(std::string("Vectrogram point ") + what + " out of range: " + std::to_string(v));
    return int32_t(v);
}

double packed(const Point &p) {
    const uint32_t bin = uint32_t(narrowed(p.bin, "bin"));
    const uint32_t link = uint32_t(p.link ? narrowed(*p.link, "link") : noLink);
    // Bin in the low 32 bits, link in the high 32, bit-cast into a double so the file keeps the
    // exact bits.
    return std::bit_cast<double>(uint64_t(bin) | (uint64_t(link) << 32));
}

void unpack(double v, Point &p) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    p.bin = int32_t(uint32_t(bits));
    const int32_t link = int32_t(uint32_t(bits >> 32));
    // Only a non-sentinel link is set; otherwise p.link is left untouched.
    if (link != noLink) p.link = link;
}

}  // namespace

std::vector<double> encode(const PeakSet &set) {
    if (set.size() > maxPoints)
        throw foundation::Fail("Vectrogram peak set of " + std::to_string(set.size()) + " points, more than " +
                               std::to_string(maxPoints));
    // Slots past the last point stay 0.0, so every column has storedHeight values.
    std::vector<double> out(size_t(storedHeight), 0.0);
    out[0] = double(set.size());
    double *at = out.data() + 1;
    for (const Point &p : set) {
        at[0] = std::bit_cast<double>(p.time.ticks());
        at[1] = p.magnitude;
        at[2] = p.frequency;
        at[3] = packed(p);
        at += perPoint;
    }
    return out;
}

PeakSet decode(std::span<const double> values) {
    if (int64_t(values.size()) != storedHeight)
        throw foundation::Fail("Vectrogram store column of " + std::to_string(values.size()) + " values");
    const double count = values[0];
    // The negated test also rejects a NaN count, and the second test rejects a fractional one such
    // as 2.5.
    if (!(count >= 0.0 && count <= double(maxPoints)) || count != double(int64_t(count)))
        throw foundation::Fail("Vectrogram store column with a count of " + std::to_string(count));
    PeakSet out(static_cast<size_t>(count));
    const double *at = values.data() + 1;
    for (Point &p : out) {
        p.time = RealTime::fromTicks(std::bit_cast<int64_t>(at[0]));
        p.magnitude = at[1];
        p.frequency = at[2];
        unpack(at[3], p);
        at += perPoint;
    }
    return out;
}

PeakSetColumns::PeakSetColumns(const storage::TempFolder &tempDir)
    : store_(std::make_shared<storage::DoubleColumnStore>(storedHeight, tempDir)) {}

int64_t PeakSetColumns::length() const { return store_->written().size(); }

// Within length(), a column may still be unwritten; sub(i) tells whether it was.
bool PeakSetColumns::holds(int64_t i) const { return i >= 0 && i < length() && store_->written().sub(i); }

PeakSet PeakSetColumns::column(int64_t i) const {
    std::optional<std::vector<double>> values = store_->readColumn(i);
    if (!values) throw foundation::SubscriptFailure();
    return decode(*values);
}

std::vector<PeakSet> PeakSetColumns::columns(int64_t i, int64_t n) const {
    std::vector<PeakSet> out;
    out.reserve(size_t(std::max<int64_t>(n, 0)));
    // A false result from visitColumns, such as a range past the written columns, raises
    // SubscriptFailure; each column is decoded as it is visited.
    if (!store_->visitColumns(i, n, [&](int64_t, std::span<const double> c) { out.push_back(decode(c)); }))
        throw foundation::SubscriptFailure();
    return out;
}

std::shared_ptr<const streams::ColumnArray<PeakSet>> PeakSetColumns::store(int64_t i, const PeakSet &c) const {
    if (i < 0) throw foundation::SubscriptFailure();
    store_->writeColumn(i, encode(c));
    // Returns this same array, which needs the object to be owned by a shared_ptr.
    return shared_from_this();
}

}  // namespace analysis::Vectrogram
