// The frame stream every FFT-based analysis reads through: it cuts a source
// of C channels into overlapping frames of N sample frames, advances by a hop
// of H frames per block, and hands each frame to the analysis' transform,
// which makes the block.
//
// Framing. The buffer starts with -firstFrame zero frames (they stand for
// the source frames before frame 0) and the read position 0. A step takes
// the next frame (FrameBuffer::take): when fewer than N frames are buffered
// it reads N more from the source (one read a step, always N asked); the
// frame is the first min(buffered, N) columns; then the first H buffered
// columns are dropped (all of them when H or fewer are buffered). A step
// whose frame has no columns ends the stream. Frame k thus starts at source
// frame firstFrame + kH, and a source of L frames gives
// ceil((L - firstFrame) / H) frames, the last ones short (the transforms pad
// them with zeros at their end).
//
// Channels. A per-channel buffer keeps the C channels; a mixed one keeps one
// row, the mean of the channels of every block read (mixDownToMono).
//
// Time. The block of frame k is stamped origin + fromFrames(rate,
// firstFrame + kH + stampOffset): at its frame's start for a stamp offset of
// 0 (every spectrogram stream), at its centre for N/2.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/MathUtil.h"
#include "spectral/FrameStage.h"
#include "streams/BlockStream.h"
#include "streams/RandomAccess.h"

namespace spectral {

// One frame: a pointer per channel to `length` values (at most N). The
// pointers stay valid until the next take from the same buffer.
struct Frame {
    std::vector<const double *> channels;
    int64_t length = 0;
};

enum class ChannelHandling { PerChannel, Mixed };

class FrameBuffer {
public:
    FrameBuffer(streams::RandomAccess source, ChannelHandling channels, int64_t leadingZeros);

    // FrameBlock.take with the hop dropped afterwards: the frame of at most n
    // columns, empty when nothing is buffered and the source gives nothing.
    Frame take(int64_t n, int64_t hop);
    // The same, the source read under `deadline` (none: no limit): nothing,
    // and nothing dropped, when the source could not give the frames before
    // it (a decoding that starts again from the file's first frame takes
    // many steps); what it gave stays buffered and the next take goes on.
    std::optional<Frame> takeBefore(int64_t n, int64_t hop, const streams::Deadline &deadline);

    int64_t rows() const { return static_cast<int64_t>(rows_.size()); }
    int64_t buffered() const;
    int64_t readPosition() const { return read_; }

private:
    void compact();
    void makeRoom(size_t frames);
    void append(const foundation::RealMatrix &block);
    void prefetchAhead(size_t frames);

    streams::RandomAccess source_;
    ChannelHandling handling_;
    int64_t read_ = 0;
    // Columns head_ .. end_ - 1 of every row are buffered; the rest is room.
    std::vector<std::vector<double>> rows_;
    size_t head_ = 0;
    size_t end_ = 0;
    // Where each channel's next block probably begins, as addresses, and the
    // frames of it not yet prefetched.
    std::vector<uintptr_t> ahead_;
    size_t aheadFrames_ = 0;
};

// The transform of one frame into one block; `time` is the block's stamp.
template <class Block>
using FrameFunction = std::function<Block(const Frame &frame, RealTime time)>;

template <class Block>
class FrameStream : public streams::BasicBlockStream<Block> {
public:
    FrameStream(const FrameStage &stage, ChannelHandling channels, int64_t stampOffset, FrameFunction<Block> transform)
        : buffer_(stage.source, channels, -stage.firstFrame),
          size_(stage.size()),
          hop_(stage.hop),
          position_(stage.firstFrame),
          stampOffset_(stampOffset),
          rate_(stage.rate()),
          origin_(stage.origin),
          transform_(std::make_shared<const FrameFunction<Block>>(std::move(transform))) {
        checkHop(hop_);
        start_ = time();
    }

    std::unique_ptr<streams::BasicBlockStream<Block>> clone() const override {
        return std::make_unique<FrameStream>(*this);
    }

    std::optional<Block> read() override { return blockOf(buffer_.take(size_, hop_)); }
    // The source is read under the deadline: pending when it could not give
    // the frame's frames before it.
    streams::BlockRead<Block> readBefore(const streams::Deadline &deadline, const foundation::ClockFn &) override {
        std::optional<Frame> frame = buffer_.takeBefore(size_, hop_, deadline);
        if (!frame) return {std::nullopt, true};
        return {blockOf(*frame), false};
    }

    RealTime time() const override {
        return origin_ + RealTime::fromFrames(rate_, foundation::Checked::add(position_, stampOffset_));
    }
    RealTime startTime() const override { return start_; }

    // The source frame at which the next frame starts.
    int64_t position() const { return position_; }

private:
    std::optional<Block> blockOf(const Frame &frame) {
        if (frame.length == 0) return std::nullopt;
        RealTime stamp = time();
        position_ = foundation::Checked::add(position_, hop_);
        return (*transform_)(frame, stamp);
    }

    FrameBuffer buffer_;
    int64_t size_;
    int64_t hop_;
    int64_t position_;
    int64_t stampOffset_;
    double rate_;
    RealTime origin_;
    RealTime start_;
    std::shared_ptr<const FrameFunction<Block>> transform_;
};

}  // namespace spectral
