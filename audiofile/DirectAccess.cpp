/*
 * Reads frames straight from a seekable audio stream, with no cache. open checks the file, builds
 * the access and wraps readFromStream in the FrameSource it returns. readFromStream clips the
 * range and gets the stream through stream(). It seeks only when position_ differs from the start,
 * reads through readChannels, mixes when needed and returns a block over pooled rows. The stream's
 * descriptor is counted on the folder's shared list: the constructor and each reopen report it as
 * opening, each use as used, and release as closed. After release, stream() reopens at frame 0
 * unless close has set closed_.
 */
#include "audiofile/DirectAccess.h"

#include "audiofile/Channels.h"
#include "audiofile/Support.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "storage/AccessNumbers.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace audiofile {

using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;
namespace Log = foundation::Log;
namespace Format = foundation::Format;
namespace Checked = foundation::Checked;

Channels readChannels(kestrum::AudioReader &reader, int64_t frames, ReadBuffers &buffers) {
    const auto c = static_cast<int64_t>(reader.channelCount());
    Channels rows(static_cast<size_t>(c));
    if (c == 0) return rows;
    // A piece is 2^20 values split across the channels, for example 524288 frames with 2 channels.
    // Past 2^20 channels it stays at 1 frame.
    const int64_t piece = std::max<int64_t>(1, (int64_t{1} << 20) / c);
    // The size asked of the pool is frames clamped to 0..piece: 100 for a 100-frame read, piece
    // for anything larger.
    for (auto &row : rows) row = buffers.rows->take(static_cast<size_t>(std::clamp<int64_t>(frames, 0, piece)));
    std::vector<double> &scratch = buffers.scratch;
    for (int64_t got = 0; got < frames;) {
        const int64_t want = std::min(piece, frames - got);
        const auto room = static_cast<size_t>(Checked::mul(want, c));
        // Scratch only grows and is kept in buffers from read to read, so reads of the same size
        // reuse its room.
        if (scratch.size() < room) scratch.resize(room);
        // The stream may deliver fewer than want frames, and only the n delivered frames are
        // appended.
        const auto n = static_cast<int64_t>(reader.read(want, scratch.data()));
        appendDeinterleaved(rows, scratch.data(), n);
        got += n;
        // A short piece ends the loop. The caller checks errorText to tell the end of the stream
        // from a failure.
        if (n < want) break;
    }
    return rows;
}

foundation::RealMatrix pooledRowBlock(RowPool &pool, Channels rows) {
    std::vector<foundation::SharedVector<double>> shared;
    shared.reserve(rows.size());
    // Each row is moved into a shared vector from the pool, leaving the entries of rows emptied.
    for (auto &row : rows) shared.push_back(pool.share(std::move(row)));
    return foundation::RealMatrix::fromVectorList(shared, foundation::StorageOrder::RowMajor);
}

RandomAccessDirectFromSeekableAudioFile::RandomAccessDirectFromSeekableAudioFile(
    int64_t id, std::string fileName, std::unique_ptr<kestrum::AudioReader> reader, int64_t frameCount,
    int64_t channels, std::shared_ptr<storage::OpenDescriptors> list)
    : DescriptorHolder(std::move(list)), id_(id), fileName_(std::move(fileName)), reader_(std::move(reader)),
      frameCount_(frameCount), channels_(channels) {
    // Counts the reader handed in as one open descriptor on the list.
    descriptors().opening(*this, 1);
}

RandomAccessDirectFromSeekableAudioFile::~RandomAccessDirectFromSeekableAudioFile() = default;

void RandomAccessDirectFromSeekableAudioFile::release() noexcept {
    // A second release, or one after a failed reopen, does nothing and reports nothing.
    if (!reader_) return;
    reader_.reset();
    descriptors().closed(*this);
}

kestrum::AudioReader *RandomAccessDirectFromSeekableAudioFile::stream() {
    // After close no reopen is tried, so every read gives an empty block.
    if (closed_) return nullptr;
    if (reader_) {
        descriptors().used(*this);
        return reader_.get();
    }
    // Asks the list for room for one descriptor before opening a new one.
    descriptors().makeRoom(1);
    auto reader = std::make_unique<kestrum::AudioReader>(fileName_);
    if (const char *error = reader->errorText()) {
        Log::messageByLevel(LogLevel::Error, LogCategory::RandomAccess,
                            "RandomAccessDirectFromSeekableAudioFile[%1]: unable to reopen file %2: %3",
                            [&] { return LogArgs{Format::integer(id_), fileName_, toString(error)}; });
        return nullptr;
    }
    reader_ = std::move(reader);
    // A freshly opened reader stands at frame 0. position_ must say so for the seek check in
    // readFromStream.
    position_ = 0;
    descriptors().opening(*this, 1);
    return reader_.get();
}

