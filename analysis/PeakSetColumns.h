// Where a vectrogram keeps its peak sets: a column store of 64-bit reals in
// the temporary folder, one store column per peak set, so that the sets of a
// long recording stay out of memory. A set of up to `maxPoints` points takes a
// column of 1 + 4 maxPoints values: its point count, then for each point the
// bits of its time in ticks, its magnitude, its frequency and the bits of its
// bin and link packed as two 32-bit integers; the slots past the count stay
// 0. Every value goes to the file and back with all its bits, so a set reads
// back equal to the one stored.
//
// Storing writes at once and returns the same array (as every file-backed
// column array does); a run is read back set by set through the store's small
// buffer, so reading n sets costs the sets and nothing of their file size.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "analysis/VectrogramPoints.h"
#include "storage/ColumnarBacking.h"
#include "storage/OpenDescriptors.h"
#include "streams/ColumnArray.h"

namespace analysis::Vectrogram {

// The values of a set in its store column. A set of more than maxPoints
// points, or a bin or link outside the 32-bit integers, raises Fail.
inline constexpr int64_t storedHeight = 1 + 4 * int64_t(maxPoints);
std::vector<double> encode(const PeakSet &set);
// The set of a store column; a count outside 0 .. maxPoints or a column of
// another height raises Fail.
PeakSet decode(std::span<const double> values);

class PeakSetColumns : public streams::ColumnArray<PeakSet>,
                       public std::enable_shared_from_this<PeakSetColumns> {
public:
    // The store's file is created in tempDir at once; its failures pass
    // through unchanged.
    explicit PeakSetColumns(const storage::TempFolder &tempDir);

    int64_t length() const override;
    bool holds(int64_t i) const override;
    PeakSet column(int64_t i) const override;
    std::vector<PeakSet> columns(int64_t i, int64_t n) const override;
    std::shared_ptr<const streams::ColumnArray<PeakSet>> store(int64_t i, const PeakSet &c) const override;

private:
    std::shared_ptr<storage::DoubleColumnStore> store_;
};

}  // namespace analysis::Vectrogram
