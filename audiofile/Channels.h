// Channel handling shared by the audio accesses: splitting interleaved
// frames into channel vectors, mixing to another channel count, interleaving
// again, and the row-major blocks (one row per channel) that reads return.
#pragma once

#include "foundation/Matrix.h"
#include "streams/RandomAccess.h"

#include <cstdint>
#include <vector>

namespace audiofile {

using Channels = std::vector<std::vector<double>>;

// Splits `length` interleaved values of `channels` channels into one vector
// per channel. No channels give no vectors; a length that is not a multiple
// of the channel count raises Fail "Interleaved length not divisible by
// channel count".
Channels deinterleave(int64_t channels, const double *values, int64_t length);
// Appends `frames` frames of interleaved values, one channel per row of
// `rows`, to the end of the rows (each value copied once, no room filled
// beforehand).
void appendDeinterleaved(Channels &rows, const double *values, int64_t frames);
inline Channels deinterleave(int64_t channels, const std::vector<double> &values) {
    return deinterleave(channels, values.data(), static_cast<int64_t>(values.size()));
}

// The channel vectors frame by frame; vectors of unequal length raise Fail.
std::vector<double> interleave(const Channels &channels);

// `target` channels made from the given ones (all of one length): the same
// channels when the counts agree; one channel copied to every output; two to
// one by their mean ((a + b) * 0.5); more to one by their sum scaled by 1/n;
// none give silent channels of no frames. Any other pair of counts takes
// output k from input k modulo the input count.
Channels mixChannels(int64_t target, Channels channels);

// The block of a read: one row per channel, row-major.
foundation::RealMatrix rowBlock(Channels rows);

// A read result with no frames at `start`: one empty row per channel.
streams::ReadResult emptyBlock(int64_t start, int64_t channels, bool complete = true);

}  // namespace audiofile
