// Which kind of summary level a tower makes for a source and a requested
// span. A level summarises N = R div S columns of its source (S the source's
// span in base columns, R the requested span), so one of its columns stands
// for N * S base columns (its resulting span). The kind follows from whether
// the source is columnar and from the resulting span against the tower's
// bound; with no bound every level is of the second (in-memory) kind:
//
//   source           span below the bound       otherwise
//   columnar         column level in a file     column level in memory
//   not columnar     stored level in a file     stored level in memory
//
// The element (reals or components) does not change the kind; it picks the
// real or the component form of it.
#pragma once

#include <cstdint>
#include <optional>

namespace streams {

struct LevelShape {
    int64_t N = 0;     // source columns per level column
    int64_t span = 0;  // base columns per level column: N * S
};

// N = R div S, rounding toward negative infinity (Div when S is 0), and the
// resulting span N * S (Overflow when it overflows).
LevelShape levelShape(int64_t sourceSpan, int64_t requestedSpan);

enum class LevelKind {
    ColumnsInFile,    // the columnar engine over a column store
    ColumnsInMemory,  // the columnar engine over an in-memory trie
    StoredInFile,     // batches appended to a file-backed linear store
    StoredInMemory,   // batches appended to an in-memory linear store
};

LevelKind levelKind(bool columnarSource, int64_t resultingSpan, std::optional<int64_t> bound);

}  // namespace streams
