// The column summariser: cuts a matrix of columns into consecutive groups of
// N and reduces every group, value by value, to one column by its minimum,
// its maximum or its root mean square. Summary levels and towers call it on
// every block they read. Groups are taken from the first column; the last
// group holds what is left when fewer than N columns remain.
//
//   RealMatrix s = summarise(4, block, SummaryKind::Maximum);
#pragma once

#include <cstdint>

#include "foundation/Matrix.h"

namespace streams {

// The reduction of a summary level, in its one-byte encoding.
enum class SummaryKind : uint8_t { Minimum = 0, Rms = 1, Maximum = 2 };

// The summary columns of m's columns in groups of N, column-major, in group
// order: rows(m) rows and ceil(columns(m) / N) columns.
//  - N < 1 raises Subscript; m of other than two dimensions raises Empty.
//  - N = 1 with minimum or maximum, and m without columns, return m itself.
//  - Minimum and maximum pass over NaN: a NaN value leaves the accumulator,
//    a NaN accumulator takes the value; a position that is NaN in every
//    column of a group stays NaN.
//  - Root mean square divides by the columns of the group, so the last,
//    shorter group is averaged over its own columns; with N = 1 every value
//    becomes its absolute value.
// m may be stored either way: a row-major m is read along its rows, without
// being rebuilt column by column.
foundation::RealMatrix summarise(int64_t N, const foundation::RealMatrix &m, SummaryKind kind);

}  // namespace streams