foundation::Result<Opened> RandomAccessDirectFromSeekableAudioFile::open(
    std::optional<int64_t> channels, const std::string &fileName, const storage::TempFolder &folder) {
    // The number is taken before any check, so a file that fails still uses one up.
    const int64_t id = folder.accesses->direct.take();
    Log::info(LogCategory::RandomAccess, "RandomAccessDirectFromSeekableAudioFile.new[%1]: opening stream from file %2",
              [&] { return LogArgs{Format::integer(id), fileName}; });

    auto reader = std::make_unique<kestrum::AudioReader>(fileName);
    if (std::optional<foundation::Failed> failed = streamFailure(*reader)) return std::move(*failed);
    if (reader->channelCount() == 0) return noChannels();

    const bool seekable = reader->isSeekable();
    const uint64_t estimated = reader->estimatedFrameCount();
    // Direct access needs both seeking and a frame count. The reader is freed on return, so
    // nothing stays open.
    if (estimated == 0 || !seekable) {
        Log::info(LogCategory::RandomAccess, "RandomAccessDirectFromSeekableAudioFile.new: stream is not seekable");
        return foundation::Result<Opened>::failure(
            foundation::FailureKind::Fail,
            "Audio file stream is not seekable or is of unknown size, can't use direct random access reader");
    }
    // Frames are held as int64_t, so a larger estimate cannot be represented.
    if (estimated > static_cast<uint64_t>(INT64_MAX)) throw foundation::OverflowFailure();
    const auto frames = static_cast<int64_t>(estimated);
    const auto rate = static_cast<double>(reader->retrievalSampleRate());
    const auto streamChannels = static_cast<int64_t>(reader->channelCount());
    const RealTime duration = RealTime::fromFrames(rate, frames);
    Log::info(LogCategory::RandomAccess,
              "RandomAccessDirectFromSeekableAudioFile.new: stream is seekable with frame count %1 across %2 "
              "channels at rate %3, giving duration %4",
              [&] {
                  return LogArgs{Format::integer(frames), Format::integer(streamChannels), Format::real(rate),
                                 Format::time(duration)};
              });

    // The delivered count may differ from the stream's own; readFromStream mixes to it.
    const int64_t delivered = channels.value_or(streamChannels);
    std::optional<std::string> track = nameOf(reader->trackName());
    std::optional<std::string> artist = nameOf(reader->artistName());

    auto access = std::make_shared<RandomAccessDirectFromSeekableAudioFile>(id, fileName, std::move(reader), frames,
                                                                            delivered, folder.descriptors);
    Opened opened;
    // Both lambdas hold the shared access, keeping it alive while the close function or the frame
    // source exists.
    opened.close = [access] { access->close(); };
    opened.info = StreamInfo{rate, streamChannels, std::move(track), fileName, DurationHint::known(duration),
                             std::move(artist)};
    opened.source = FrameSource{rate, delivered,
                                [access](int64_t start, const RenderMode &, int64_t count) {
                                    return access->readFromStream(start, count);
                                },
                                Length::knownFrames(frames)};
    return opened;
}

ReadResult RandomAccessDirectFromSeekableAudioFile::readFromStream(int64_t start, int64_t count) {
    if (start < 0) {
        // Start -5 with count 8 reads 3 frames from 0. Start -5 with count 5 gives an empty block
        // at 0.
        const int64_t n = Checked::add(count, start);
        if (n <= 0) return emptyBlock(0, channels_);
        count = n;
        start = 0;
    }
    if (count < 1) return emptyBlock(start, channels_);
    kestrum::AudioReader *reader = stream();
    if (!reader) return emptyBlock(start, channels_);

    // Consecutive reads find position_ already at start and skip the seek.
    if (position_ != start && !reader->seek(static_cast<uint64_t>(start))) {
        Log::info(LogCategory::RandomAccess, "RandomAccessDirectFromSeekableAudioFile.readFromStream: seek to %1 failed",
                  [&] { return LogArgs{Format::integer(start)}; });
        // position_ is left unchanged.
        return emptyBlock(frameCount_, channels_);
    }
    // Never more room than the file has frames from here on.
    const int64_t wanted = std::min(count, std::max<int64_t>(0, frameCount_ - start));
    Channels rows = readChannels(*reader, wanted, buffers_);
    const int64_t got = framesOf(rows);

    if (const char *error = reader->errorText()) {
        Log::messageByLevel(LogLevel::Error, LogCategory::RandomAccess,
                            "RandomAccessDirectFromSeekableAudioFile.readFromStream: error reported on read: %1",
                            [&] { return LogArgs{toString(error)}; });
        // position_ is not updated here, so the next read seeks again.
        return emptyBlock(start, channels_);
    }
    // Mixing happens only when the stream's channel count differs from the delivered one.
    if (static_cast<int64_t>(rows.size()) != channels_) rows = mixChannels(channels_, std::move(rows));
    // The next read starting here skips the seek.
    position_ = start + got;
    return ReadResult{start, pooledRowBlock(*buffers_.rows, std::move(rows)), got, true};
}

void RandomAccessDirectFromSeekableAudioFile::close() {
    if (closed_) return;
    // Set before release so that stream() never reopens the file afterwards.
    closed_ = true;
    Log::info(LogCategory::RandomAccess, "RandomAccessDirectFromSeekableAudioFile[%1]: closing stream for file %2",
              [&] { return LogArgs{Format::integer(id_), fileName_}; });
    release();
}

}  // namespace audiofile
