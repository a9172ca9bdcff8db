#include "audiofile/FileBackedAccess.h"

#include "audiofile/Channels.h"
#include "audiofile/DirectAccess.h"
#include "audiofile/Support.h"
#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/Real.h"
#include "foundation/StopSignal.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/TempBackingFile.h"

#include <algorithm>
#include <climits>
#include <vector>
#include <limits>

namespace audiofile {

using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;
namespace Log = foundation::Log;
namespace Format = foundation::Format;
namespace Checked = foundation::Checked;

namespace {

InstanceCounter instances;

// WARNING and ERROR lines of this module show whatever LOGCATS says.
template <class BuildArgs>
void warn(std::string_view format, BuildArgs &&args) {
    Log::messageByLevel(LogLevel::Warning, LogCategory::RandomAccess, format, std::forward<BuildArgs>(args));
}
template <class BuildArgs>
void error(std::string_view format, BuildArgs &&args) {
    Log::messageByLevel(LogLevel::Error, LogCategory::RandomAccess, format, std::forward<BuildArgs>(args));
}

void removeCache(const std::string &path) {
    try {
        storage::removeFile(path);
    } catch (const foundation::SysErr &e) {
        warn("RandomAccessFileBackedFromAudioFile.close: exception caught when removing cache file %1: %2",
             [&] { return LogArgs{path, e.message()}; });
    }
}

void deleteStreams(const Decoding &d) {
    ksar_delete_read_stream(d.decoder);
    ksaw_delete_write_stream(d.cacheWriter.writer);
    if (d.cacheReader) ksar_delete_read_stream(d.cacheReader);
}

void append(Channels &to, Channels &&from) {
    if (to.empty() || to.front().empty()) {
        to = std::move(from);
        return;
    }
    for (size_t c = 0; c < to.size() && c < from.size(); ++c) to[c].insert(to[c].end(), from[c].begin(), from[c].end());
}

// Whether a read may decode now: never when non-blocking, only before the
// deadline when it has one (the clock is read once), always otherwise.
bool decodingAllowed(const RenderMode &mode) {
    switch (mode.kind()) {
    case RenderMode::Kind::NonBlocking: return false;
    case RenderMode::Kind::WithDeadline: return foundation::Clock::now() < mode.nanos();
    default: return true;
    }
}

int64_t columnsOf(const RealMatrix &m) { return m.columns(); }

}  // namespace

class RandomAccessFileBackedFromAudioFile::Working {
public:
    explicit Working(RandomAccessFileBackedFromAudioFile &a) : access_(a), s(std::exchange(a.state_, Closed{})) {}
    ~Working() { access_.state_ = std::move(s); }
    Working(const Working &) = delete;
    Working &operator=(const Working &) = delete;

private:
    RandomAccessFileBackedFromAudioFile &access_;

public:
    FileBackedAudioState s;
};

RandomAccessFileBackedFromAudioFile::RandomAccessFileBackedFromAudioFile(int64_t id, int64_t channels,
                                                                         FileBackedAudioState initial)
    : id_(id), channels_(channels), state_(std::move(initial)) {}

RandomAccessFileBackedFromAudioFile::~RandomAccessFileBackedFromAudioFile() {
    // An access that was never closed still releases its native streams; its
    // cache file stays, as after a failure of the process.
    if (const auto *d = std::get_if<Decoding>(&state_)) deleteStreams(*d);
}

OpenResult RandomAccessFileBackedFromAudioFile::open(std::optional<int64_t> channels,
                                                     const std::optional<std::string> &tempDir,
                                                     const std::string &path, std::optional<double> rate) {
    const int64_t n = instances.take();
    Log::info(LogCategory::RandomAccess, "RandomAccessFileBackedFromAudioFile.new[%1]: opening stream from file %2",
              [&] { return LogArgs{Format::integer(n), path}; });

    const auto pathLength = static_cast<int64_t>(path.size());
    ReadStreamHandle *probe = nullptr;
    if (rate) {
        const int64_t r = std::max<int64_t>(0, foundation::Real::toInt64(*rate, foundation::Rounding::Nearest));
        probe = ksar_create_read_stream_at_rate(path.data(), pathLength, static_cast<uint64_t>(r));
    } else {
        probe = ksar_create_read_stream(path.data(), pathLength);
    }
    // The probe is deleted on every way out but the one that makes it the
    // decoder.
    ReadStreamGuard guard{probe};

    if (const char *e = ksar_get_read_stream_error_text(probe)) return OpenResult::failed(toString(e));
    if (ksar_get_channel_count(probe) == 0) return OpenResult::failed("Audio stream reports no channels");

    const uint64_t estimated = ksar_get_estimated_frame_count(probe);
    if (ksar_is_seekable(probe) && ksar_get_source_sample_rate(probe) == ksar_get_retrieval_sample_rate(probe) &&
        estimated != 0) {
        Log::info(LogCategory::RandomAccess,
                  "RandomAccessFileBackedFromAudioFile.new[%1]: stream is seekable and of known size and we are not "
                  "resampling: handing directly off to seekable RA",
                  [&] { return LogArgs{Format::integer(n)}; });
        ksar_delete_read_stream(guard.release());
        return RandomAccessDirectFromSeekableAudioFile::open(channels, path);
    }

    Log::info(LogCategory::RandomAccess,
              "RandomAccessFileBackedFromAudioFile.new[%1]: stream is not seekable or is of unknown size or "
              "resampling, must decode it",
              [&] { return LogArgs{Format::integer(n)}; });
    const uint64_t retrievalRate = ksar_get_retrieval_sample_rate(probe);
    const auto retrieval = static_cast<double>(retrievalRate);
    const auto sourceRate = static_cast<double>(ksar_get_source_sample_rate(probe));
    std::optional<std::string> track = takeName(ksar_get_track_name(probe), ksar_free_track_name);
    std::optional<std::string> artist = takeName(ksar_get_artist_name(probe), ksar_free_artist_name);
    const auto streamChannels = static_cast<int64_t>(ksar_get_channel_count(probe));
    const int64_t cacheChannels = channels.value_or(streamChannels);

    DurationHint hint = DurationHint::absent();
    if (estimated != 0) {
        if (estimated > static_cast<uint64_t>(INT64_MAX)) throw foundation::OverflowFailure();
        hint = DurationHint::estimated(RealTime::fromFrames(retrieval, static_cast<int64_t>(estimated)));
    }

    // The cache is a WAV file (the writer goes by the extension), created
    // exclusively by the temporary-name layer. With no temporary directory it
    // goes under /tmp, named there as in any other directory, so that it
    // keeps its extension.
    const std::string cachePath =
        storage::TempBackingFileFn::tempName(tempDir ? *tempDir : std::string("/tmp"), std::nullopt, "wav");
    ksar_set_incremental_timeouts(probe, 100, 2000);

    WriteStreamHandle *writer = ksaw_create_write_stream(cachePath.data(), static_cast<int64_t>(cachePath.size()),
                                                         static_cast<uint64_t>(cacheChannels), retrievalRate);
    if (const char *e = ksaw_get_write_stream_error_text(writer)) {
        std::string text = toString(e);
        ksaw_delete_write_stream(writer);
        warn("RandomAccessFileBackedFromAudioFile.new[%1]: unable to open cache file \"%2\" as write stream",
             [&] { return LogArgs{Format::integer(n), cachePath}; });
        // The name was created empty; take it away again when it exists.
        try {
            storage::removeFile(cachePath);
        } catch (const foundation::SysErr &) {
        }
        return OpenResult::failed(std::move(text));
    }
    Log::info(LogCategory::RandomAccess, "RandomAccessFileBackedFromAudioFile.new[%1]: decoding to cache file \"%2\"",
              [&] { return LogArgs{Format::integer(n), cachePath}; });

    auto access = std::make_shared<RandomAccessFileBackedFromAudioFile>(
        n, cacheChannels,
        Decoding{cacheChannels, 0, guard.release(), cachePath, nullptr, {cacheChannels, writer}});
    Opened opened;
    opened.close = [access] { access->close(); };
    opened.info = StreamInfo{sourceRate, streamChannels, std::move(track), path, hint, std::move(artist)};
    opened.source = FrameSource{retrieval, cacheChannels,
                                [access](int64_t start, const RenderMode &mode, int64_t count) {
                                    return access->read(start, mode, count);
                                },
                                Length::pendingOn(access)};
    return OpenResult::success(std::move(opened));
}

ReadResult RandomAccessFileBackedFromAudioFile::read(int64_t start, const RenderMode &mode, int64_t count) {
    if (start < 0) {
        const int64_t n = Checked::add(count, start);
        if (n <= 0) return emptyBlock(0, channels_);
        count = n;
        start = 0;
    }
    if (count < 1) return emptyBlock(start, channels_);
    const int64_t end = Checked::add(start, count);

    Working w(*this);
    std::optional<bool> mayDecode;  // decided once, when decoding is first needed
    for (;;) {
        if (std::holds_alternative<Closed>(w.s)) return emptyBlock(start, channels_);
        if (const auto *direct = std::get_if<Direct>(&w.s)) return direct->source.read(start, mode, count);

        const int64_t d = std::get<Decoding>(w.s).decodedFrames;
        if (start < d && end <= d) {
            auto [result, next] = readFromSeekable(start, count, std::move(w.s));
            w.s = std::move(next);
            return result;
        }
        if (!mayDecode) mayDecode = decodingAllowed(mode);
        if (!*mayDecode) return emptyBlock(start, channels_, false);

        if (start < Checked::add(d, decodeWholeDistance)) {
            if (start != d) {
                // Decode in ordinary steps up to the start (the request is
                // then decoded and returned at once), or to the end of a
                // request that straddles the decoded end (it is then read
                // from the cache): no step holds more than one step of
                // frames that the request does not return.
                const int64_t target = start > d ? start : end;
                auto step = decodeAndReturn(std::move(w.s), std::min(decodeStepFrames, target - d));
                w.s = std::move(step.second);
                continue;
            }
            // The frames are then read back from the cache like any others:
            // what the cache holds (24-bit samples) is what every read gets,
            // whether it came first or later.
            auto [block, next] = decodeAndReturn(std::move(w.s), count);
            w.s = std::move(next);
            if (!block || columnsOf(*block) == 0) return emptyBlock(start, channels_);
            continue;
        }
        // Far beyond the decoded part: decode the whole rest of the file,
        // then read the finished cache. A stop signal ends the work between
        // two steps; the process is about to end.
        for (;;) {
            if (foundation::StopSignal::requested()) return emptyBlock(start, channels_, false);
            auto [block, next] = decodeAndReturn(std::move(w.s), decodeStepFrames);
            w.s = std::move(next);
            if (!block || columnsOf(*block) < decodeStepFrames) break;
        }
        w.s = openDirect(std::move(w.s));
    }
}

std::pair<std::optional<RealMatrix>, FileBackedAudioState>
RandomAccessFileBackedFromAudioFile::decodeAndReturn(FileBackedAudioState state, int64_t count) {
    auto *dec = std::get_if<Decoding>(&state);
    if (!dec) {
        warn("RandomAccessFileBackedFromAudioFile.decodeAndReturn: called when not in decoding state",
             [] { return LogArgs{}; });
        return {std::nullopt, std::move(state)};
    }
    if (count < 0) throw foundation::SizeFailure();
    const int64_t d = dec->decodedFrames;
    const auto c = static_cast<int64_t>(ksar_get_channel_count(dec->decoder));
    const int64_t widest = std::max<int64_t>({1, c, dec->cacheWriter.channels});
    // Pieces of at most 2^20 values: the buffer never grows with a channel
    // count the decoder claims but delivers no frames for.
    const int64_t piece = std::max<int64_t>(1, std::min<int64_t>(decodeStepFrames, (int64_t{1} << 20) / widest));

    Channels rows(static_cast<size_t>(dec->channels));
    std::vector<double> buffer;
    int64_t total = 0;
    bool ended = false;
    while (total < count) {
        const int64_t want = std::min(piece, count - total);
        buffer.assign(static_cast<size_t>(Checked::mul(want, c)), 0.0);
        const auto got = static_cast<int64_t>(ksar_read_interleaved_frames(dec->decoder, want, buffer.data()));
        if (const char *e = ksar_get_read_stream_error_text(dec->decoder)) {
            error("RandomAccessFileBackedFromAudioFile.decodeAndReturn: read error when requesting %1 frames at "
                  "decode position %2: %3",
                  [&] { return LogArgs{Format::integer(want), Format::integer(d + total), toString(e)}; });
            dec->decodedFrames = d + total;
            return {std::nullopt, openDirect(std::move(state))};
        }
        Channels chunk = deinterleave(c, buffer.data(), got * c);
        const double *data = buffer.data();
        std::vector<double> mixed;
        if (c != dec->channels) {
            chunk = mixChannels(dec->channels, std::move(chunk));
            mixed = interleave(chunk);
            data = mixed.data();
        }
        if (got > 0) ksaw_write_interleaved_frames(dec->cacheWriter.writer, got, data);
        if (const char *e = ksaw_get_write_stream_error_text(dec->cacheWriter.writer)) {
            error("RandomAccessFileBackedFromAudioFile.decodeAndReturn: write error when writing %1 frames to cache "
                  "file %2 at decode position %3: %4",
                  [&] {
                      return LogArgs{Format::integer(got), dec->cachePath, Format::integer(d + total), toString(e)};
                  });
            dec->decodedFrames = d + total;
            return {std::nullopt, openDirect(std::move(state))};
        }
        append(rows, std::move(chunk));
        total += got;
        if (got < want) {
            ended = true;
            break;
        }
    }
    // Bring the cache up to date so that the decoded part can be read back
    // while decoding goes on.
    ksaw_flush(dec->cacheWriter.writer);
    if (const char *e = ksaw_get_write_stream_error_text(dec->cacheWriter.writer)) {
        error("RandomAccessFileBackedFromAudioFile.decodeAndReturn: write error when writing %1 frames to cache "
              "file %2 at decode position %3: %4",
              [&] { return LogArgs{Format::integer(total), dec->cachePath, Format::integer(d), toString(e)}; });
        dec->decodedFrames = d;
        return {std::nullopt, openDirect(std::move(state))};
    }
    RealMatrix block = rowBlock(std::move(rows));
    if (ended) {
        Log::info(LogCategory::RandomAccess,
                  "RandomAccessFileBackedFromAudioFile.decodeAndReturn: reached EOF after %1 frames, switching to "
                  "direct mode",
                  [&] { return LogArgs{Format::integer(d + total)}; });
        return {std::move(block), openDirect(std::move(state))};
    }
    dec->decodedFrames = Checked::add(d, total);
    return {std::move(block), std::move(state)};
}

FileBackedAudioState RandomAccessFileBackedFromAudioFile::openDirect(FileBackedAudioState state) {
    const auto *dec = std::get_if<Decoding>(&state);
    if (!dec) return state;
    deleteStreams(*dec);
    const std::string path = dec->cachePath;
    const int64_t channels = dec->channels;
    state = Closed{};

    OpenResult reopened = RandomAccessDirectFromSeekableAudioFile::open(channels, path);
    if (reopened.opened) return Direct{path, reopened.opened->close, reopened.opened->source};
    warn("RandomAccessFileBackedFromAudioFile.openDirect: failed to re-open cache file, deleting and giving up",
         [] { return LogArgs{}; });
    removeCache(path);
    return Closed{};
}

std::pair<ReadResult, FileBackedAudioState>
RandomAccessFileBackedFromAudioFile::readFromSeekable(int64_t start, int64_t count, FileBackedAudioState state) {
    auto *dec = std::get_if<Decoding>(&state);
    if (!dec) throw foundation::Fail("prerequisites failed");

    if (!dec->cacheReader) {
        ReadStreamHandle *h =
            ksar_create_read_stream(dec->cachePath.data(), static_cast<int64_t>(dec->cachePath.size()));
        std::string problem;
        if (const char *e = ksar_get_read_stream_error_text(h))
            problem = toString(e);
        else if (ksar_get_channel_count(h) == 0)
            problem = "Audio stream reports no channels";
        if (!problem.empty()) {
            ksar_delete_read_stream(h);
            error("RandomAccessFileBackedFromAudioFile.readFromSeekable: failed to open cache file: %1",
                  [&] { return LogArgs{problem}; });
            return {emptyBlock(start, channels_), std::move(state)};
        }
        dec->cacheReader = h;
    }
    // Decoding moves the file underneath the reader: always seek.
    if (!ksar_seek(dec->cacheReader, static_cast<uint64_t>(start))) {
        error("RandomAccessFileBackedFromAudioFile.readFromSeekable: seek to %1 failed",
              [&] { return LogArgs{Format::integer(start)}; });
        return {emptyBlock(start, channels_), std::move(state)};
    }
    // The range is decoded: never more room than that.
    const int64_t wanted = std::min(count, std::max<int64_t>(0, dec->decodedFrames - start));
    Channels rows = readChannels(dec->cacheReader, wanted, buffers_);
    const int64_t got = framesOf(rows);
    if (const char *e = ksar_get_read_stream_error_text(dec->cacheReader)) {
        error("RandomAccessFileBackedFromAudioFile.readFromSeekable: error reported on read: %1",
              [&] { return LogArgs{toString(e)}; });
        return {emptyBlock(start, channels_), std::move(state)};
    }
    if (static_cast<int64_t>(rows.size()) != channels_) rows = mixChannels(channels_, std::move(rows));
    return {ReadResult{start, pooledRowBlock(*buffers_.rows, std::move(rows)), got, true}, std::move(state)};
}

void RandomAccessFileBackedFromAudioFile::close() {
    FileBackedAudioState s = std::exchange(state_, Closed{});
    if (const auto *dec = std::get_if<Decoding>(&s)) {
        deleteStreams(*dec);
        removeCache(dec->cachePath);
    } else if (const auto *direct = std::get_if<Direct>(&s)) {
        direct->close();
        removeCache(direct->cachePath);
    }
}

std::optional<int64_t> RandomAccessFileBackedFromAudioFile::currentFrameCount() const {
    if (std::holds_alternative<Decoding>(state_)) return std::nullopt;
    if (const auto *direct = std::get_if<Direct>(&state_)) return direct->source.length.known.value_or(0);
    return 0;
}

int64_t RandomAccessFileBackedFromAudioFile::settleFrameCount() {
    return settleFrameCountWithin(std::numeric_limits<int64_t>::max(), [] { return int64_t(0); }).value_or(0);
}

std::optional<int64_t> RandomAccessFileBackedFromAudioFile::settleFrameCountWithin(
    int64_t budget, const std::function<int64_t()> &clock) {
    if (std::holds_alternative<Decoding>(state_)) {
        const int64_t start = clock();
        Working w(*this);
        for (;;) {
            if (foundation::StopSignal::requested()) return 0;
            auto [block, next] = decodeAndReturn(std::move(w.s), decodeStepFrames);
            w.s = std::move(next);
            if (!block || columnsOf(*block) < decodeStepFrames) break;
            if (clock() - start >= budget) return std::nullopt;
        }
    }
    return currentFrameCount().value_or(0);
}

namespace detail {
void setFileBackedInstanceCounter(int64_t value) { instances.next = value; }
}  // namespace detail

}  // namespace audiofile
