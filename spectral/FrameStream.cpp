#include "spectral/FrameStream.h"

#include <algorithm>
#include <cstdint>

#include "streams/PaddedMonoStream.h"

namespace spectral {

using foundation::RealMatrix;
using foundation::StorageOrder;

FrameBuffer::FrameBuffer(streams::RandomAccess source, ChannelHandling channels, int64_t leadingZeros)
    : source_(std::move(source)), handling_(channels) {
    if (leadingZeros < 0) throw foundation::SizeFailure();
    int64_t rows = handling_ == ChannelHandling::Mixed ? 1 : source_.height;
    if (rows < 0) throw foundation::SizeFailure();
    rows_.assign(static_cast<size_t>(rows), std::vector<double>(static_cast<size_t>(leadingZeros), 0.0));
    end_ = static_cast<size_t>(leadingZeros);
}

int64_t FrameBuffer::buffered() const {
    if (rows_.empty()) return 0;
    return static_cast<int64_t>(end_ - head_);
}

void FrameBuffer::compact() {
    if (head_ == 0) return;
    for (auto &r : rows_) std::copy(r.begin() + static_cast<std::ptrdiff_t>(head_), r.begin() + static_cast<std::ptrdiff_t>(end_), r.begin());
    end_ -= head_;
    head_ = 0;
}

// Room for `frames` more columns in every row. The rows only ever grow, so
// after the first reads nothing is allocated or cleared.
void FrameBuffer::makeRoom(size_t frames) {
    for (auto &r : rows_)
        if (r.size() < end_ + frames) r.resize(end_ + frames);
}

// Asks the cache for up to `frames` more frames of what follows each
// channel's last block: a source held in memory usually hands out its next
// block from there. Spread over the takes between reads, the requests go out
// while the transforms run instead of holding up the read. A prefetch never
// faults, so an address past the data is harmless.
void FrameBuffer::prefetchAhead(size_t frames) {
    constexpr uintptr_t line = 64;
    frames = std::min(frames, aheadFrames_);
    const auto bytes = static_cast<uintptr_t>(frames * sizeof(double));
    for (uintptr_t &a : ahead_) {
        for (uintptr_t offset = 0; offset < bytes; offset += line)
            __builtin_prefetch(reinterpret_cast<const void *>(a + offset), 0, 1);
        a += bytes;
    }
    aheadFrames_ -= frames;
}

void FrameBuffer::append(const RealMatrix &block) {
    std::vector<foundation::ElementSlice<double>> channels = RealMatrix::disassemble(block, StorageOrder::RowMajor);
    const auto frames = static_cast<size_t>(block.columns());
    std::vector<const double *> pointers;
    pointers.reserve(channels.size());
    for (const auto &c : channels) pointers.push_back(c.data());
    if (handling_ == ChannelHandling::Mixed && channels.size() != 1) {
        // Mixed once per block read, straight onto the end of the buffer.
        makeRoom(frames);
        streams::mixDownToMono(pointers.data(), pointers.size(), frames, rows_.front().data() + end_);
    } else {
        // A block of another channel count would leave the rows uneven.
        if (channels.size() != rows_.size()) throw foundation::ShapeFailure<double>();
        makeRoom(frames);
        for (size_t c = 0; c < rows_.size(); ++c) std::copy(pointers[c], pointers[c] + frames, rows_[c].data() + end_);
    }
    end_ += frames;
    ahead_.clear();
    for (const double *c : pointers) ahead_.push_back(reinterpret_cast<uintptr_t>(c + frames));
    aheadFrames_ = frames;
}

Frame FrameBuffer::take(int64_t n, int64_t hop) { return *takeBefore(n, hop, std::nullopt); }

std::optional<Frame> FrameBuffer::takeBefore(int64_t n, int64_t hop, const streams::Deadline &deadline) {
    // Dropped columns go before a read, so the buffer never holds more than
    // 2n - 1 columns and earlier frames' pointers stay valid until now.
    if (head_ >= static_cast<size_t>(n) || buffered() < n) compact();
    if (buffered() < n) {
        const streams::RenderMode mode =
            deadline ? streams::RenderMode::withDeadline(*deadline) : streams::RenderMode::complete();
        streams::ReadOutcome r = streams::read(source_, read_, mode, n, streams::ReadFill::none());
        const RealMatrix &block = r.data;
        int64_t got = block.dims().size() == 2 ? block.columns() : 0;
        if (got > 0) {
            read_ = foundation::Checked::add(read_, got);
            append(block);
        }
        // Short and not complete: the source has more, not yet.
        if (!r.complete && buffered() < n) return std::nullopt;
    }
    int64_t b = buffered();
    Frame frame;
    frame.length = std::min(b, n);
    frame.channels.reserve(rows_.size());
    for (const auto &r : rows_) frame.channels.push_back(r.data() + head_);
    head_ += static_cast<size_t>(std::min(b, hop));
    prefetchAhead(static_cast<size_t>(hop));
    return frame;
}

}  // namespace spectral
