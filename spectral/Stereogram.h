// The stereogram: two 4096-point per-channel magnitude streams over a
// recording's audio (hops 32 and 512), each block turned into one column of
// 81 components that place the energy of every bin between the left and the
// right channel.
//
// Column of a block (left L = row 0, right R = row 1; a mono block uses row
// 0 for both): each bin k = 1 .. 2048 whose a = L[k] and b = R[k] are finite
// with a + b >= 1e-10 gives the component {value b / (a + b) (0 = left only,
// 1 = right only), position the block's time in ticks, weight (a + b) / 2}.
// The components fall into 81 bins by floor(value * 81) (limited to 0 .. 80);
// a bin keeps its strongest component's value and position (the earlier one
// on equal weight) and the total weight that fell into it. The non-empty
// bins, strongest first (on equal weight the lower bin first), are padded
// with zero components to 81.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ComponentSummary.h"
#include "foundation/Matrix.h"
#include "foundation/Simd.h"
#include "spectral/FrameStage.h"
#include "streams/BlockStream.h"
#include "streams/RandomAccess.h"

namespace spectral {

using foundation::ComponentSummary;
using ComponentMatrix = foundation::Matrix<ComponentSummary>;
using ComponentStream = streams::BasicBlockStream<ComponentMatrix>;

namespace Stereogram {

inline constexpr int64_t fftSize = 4096;
inline constexpr double scale = 1.0 / 4096.0;
inline constexpr int64_t height = 81;
inline constexpr int64_t fineHop = 32;
inline constexpr int64_t coarseHop = 512;

// The stage of one stream: a hop below 1 raises HopFailure before anything
// is made; periodic Hann of 4096 points, first frame -2048.
FrameStage stage(const streams::RandomAccess &audio, int64_t hop, RealTime origin = RealTime());

// The per-channel magnitudes: blocks of one row of 2049 values per channel,
// |X_c[k]| / 4096.
std::unique_ptr<streams::BlockStream> magnitudes(const FrameStage &stage);

// The 81 components of one magnitude block stamped at `time`.
std::vector<ComponentSummary> column(const foundation::RealMatrix &magnitudes, RealTime time);
// The same from the n magnitudes of each channel (left and right the same
// array for a mono block), into out[0 .. 80].
void column(const double *left, const double *right, int64_t n, int64_t position, ComponentSummary *out);
// The same with the kernels at the given level of foundation/Simd.h, which
// the process must be able to run: Avx512 has kernels of its own, the others
// run the plain ones. Every level gives the same bits.
void column(const double *left, const double *right, int64_t n, int64_t position, ComponentSummary *out,
            foundation::simd::Level level);

}  // namespace Stereogram

// The stereogram stream of one hop: blocks of one column of 81 components.
namespace StereogramStream {
std::unique_ptr<ComponentStream> create(const streams::RandomAccess &audio, int64_t hop, RealTime origin = RealTime());
}

// A column-major matrix holding one component column.
ComponentMatrix componentColumn(std::vector<ComponentSummary> &&column);

}  // namespace spectral
