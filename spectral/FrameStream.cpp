#include "spectral/FrameStream.h"

#include <algorithm>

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
}

int64_t FrameBuffer::buffered() const {
    if (rows_.empty()) return 0;
    return static_cast<int64_t>(rows_.front().size() - head_);
}

void FrameBuffer::compact() {
    if (head_ == 0) return;
    for (auto &r : rows_) r.erase(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
}

void FrameBuffer::append(const RealMatrix &block) {
    std::vector<foundation::ElementSlice<double>> channels = RealMatrix::disassemble(block, StorageOrder::RowMajor);
    if (handling_ == ChannelHandling::Mixed && channels.size() != 1) {
        std::vector<std::vector<double>> copies;
        copies.reserve(channels.size());
        for (const auto &c : channels) copies.push_back(*c.toVector());
        std::vector<double> mono = streams::mixDownToMono(copies, static_cast<size_t>(block.columns()));
        rows_.front().insert(rows_.front().end(), mono.begin(), mono.end());
        return;
    }
    // A block of another channel count would leave the rows uneven.
    if (channels.size() != rows_.size()) throw foundation::ShapeFailure<double>();
    for (size_t c = 0; c < rows_.size(); ++c) rows_[c].insert(rows_[c].end(), channels[c].data(), channels[c].data() + channels[c].length);
}

Frame FrameBuffer::take(int64_t n, int64_t hop) {
    // Dropped columns go before a read, so the buffer never holds more than
    // 2n - 1 columns and earlier frames' pointers stay valid until now.
    if (head_ >= static_cast<size_t>(n) || buffered() < n) compact();
    if (buffered() < n) {
        RealMatrix block = streams::read(source_, read_, n);
        int64_t got = block.dims().size() == 2 ? block.columns() : 0;
        if (got > 0) {
            read_ = foundation::Checked::add(read_, got);
            append(block);
        }
    }
    int64_t b = buffered();
    Frame frame;
    frame.length = std::min(b, n);
    frame.channels.reserve(rows_.size());
    for (const auto &r : rows_) frame.channels.push_back(r.data() + head_);
    head_ += static_cast<size_t>(std::min(b, hop));
    return frame;
}

}  // namespace spectral
