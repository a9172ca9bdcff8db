/*
 * Converts between interleaved frames and one vector per channel, and builds the row-major blocks
 * that reads return. appendDeinterleaved walks each channel through a StridedValues view, so each
 * channel's values go into its row in a single range insert. deinterleave reserves each row and
 * then hands the work to appendDeinterleaved. interleave checks that every vector has the first
 * one's length before writing frame f, channel c at index f * n + c. No state is shared between
 * calls: each function works only on the counts and vectors passed to it.
 */
#include "audiofile/Channels.h"

#include "foundation/Failure.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>

namespace audiofile {

using foundation::RealMatrix;
using foundation::StorageOrder;

namespace {

// The values of one channel of interleaved frames: value i of the channel is
// base[i * stride]. Positions are counted, so that no pointer is formed past
// the end of the frames. It has every operation of a random-access iterator,
// used here or not.
class StridedValues {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = const double *;
    using reference = const double &;

    StridedValues(const double *base, difference_type stride, difference_type i = 0)
        : base_(base), stride_(stride), i_(i) {}
    // Value i of the channel is base_[i_ * stride_]. For example, with stride 2 and base = values
    // + 1, position 3 reads values[7].
    reference operator*() const { return base_[i_ * stride_]; }
    reference operator[](difference_type n) const { return base_[(i_ + n) * stride_]; }
    StridedValues &operator++() { return ++i_, *this; }
    StridedValues operator++(int) { return StridedValues(base_, stride_, i_++); }
    StridedValues &operator--() { return --i_, *this; }
    StridedValues operator--(int) { return StridedValues(base_, stride_, i_--); }
    StridedValues &operator+=(difference_type n) { return i_ += n, *this; }
    StridedValues &operator-=(difference_type n) { return i_ -= n, *this; }
    friend StridedValues operator+(StridedValues a, difference_type n) { return a += n; }
    [[maybe_unused]] friend StridedValues operator+(difference_type n, StridedValues a) { return a += n; }
    [[maybe_unused]] friend StridedValues operator-(StridedValues a, difference_type n) { return a -= n; }
    // Distance and equality compare positions only, so only iterators with the same base and
    // stride should be compared. The difference lets vector::insert learn the count before it
    // copies.
    friend difference_type operator-(const StridedValues &a, const StridedValues &b) { return a.i_ - b.i_; }
    friend bool operator==(const StridedValues &a, const StridedValues &b) { return a.i_ == b.i_; }
    [[maybe_unused]] friend auto operator<=>(const StridedValues &a, const StridedValues &b) { return a.i_ <=> b.i_; }

private:
    const double *base_;
    difference_type stride_;
    difference_type i_;
};

}  // namespace

void appendDeinterleaved(Channels &rows, const double *values, int64_t frames) {
    const auto channels = static_cast<std::ptrdiff_t>(rows.size());
    // No rows or no frames append nothing, which also keeps the stride nonzero below.
    if (channels == 0 || frames <= 0) return;
    for (std::ptrdiff_t c = 0; c < channels; ++c) {
        std::vector<double> &row = rows[static_cast<size_t>(c)];
        // Channel c starts at values[c] and steps by the channel count. With 3 channels, channel 2
        // takes values[2], values[5], values[8], and so on.
        const StridedValues first(values + c, channels);
        // Reads values up to index (frames - 1) * channels + c, so values must hold at least
        // frames * channels entries.
        row.insert(row.end(), first, first + frames);
    }
}

Channels deinterleave(int64_t channels, const double *values, int64_t length) {
    // A zero or negative channel count returns no vectors without checking length or touching
    // values.
    if (channels <= 0) return {};
    if (length % channels != 0) throw foundation::Fail("Interleaved length not divisible by channel count");
    Channels out(static_cast<size_t>(channels));
    // Length 12 with 3 channels gives 4 frames. Reserving first lets each row's insert run without
    // reallocating.
    const int64_t frames = length / channels;
    for (auto &row : out) row.reserve(static_cast<size_t>(frames));
    appendDeinterleaved(out, values, frames);
    return out;
}

std::vector<double> interleave(const Channels &channels) {
    if (channels.empty()) return {};
    // The frame count comes from the first vector. Any later vector of another length raises
    // before anything is written.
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
    // A negative target counts as zero channels.
    const auto t = static_cast<size_t>(std::max<int64_t>(target, 0));
    const size_t n = channels.size();
    // Equal counts return the input as it is, without checking that lengths agree.
    if (t == n) return channels;
    if (n == 0) return Channels(t);
    const size_t frames = channels.front().size();
    // A target of 0 here gives no channels.
    if (n == 1) return Channels(t, channels.front());
    if (t == 1) {
        std::vector<double> mono(frames, 0.0);
        if (n == 2) {
            // Samples 0.4 and 0.2 give 0.3.
            for (size_t f = 0; f < frames; ++f) mono[f] = (channels[0][f] + channels[1][f]) * 0.5;
        } else {
            // Three channels holding 0.3, 0.6 and 0.9 at one frame sum to 1.8, which scaled by 1/3
            // gives 0.6.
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
    // Here n is at least 2 and t is not 1. Two inputs to five outputs give inputs 0, 1, 0, 1, 0;
    // fewer outputs than inputs keep the first t; a target of 0 gives none.
    for (size_t k = 0; k < t; ++k) out.push_back(channels[k % n]);
    return out;
}

RealMatrix rowBlock(Channels rows) { return RealMatrix::fromVectorList(std::move(rows), StorageOrder::RowMajor); }

streams::ReadResult emptyBlock(int64_t start, int64_t channels, bool complete) {
    // Even a zero or negative channel count gets one row, so the block always has at least one row
    // and its frame count is 0.
    return {start, rowBlock(Channels(static_cast<size_t>(std::max<int64_t>(channels, 1)))), 0, complete};
}

}  // namespace audiofile
