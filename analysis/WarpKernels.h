// The inner loops of the band-limited warping (ConstrainedDTW), written so
// that they run several cells at once while giving the same bits as the
// cell-by-cell recurrence.
//
// Costs are sums of non-negative distances: never negative zeros, and a NaN
// only where a NaN came in, so a minimum does not depend on the order its
// candidates meet, and adding a distance to the smaller of two costs gives
// the smaller of the two sums (rounding to nearest is monotone).
#pragma once

#include <cstdint>

#include "foundation/Simd.h"

namespace analysis::warpkernels {

// The costs of a new line beyond `prev` (L costs): for j = start .. L - 1,
// with d = dist[j - start],
//   out[j - start] = min(prev[j] + d, prev[j - 1] + w d, before + d)
// where `before` is out[j - start - 1], or prev[start - 1] for the first
// cell when start > 0; the first cell of a line with start 0 has only its
// first candidate. Returns false when any candidate is NaN (out is then
// unspecified).
//
// The chain through `before` is what makes a line slow cell by cell. Long
// lines are cut into stretches; each stretch is first run as if its first
// cell had no `before`, all stretches side by side; then the true chain is
// carried in from the start and stops in each stretch at the first cell
// where it no longer wins, since from there on both runs agree.
bool lineCosts(const float *prev, int64_t L, int64_t start, const float *dist, float w, float *out);

// The step the back-track takes at each cell of a new line (0: diagonal,
// 1: (x - 1, y), 2: (x, y - 1)) from the predecessors at hand when the line
// is made, for j = start .. L - 1:
//   across = prev[j], g = prev[j - 1] (beforeFirst at j = 0),
//   onLine = line[j - start - 1] (+inf at j = start);
// along Y (a new column) l = across, dn = onLine; along X the other way
// round. steps[j - start] = dn < min(g, l) ? 2 : g <= l ? 0 : 1, the
// diagonal first on a tie.
// alternatives[j - start] for j > start is the choice should the cell before
// on the line be dropped later: along Y whether g <= l, along X whether
// dn < g. alternatives[0] is left as it was.
void lineSteps(const float *prev, int64_t L, int64_t start, const float *line, float beforeFirst, bool alongY,
               uint8_t *steps, uint8_t *alternatives);

// The smallest of v[0 .. count - 1] (+inf for none), and whether any is NaN.
float minimum(const float *v, int64_t count, bool &unordered);

// The same three at a given level of foundation/Simd.h (the forms above run
// the process's level): every level gives the same bits.
bool lineCosts(foundation::simd::Level level, const float *prev, int64_t L, int64_t start, const float *dist, float w,
               float *out);
void lineSteps(foundation::simd::Level level, const float *prev, int64_t L, int64_t start, const float *line,
               float beforeFirst, bool alongY, uint8_t *steps, uint8_t *alternatives);
float minimum(foundation::simd::Level level, const float *v, int64_t count, bool &unordered);

}  // namespace analysis::warpkernels
