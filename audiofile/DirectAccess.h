// Random access to the frames of an audio file whose native read stream can
// seek and knows its length, without any cache: every read seeks the stream
// when it does not already stand at the requested frame and decodes the
// frames on the spot.
#pragma once

#include "audiofile/AudioSource.h"
#include "audiofile/Channels.h"
#include "audiofile/RowPool.h"
#include "native/audio/AudioFiles.h"
#include "storage/OpenDescriptors.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace audiofile {

// What a reader keeps from read to read: the interleaved values of the piece
// being read (room made once) and the pool its blocks' rows come from.
struct ReadBuffers {
    std::vector<double> scratch;
    // Room for the rows of the blocks the towers hold at once (a few reads of
    // up to 2^17 values per channel); larger rows are not kept.
    std::shared_ptr<RowPool> rows = RowPool::make(24, size_t{1} << 17);
};

// The native stream is given up when the bound on open descriptors asks for
// it and reopened, at the frame the next read asks for, on that read.
class RandomAccessDirectFromSeekableAudioFile : public storage::DescriptorHolder {
public:
    // Opens the file and checks that it can be read directly (it has
    // channels, it can seek, it reports a frame count). `channels` is the
    // count to deliver; none keeps the file's own. A file that cannot be used
    // gives a failure text and leaves nothing open; only a full instance
    // counter (Overflow) or a length beyond the time range (RTOverflow) raise.
    // The access takes its number from the folder's instance numbers (its
    // `direct` counter) and its stream counts on the folder's list.
    static foundation::Result<Opened> open(std::optional<int64_t> channels, const std::string &fileName,
                                           const storage::TempFolder &folder);

    // Frames start .. start + count - 1, as many as the file has, one row per
    // delivered channel. A negative start is clipped to 0 (shortening the
    // count); a count below one reads nothing. A refused seek gives an empty
    // block whose start is the frame count; a read error gives an empty block
    // and stays on the stream, so every later read gives one too.
    ReadResult readFromStream(int64_t start, int64_t count);

    // Deletes the native stream. Only the first call acts; reads after it
    // give empty blocks.
    void close();

    ~RandomAccessDirectFromSeekableAudioFile() override;
    RandomAccessDirectFromSeekableAudioFile(const RandomAccessDirectFromSeekableAudioFile &) = delete;
    RandomAccessDirectFromSeekableAudioFile &operator=(const RandomAccessDirectFromSeekableAudioFile &) = delete;

    int64_t id() const { return id_; }
    int64_t frameCount() const { return frameCount_; }
    int64_t channels() const { return channels_; }
    // The frame at which the native stream stands.
    int64_t position() const { return position_; }
    bool isClosed() const { return closed_; }
    // Whether the native stream is open now.
    bool isOpen() const { return reader_ != nullptr; }

    void release() noexcept override;

    RandomAccessDirectFromSeekableAudioFile(int64_t id, std::string fileName,
                                            std::unique_ptr<kestrum::AudioReader> reader, int64_t frameCount,
                                            int64_t channels, std::shared_ptr<storage::OpenDescriptors> list);

private:
    // The open native stream, reopened when it was given up; null when that
    // fails (logged).
    kestrum::AudioReader *stream();

    int64_t id_;
    std::string fileName_;
    std::unique_ptr<kestrum::AudioReader> reader_;
    bool closed_ = false;
    int64_t frameCount_;
    int64_t channels_;
    int64_t position_ = 0;
    ReadBuffers buffers_;
};

// Reads up to `frames` frames from the reader, one row per stream channel
// (none when the stream reports no channels), in pieces of at most 2^20
// values; stops at the first short piece. The rows grow with what the stream
// delivers, never with what a header claims.
Channels readChannels(kestrum::AudioReader &reader, int64_t frames, ReadBuffers &buffers);

// The block of a read (one row per channel, row-major) over rows taken from
// the pool, which get them back once the block is dropped.
foundation::RealMatrix pooledRowBlock(RowPool &pool, Channels rows);

// The frames of a block of channel rows.
inline int64_t framesOf(const Channels &rows) { return rows.empty() ? 0 : static_cast<int64_t>(rows.front().size()); }

}  // namespace audiofile
