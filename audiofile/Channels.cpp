#include "audiofile/Channels.h"

#include "foundation/Failure.h"
#include "native/ks_native.h"

#include <algorithm>
#include <climits>

namespace audiofile {

using foundation::RealMatrix;
using foundation::StorageOrder;

Channels deinterleave(int64_t channels, const double *values, int64_t length) {
    if (channels <= 0) return {};
    if (length % channels != 0) throw foundation::Fail("Interleaved length not divisible by channel count");
    const int64_t frames = length / channels;
    Channels out(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames)));
    if (channels == 1) {
        std::copy(values, values + length, out[0].begin());
    } else if (channels == 2) {
        // The native kernel counts in int: split very long blocks.
        for (int64_t done = 0; done < frames;) {
            const int n = static_cast<int>(std::min<int64_t>(frames - done, INT_MAX / 2));
            v_deinterleave_2(out[0].data() + done, out[1].data() + done, values + 2 * done, 0, n);
            done += n;
        }
    } else {
        for (int64_t f = 0; f < frames; ++f) {
            const double *frame = values + f * channels;
            for (int64_t c = 0; c < channels; ++c) out[static_cast<size_t>(c)][static_cast<size_t>(f)] = frame[c];
        }
    }
    return out;
}

std::vector<double> interleave(const Channels &channels) {
    if (channels.empty()) return {};
    const size_t frames = channels.front().size();
    for (const auto &c : channels)
        if (c.size() != frames) throw foundation::Fail("Unequal length vectors provided to interleave");
    const size_t n = channels.size();
    std::vector<double> out(frames * n);
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < n; ++c) out[f * n + c] = channels[c][f];
    return out;
}

Channels mixChannels(int64_t target, Channels channels) {
    const auto t = static_cast<size_t>(std::max<int64_t>(target, 0));
    const size_t n = channels.size();
    if (t == n) return channels;
    if (n == 0) return Channels(t);
    const size_t frames = channels.front().size();
    if (n == 1) return Channels(t, channels.front());
    if (t == 1) {
        std::vector<double> mono(frames, 0.0);
        if (n == 2) {
            for (size_t f = 0; f < frames; ++f) mono[f] = (channels[0][f] + channels[1][f]) * 0.5;
        } else {
            const double scale = 1.0 / static_cast<double>(n);
            for (size_t f = 0; f < frames; ++f) {
                double sum = 0.0;
                for (size_t c = 0; c < n; ++c) sum += channels[c][f];
                mono[f] = sum * scale;
            }
        }
        return Channels{std::move(mono)};
    }
    Channels out;
    out.reserve(t);
    for (size_t k = 0; k < t; ++k) out.push_back(channels[k % n]);
    return out;
}

RealMatrix rowBlock(Channels rows) { return RealMatrix::fromVectorList(std::move(rows), StorageOrder::RowMajor); }

streams::ReadResult emptyBlock(int64_t start, int64_t channels, bool complete) {
    return {start, rowBlock(Channels(static_cast<size_t>(std::max<int64_t>(channels, 1)))), 0, complete};
}

}  // namespace audiofile
