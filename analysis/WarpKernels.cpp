#include "analysis/WarpKernels.h"

#include <limits>

#include "foundation/Simd.h"

namespace analysis::warpkernels {

namespace simd = foundation::simd;
using simd::Level;

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// Lines run in this many stretches side by side once each stretch would
// hold at least `shortestStretch` cells.
constexpr int64_t stretches = 8;
constexpr int64_t shortestStretch = 32;

// a < b ? a : b: the smaller, or b when either is NaN (one vector
// instruction where there is one).
inline float smaller(float a, float b) { return a < b ? a : b; }

// out[i] = the smaller of the cell's candidates from prev (across and
// diagonal), for i = 1 .. count - 1; whether any was NaN.
[[gnu::always_inline]] inline bool candidatesLoop(const float *prev, int64_t count, const float *dist, float w,
                                                  float *out) {
    int bad = 0;
    for (int64_t i = 1; i < count; ++i) {
        const float here = prev[i] + dist[i];
        const float diagonal = prev[i - 1] + w * dist[i];
        bad |= static_cast<int>(here != here) | static_cast<int>(diagonal != diagonal);
        out[i] = smaller(diagonal, here);
    }
    return bad != 0;
}

// The loops marked as kernels here are built for every level of
// foundation/Simd.h, and run at the caller's; rounding is the same in each.
bool candidatesScalar(const float *prev, int64_t count, const float *dist, float w, float *out) {
    return candidatesLoop(prev, count, dist, w, out);
}
KS_SIMD_AVX2 bool candidatesAvx2(const float *prev, int64_t count, const float *dist, float w, float *out) {
    return candidatesLoop(prev, count, dist, w, out);
}
KS_SIMD_AVX512 bool candidatesAvx512(const float *prev, int64_t count, const float *dist, float w, float *out) {
    return candidatesLoop(prev, count, dist, w, out);
}

// out[i] = min(out[i], out[i - 1] + dist[i]) for i = from .. to - 1, in order.
void chain(const float *dist, int64_t from, int64_t to, float *out) {
    float cur = out[from - 1];
    for (int64_t i = from; i < to; ++i) {
        cur = smaller(cur + dist[i], out[i]);
        out[i] = cur;
    }
}

// The chain over out[1 .. count - 1] in `stretches` stretches of s cells and
// a tail: each stretch run from its own first cell, all side by side, then
// the chain carried in from out[0] until it stops winning in each.
void chainInStretches(const float *dist, int64_t count, float *out) {
    const int64_t s = (count - 1) / stretches;
    float c[stretches];
    for (int64_t k = 0; k < stretches; ++k) c[k] = out[1 + k * s];
    for (int64_t t = 1; t < s; ++t) {
#pragma GCC unroll 8
        for (int64_t k = 0; k < stretches; ++k) {
            const int64_t i = 1 + k * s + t;
            c[k] = smaller(c[k] + dist[i], out[i]);
            out[i] = c[k];
        }
    }
    float carry = out[0];
    for (int64_t k = 0; k < stretches; ++k) {
        const int64_t end = 1 + (k + 1) * s;
        for (int64_t i = 1 + k * s; i < end; ++i) {
            const float v = carry + dist[i];
            if (!(v < out[i])) break;
            out[i] = v;
            carry = v;
        }
        carry = out[end - 1];
    }
    chain(dist, 1 + stretches * s, count, out);
}

// 2 when dn is below both, else 0 when g is not above l, else 1.
inline uint8_t step(float g, float l, float dn) {
    const bool diagonalFirst = g <= l;
    const bool down = dn < (diagonalFirst ? g : l);
    return static_cast<uint8_t>(2 * static_cast<int>(down) + static_cast<int>(!down && !diagonalFirst));
}

template <bool alongY>
[[gnu::always_inline]] inline void stepsAlong(const float *prev, int64_t L, int64_t start, const float *line,
                                              float beforeFirst, uint8_t *steps, uint8_t *alternatives) {
    {
        const float across = prev[start], g = start > 0 ? prev[start - 1] : beforeFirst;
        steps[0] = alongY ? step(g, across, infinity) : step(g, infinity, across);
    }
    const int64_t count = L - start;
    const float *p = prev + start;
    for (int64_t i = 1; i < count; ++i) {
        const float across = p[i], g = p[i - 1], onLine = line[i - 1];
        const float l = alongY ? across : onLine;
        const float dn = alongY ? onLine : across;
        steps[i] = step(g, l, dn);
        alternatives[i] = alongY ? g <= l : dn < g;
    }
}

using StepsForm = void (*)(const float *prev, int64_t L, int64_t start, const float *line, float beforeFirst,
                          uint8_t *steps, uint8_t *alternatives);

template <bool alongY>
void stepsScalar(const float *prev, int64_t L, int64_t start, const float *line, float beforeFirst, uint8_t *steps,
                 uint8_t *alternatives) {
    stepsAlong<alongY>(prev, L, start, line, beforeFirst, steps, alternatives);
}
template <bool alongY>
KS_SIMD_AVX2 void stepsAvx2(const float *prev, int64_t L, int64_t start, const float *line, float beforeFirst,
                            uint8_t *steps, uint8_t *alternatives) {
    stepsAlong<alongY>(prev, L, start, line, beforeFirst, steps, alternatives);
}
template <bool alongY>
KS_SIMD_AVX512 void stepsAvx512(const float *prev, int64_t L, int64_t start, const float *line, float beforeFirst,
                                uint8_t *steps, uint8_t *alternatives) {
    stepsAlong<alongY>(prev, L, start, line, beforeFirst, steps, alternatives);
}

template <bool alongY>
StepsForm stepsForm(Level level) {
    return simd::pick<StepsForm>(level, stepsScalar<alongY>, stepsAvx2<alongY>, stepsAvx512<alongY>);
}

}  // namespace

bool lineCosts(Level level, const float *prev, int64_t L, int64_t start, const float *dist, float w, float *out) {
    const int64_t count = L - start;
    if (count <= 0) return true;
    const float d0 = dist[0];
    float first = prev[start] + d0;
    bool bad = first != first;
    if (start > 0) {
        const float before = prev[start - 1];
        const float diagonal = before + w * d0, vertical = before + d0;
        bad |= (diagonal != diagonal) || (vertical != vertical);
        first = smaller(smaller(diagonal, first), vertical);
    }
    out[0] = first;
    // Neither the distances nor the costs are negative, so the chain's own
    // candidate is NaN only where these two are.
    bad |= simd::pick(level, candidatesScalar, candidatesAvx2, candidatesAvx512)(prev + start, count, dist, w, out);
    if (count - 1 >= stretches * shortestStretch)
        chainInStretches(dist, count, out);
    else
        chain(dist, 1, count, out);
    return !bad;
}

bool lineCosts(const float *prev, int64_t L, int64_t start, const float *dist, float w, float *out) {
    return lineCosts(simd::level(), prev, L, start, dist, w, out);
}

void lineSteps(Level level, const float *prev, int64_t L, int64_t start, const float *line, float beforeFirst,
               bool alongY, uint8_t *steps, uint8_t *alternatives) {
    if (L - start <= 0) return;
    const StepsForm form = alongY ? stepsForm<true>(level) : stepsForm<false>(level);
    form(prev, L, start, line, beforeFirst, steps, alternatives);
}

void lineSteps(const float *prev, int64_t L, int64_t start, const float *line, float beforeFirst, bool alongY,
               uint8_t *steps, uint8_t *alternatives) {
    lineSteps(simd::level(), prev, L, start, line, beforeFirst, alongY, steps, alternatives);
}

namespace {

[[gnu::always_inline]] inline float minimumLoop(const float *v, int64_t count, bool &unordered) {
    // Sixteen lanes at a time, written as vectors: the compiler does not
    // turn a minimum that must keep NaNs apart into vector code by itself.
    using Floats = float __attribute__((vector_size(64)));
    using Ints = int32_t __attribute__((vector_size(64)));
    constexpr int64_t lanes = sizeof(Floats) / sizeof(float);
    Floats m = Floats{} + infinity;
    Ints bad = {};
    int64_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        Floats x;
        __builtin_memcpy(&x, v + i, sizeof x);
        bad |= x != x;
        m = x < m ? x : m;
    }
    float r = infinity;
    int32_t any = 0;
    for (int64_t k = 0; k < lanes; ++k) {
        r = smaller(m[k], r);
        any |= bad[k];
    }
    for (; i < count; ++i) {
        any |= static_cast<int32_t>(v[i] != v[i]);
        r = smaller(v[i], r);
    }
    unordered = any != 0;
    return r;
}

float minimumScalar(const float *v, int64_t count, bool &unordered) { return minimumLoop(v, count, unordered); }
KS_SIMD_AVX2 float minimumAvx2(const float *v, int64_t count, bool &unordered) {
    return minimumLoop(v, count, unordered);
}
KS_SIMD_AVX512 float minimumAvx512(const float *v, int64_t count, bool &unordered) {
    return minimumLoop(v, count, unordered);
}

}  // namespace

float minimum(Level level, const float *v, int64_t count, bool &unordered) {
    return simd::pick(level, minimumScalar, minimumAvx2, minimumAvx512)(v, count, unordered);
}

float minimum(const float *v, int64_t count, bool &unordered) { return minimum(simd::level(), v, count, unordered); }

}  // namespace analysis::warpkernels
