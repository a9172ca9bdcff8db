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
#include "storage/AccessNumbers.h"
#include "storage/Descriptor.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/FileRemovals.h"
#include "storage/TempBackingFile.h"

#include <algorithm>
#include <climits>
#include <vector>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace audiofile {

using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;
namespace Log = foundation::Log;
namespace Format = foundation::Format;
namespace Checked = foundation::Checked;

namespace {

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

// Lets a cache file go: hands it to `removals`, which moves it into a folder
// of its own and cuts it in budgeted steps between requests, or removes it
// at once without a list (a cache whose write failed goes at once too).
// Whatever its name holds now is checked against the cache's identity
// first, not following a link, and a file that is not the cache is left
// alone. Called while the cache is still open wherever a stream holds it:
// an inode held open cannot pass to another file, so the check is sure.
void letCacheGo(const std::string &path, const CacheIdentity &id, storage::FileRemovals *removals) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        warn("RandomAccessFileBackedFromAudioFile.close: exception caught when removing cache file %1: %2",
             [&] { return LogArgs{path, foundation::SysErr(errno, "lstat").message()}; });
        return;
    }
    if (!S_ISREG(st.st_mode) || st.st_dev != id.device || st.st_ino != id.inode) {
        warn("RandomAccessFileBackedFromAudioFile.close: cache file %1 holds another file now: left alone",
             [&] { return LogArgs{path}; });
        return;
    }
    if (removals)
        removals->add({path, static_cast<int64_t>(st.st_size), id.device, id.inode});
    else
        removeCache(path);
}

// Closes the decoder, then finishes the cache file, then closes its reader.
void deleteStreams(Decoding &d) {
    d.decoder.reset();
    d.cacheWriter.writer.reset();
    d.cacheReader.reset();
}

// Deletes a decoding's streams and lets its cache go (see letCacheGo),
// holding the cache open in between so that its inode stays its own.
void closeAndLetGo(Decoding &d, storage::FileRemovals *removals) {
    const storage::Descriptor held = storage::Descriptor::open(d.cachePath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    deleteStreams(d);
    letCacheGo(d.cachePath, d.cacheId, removals);
}

std::string writeFailure(int64_t frame, const char *text) {
    return "Decoding stopped at frame " + Format::integer(frame) + ": " + toString(text);
}

// The writer's failure, worded with where decoding stopped.
foundation::Failed writerFailure(const Decoding &d, int64_t frame) {
    const kestrum::AudioWriter &writer = *d.cacheWriter.writer;
    return foundation::reworded(*writer.failure(), writeFailure(frame, writer.errorText()));
}

// The bytes a frame of `channels` channels takes in a cache (24-bit samples).
int64_t cacheFrameBytes(int64_t channels) { return 3 * std::max<int64_t>(1, channels); }

// How far a cache that failed for lack of room may be decoded again until
// the folder's rule lets it go on: not past the failed frame, and into half
// the room at most, so that what else needs the folder keeps the other half.
DecodeBound boundAfter(const CacheFailed &failed, int64_t channels) {
    const int64_t half = failed.room / 2 / cacheFrameBytes(channels);
    return {std::min(failed.failedFrame, half), failed};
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
bool decodingAllowed(const RenderMode &mode, const foundation::ClockFn &clock) {
    switch (mode.kind()) {
    case RenderMode::Kind::NonBlocking: return false;
    case RenderMode::Kind::WithDeadline: return clock() < mode.nanos();
    default: return true;
    }
}

int64_t columnsOf(const RealMatrix &m) { return m.columns(); }

// The decoder of a file, resampled to `rate` when one is given.
std::unique_ptr<kestrum::AudioReader> openDecoder(const std::string &path, std::optional<double> rate) {
    if (!rate) return std::make_unique<kestrum::AudioReader>(path);
    const int64_t r = std::max<int64_t>(0, foundation::Real::toInt64(*rate, foundation::Rounding::Nearest));
    return std::make_unique<kestrum::AudioReader>(path, static_cast<uint64_t>(r));
}

// A new cache file, its identity and its writer.
struct Cache {
    std::string path;
    CacheIdentity id;
    std::unique_ptr<kestrum::AudioWriter> writer;
};
// The cache, or why it could not be made: the creation of its name failed,
// or the writer's open did (the name created for it is removed again).
foundation::Result<Cache> startCache(int64_t n, const storage::TempFolder &tempDir, int64_t channels,
                                     uint64_t rate) {
    // The cache is a WAV file (the writer goes by the extension), created
    // exclusively by the temporary-name layer (under /tmp with no temporary
    // directory).
    storage::TempBackingFileFn::Name name = storage::TempBackingFileFn::tempName(tempDir, std::nullopt, "wav");
    Cache cache;
    cache.path = std::move(name.path);
    std::unique_ptr<kestrum::AudioWriter> writer;
    std::optional<foundation::Failed> failed = std::move(name.failure);
    if (!failed) {
        writer = std::make_unique<kestrum::AudioWriter>(cache.path, static_cast<uint64_t>(channels), rate);
        failed = streamFailure(*writer);
    }
    if (failed) {
        writer.reset();
        warn("RandomAccessFileBackedFromAudioFile.new[%1]: unable to open cache file \"%2\" as write stream",
             [&] { return LogArgs{Format::integer(n), cache.path}; });
        // The name was created empty; take it away again when it exists.
        try {
            storage::removeFile(cache.path);
        } catch (const foundation::SysErr &) {
        }
        return std::move(*failed);
    }
    // Taken at once: the name was created exclusively just now.
    struct stat st;
    if (::lstat(cache.path.c_str(), &st) != 0) {
        foundation::Failed failed{foundation::FailureKind::SysErr, foundation::SysErr(errno, "lstat").message()};
        writer.reset();
        removeCache(cache.path);
        return failed;
    }
    cache.id = {st.st_dev, st.st_ino};
    cache.writer = std::move(writer);
    return cache;
}

}  // namespace

class RandomAccessFileBackedFromAudioFile::Working {
public:
    explicit Working(RandomAccessFileBackedFromAudioFile &a) : access_(a), s(std::exchange(a.state_, Closed{})) {}
    ~Working() {
        access_.state_ = std::move(s);
        access_.track();
    }
    Working(const Working &) = delete;
    Working &operator=(const Working &) = delete;

private:
    RandomAccessFileBackedFromAudioFile &access_;

public:
    FileBackedAudioState s;
};

RandomAccessFileBackedFromAudioFile::RandomAccessFileBackedFromAudioFile(int64_t id, int64_t channels,
                                                                         FileBackedAudioState initial,
                                                                         storage::TempFolder folder,
                                                                         foundation::ClockFn clock,
                                                                         std::optional<DecodeSource> source)
    : DescriptorHolder(folder.descriptors), id_(id), channels_(channels), state_(std::move(initial)),
      folder_(std::move(folder)), clock_(std::move(clock)), source_(std::move(source)) {
    track();
}

void RandomAccessFileBackedFromAudioFile::track() {
    if (!std::holds_alternative<Decoding>(state_))
        descriptors().closed(*this);
    else if (isListed())
        descriptors().used(*this);
    else
        // The decoder, the cache writer and the cache reader.
        descriptors().opening(*this, 3);
}

void RandomAccessFileBackedFromAudioFile::release() noexcept {
    auto *dec = std::get_if<Decoding>(&state_);
    if (!dec || !source_) return;
    closeAndLetGo(*dec, folder_.removals.get());
    // A bounded decoding keeps its record of the failure, and its bound.
    if (dec->bound)
        state_ = std::move(dec->bound->failed);
    else
        state_ = Released{};
    descriptors().closed(*this);
}

void RandomAccessFileBackedFromAudioFile::liftBound(Decoding &dec) {
    const CacheFailed &failed = dec.bound->failed;
    if (!folder_.room->mayGoAgain(*failed.noRoom, clock_)) raiseFailure(failed);
    Log::info(LogCategory::RandomAccess,
              "RandomAccessFileBackedFromAudioFile[%1]: round %2 of its retries after a lack of room: "
              "decoding on past frame %3",
              [&] {
                  return LogArgs{Format::integer(id_), Format::integer(failed.noRoom->streak),
                                 Format::integer(dec.bound->frames)};
              });
    dec.went = storage::wentAgain(*failed.noRoom);
    dec.bound.reset();
}

void RandomAccessFileBackedFromAudioFile::raiseFailure(const CacheFailed &failed) {
    if (failed.noRoom) folder_.room->answer(*failed.noRoom);
    foundation::raise(failed.failure);
}

CacheFailed RandomAccessFileBackedFromAudioFile::cacheFailed(foundation::Failed failure,
                                                             std::optional<int64_t> knownFrames, int64_t frame,
                                                             const storage::NoRoom *before) {
    std::optional<storage::NoRoom> noRoom = folder_.room->noRoom(failure, clock_, before);
    const int64_t room = noRoom ? folder_.room->freeBytes().value_or(0) : 0;
    return CacheFailed{std::move(failure), knownFrames, std::move(noRoom), frame, room};
}

bool RandomAccessFileBackedFromAudioFile::releaseFinished() {
    auto *direct = std::get_if<Direct>(&state_);
    if (!direct || !source_) return false;
    const std::optional<int64_t> frames = direct->source.length.known;
    Direct finished = std::move(*direct);
    state_ = Released{frames};
    letCacheGo(finished.cachePath, finished.cacheId, source_->tempDir.removals.get());
    finished.close();
    Log::info(LogCategory::RandomAccess, "RandomAccessFileBackedFromAudioFile[%1]: finished cache file \"%2\" released",
              [&] { return LogArgs{Format::integer(id_), finished.cachePath}; });
    return true;
}

FileBackedAudioState RandomAccessFileBackedFromAudioFile::resumed(FileBackedAudioState state,
                                                                 std::optional<DecodeBound> bound) {
    std::optional<int64_t> knownFrames;
    if (const auto *released = std::get_if<Released>(&state)) {
        knownFrames = released->frames;
    } else if (const auto *failed = std::get_if<CacheFailed>(&state); failed && source_) {
        knownFrames = failed->knownFrames;
        Log::info(LogCategory::RandomAccess,
                  "RandomAccessFileBackedFromAudioFile[%1]: decoding file %2 again after its cache failed: %3",
                  [&] { return LogArgs{Format::integer(id_), source_->path, failed->failure.text}; });
        if (bound)
            Log::info(LogCategory::RandomAccess,
                      "RandomAccessFileBackedFromAudioFile[%1]: its round of retries has not opened: up to frame %2 "
                      "only",
                      [&] { return LogArgs{Format::integer(id_), Format::integer(bound->frames)}; });
    } else {
        return state;
    }
    // After a failure for lack of room: the record it waits with (within
    // its bound), or, its round open, the one it goes again with.
    const auto *failed = std::get_if<CacheFailed>(&state);
    std::optional<storage::NoRoom> noRoom;
    if (failed && failed->noRoom) noRoom = bound ? *failed->noRoom : storage::wentAgain(*failed->noRoom);
    descriptors().makeRoom(3);
    std::unique_ptr<kestrum::AudioReader> decoder = openDecoder(source_->path, source_->rate);
    foundation::Result<Cache> started = [&]() -> foundation::Result<Cache> {
        if (std::optional<foundation::Failed> failed = streamFailure(*decoder)) return std::move(*failed);
        decoder->setIncrementalTimeouts(100, 2000);
        return startCache(id_, source_->tempDir, channels_, decoder->retrievalSampleRate());
    }();
    if (!started) {
        const std::string &failure = started.error();
        error("RandomAccessFileBackedFromAudioFile[%1]: unable to start decoding file %2 again: %3",
              [&] { return LogArgs{Format::integer(id_), source_->path, failure}; });
        return cacheFailed(foundation::reworded(started.failure(), "Decoding could not start again: " + failure),
                           knownFrames, bound ? bound->frames : 0, noRoom ? &*noRoom : nullptr);
    }
    Cache &cache = started.value();
    if (bound) noRoom.reset();  // the bound keeps it
    return Decoding{channels_, 0,       std::move(decoder), cache.path,      cache.id, nullptr,
                    {channels_, std::move(cache.writer)}, knownFrames, std::move(bound), std::move(noRoom)};
}

RandomAccessFileBackedFromAudioFile::~RandomAccessFileBackedFromAudioFile() {
    // An access that was never closed still releases its native streams; its
    // cache file stays, as after a failure of the process.
    if (auto *d = std::get_if<Decoding>(&state_)) deleteStreams(*d);
}

foundation::Result<Opened> RandomAccessFileBackedFromAudioFile::open(std::optional<int64_t> channels,
                                                                     const storage::TempFolder &tempDir,
                                                                     const std::string &path,
                                                                     std::optional<double> rate,
                                                                     const foundation::ClockFn &clock) {
    const int64_t n = tempDir.accesses->fileBacked.take();
    Log::info(LogCategory::RandomAccess, "RandomAccessFileBackedFromAudioFile.new[%1]: opening stream from file %2",
              [&] { return LogArgs{Format::integer(n), path}; });

    tempDir.descriptors->makeRoom(3);
    // The probe is closed on every way out but the one that makes it the
    // decoder.
    std::unique_ptr<kestrum::AudioReader> probe = openDecoder(path, rate);

    if (std::optional<foundation::Failed> failed = streamFailure(*probe)) return std::move(*failed);
    if (probe->channelCount() == 0) return noChannels();

    const uint64_t estimated = probe->estimatedFrameCount();
    if (probe->isSeekable() && probe->sourceSampleRate() == probe->retrievalSampleRate() && estimated != 0) {
        Log::info(LogCategory::RandomAccess,
                  "RandomAccessFileBackedFromAudioFile.new[%1]: stream is seekable and of known size and we are not "
                  "resampling: handing directly off to seekable RA",
                  [&] { return LogArgs{Format::integer(n)}; });
        probe.reset();
        return RandomAccessDirectFromSeekableAudioFile::open(channels, path, tempDir);
    }

    Log::info(LogCategory::RandomAccess,
              "RandomAccessFileBackedFromAudioFile.new[%1]: stream is not seekable or is of unknown size or "
              "resampling, must decode it",
              [&] { return LogArgs{Format::integer(n)}; });
    const uint64_t retrievalRate = probe->retrievalSampleRate();
    const auto retrieval = static_cast<double>(retrievalRate);
    const auto sourceRate = static_cast<double>(probe->sourceSampleRate());
    std::optional<std::string> track = nameOf(probe->trackName());
    std::optional<std::string> artist = nameOf(probe->artistName());
    const auto streamChannels = static_cast<int64_t>(probe->channelCount());
    const int64_t cacheChannels = channels.value_or(streamChannels);

    DurationHint hint = DurationHint::absent();
    if (estimated != 0) {
        if (estimated > static_cast<uint64_t>(INT64_MAX)) throw foundation::OverflowFailure();
        hint = DurationHint::estimated(RealTime::fromFrames(retrieval, static_cast<int64_t>(estimated)));
    }

    probe->setIncrementalTimeouts(100, 2000);
    foundation::Result<Cache> started = startCache(n, tempDir, cacheChannels, retrievalRate);
    if (!started) return started.failure();
    Cache &cache = started.value();
    const std::string &cachePath = cache.path;
    Log::info(LogCategory::RandomAccess, "RandomAccessFileBackedFromAudioFile.new[%1]: decoding to cache file \"%2\"",
              [&] { return LogArgs{Format::integer(n), cachePath}; });

    auto access = std::make_shared<RandomAccessFileBackedFromAudioFile>(
        n, cacheChannels,
        Decoding{cacheChannels, 0, std::move(probe), cachePath, cache.id, nullptr, {cacheChannels, std::move(cache.writer)}},
        tempDir, clock, DecodeSource{path, rate, tempDir});
    Opened opened;
    opened.close = [access] { access->close(); };
    opened.info = StreamInfo{sourceRate, streamChannels, std::move(track), path, hint, std::move(artist)};
    opened.source = FrameSource{retrieval, cacheChannels,
                                [access](int64_t start, const RenderMode &mode, int64_t count) {
                                    return access->read(start, mode, count);
                                },
                                Length::pendingOn(access)};
    return opened;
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
    // A cache that could not be written is decoded again by the next read
    // that may decode (a failure of that decoding is raised below); a read
    // that may not finds nothing decoded yet, and starts nothing. After a
    // failure for lack of room, and while the folder has no more room, it
    // is decoded again only within its bound, and a read beyond that is
    // answered with the reason at once.
    if (const auto *failed = std::get_if<CacheFailed>(&w.s)) {
        mayDecode = decodingAllowed(mode, clock_);
        if (!*mayDecode) return emptyBlock(start, channels_, false);
        std::optional<DecodeBound> bound;
        if (failed->noRoom && !folder_.room->mayGoAgain(*failed->noRoom, clock_))
            bound = boundAfter(*failed, channels_);
        if (bound && end > bound->frames) raiseFailure(*failed);
        w.s = resumed(std::move(w.s), std::move(bound));
    }
    // Under a deadline or a budget the steps are short, and once the read
    // has decoded one short step's worth it goes on only while its time
    // lasts; the next read goes on from there.
    const streams::Deadline deadline = streams::deadlineOf(mode, clock_);
    const int64_t stepFrames = deadline ? decodeTimedStepFrames : decodeStepFrames;
    int64_t decodedHere = 0;
    auto mayStepAgain = [&] { return decodedHere < stepFrames || streams::timeRemains(deadline, clock_); };
    for (;;) {
        if (std::holds_alternative<Released>(w.s)) w.s = resumed(std::move(w.s));
        if (std::holds_alternative<Closed>(w.s)) return emptyBlock(start, channels_);
        if (const auto *failed = std::get_if<CacheFailed>(&w.s)) raiseFailure(*failed);
        if (const auto *direct = std::get_if<Direct>(&w.s)) return direct->source.read(start, mode, count);

        Decoding &dec = std::get<Decoding>(w.s);
        const int64_t d = dec.decodedFrames;
        if (start < d && end <= d) {
            auto [result, next] = readFromSeekable(start, count, std::move(w.s));
            w.s = std::move(next);
            return result;
        }
        if (!mayDecode) mayDecode = decodingAllowed(mode, clock_);
        if (!*mayDecode) return emptyBlock(start, channels_, false);
        if (dec.bound && end > dec.bound->frames) liftBound(dec);

        // A bounded decoding never decodes the rest of the file: it goes as
        // far as the read in ordinary steps.
        if (dec.bound || start < Checked::add(d, decodeWholeDistance)) {
            // Decode in ordinary steps up to the start, then on to the
            // request's end: no step holds more than one step of frames
            // that the request does not return. The request is then read
            // back from the cache, never returned as decoded: the cache
            // holds the frames quantised, and a frame must read the same
            // whether its read decoded it or found it decoded.
            const int64_t target = start > d ? start : end;
            if (!mayStepAgain()) return emptyBlock(start, channels_, false);
            const int64_t frames = std::min(stepFrames, target - d);
            auto step = decodeAndReturn(std::move(w.s), frames);
            w.s = std::move(step.second);
            decodedHere += frames;
            continue;
        }
        // Far beyond the decoded part: decode the whole rest of the file,
        // then read the finished cache. A stop signal (the process is about
        // to end) or the end of the read's time ends the work between two
        // steps.
        for (;;) {
            if (foundation::StopSignal::requested() || !mayStepAgain()) return emptyBlock(start, channels_, false);
            auto [block, next] = decodeAndReturn(std::move(w.s), stepFrames);
            w.s = std::move(next);
            decodedHere += stepFrames;
            if (!block || columnsOf(*block) < stepFrames) break;
        }
        w.s = openDirect(std::move(w.s));
    }
}

std::pair<std::optional<RealMatrix>, FileBackedAudioState>
RandomAccessFileBackedFromAudioFile::decodeAndReturn(FileBackedAudioState state, int64_t count) {
    state = resumed(std::move(state));
    auto *dec = std::get_if<Decoding>(&state);
    if (!dec) {
        warn("RandomAccessFileBackedFromAudioFile.decodeAndReturn: called when not in decoding state",
             [] { return LogArgs{}; });
        return {std::nullopt, std::move(state)};
    }
    if (count < 0) throw foundation::SizeFailure();
    const int64_t d = dec->decodedFrames;
    const auto c = static_cast<int64_t>(dec->decoder->channelCount());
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
        const auto got = static_cast<int64_t>(dec->decoder->read(want, buffer.data()));
        if (const char *e = dec->decoder->errorText()) {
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
        if (got > 0) dec->cacheWriter.writer->write(got, data);
        if (const char *e = dec->cacheWriter.writer->errorText()) {
            error("RandomAccessFileBackedFromAudioFile.decodeAndReturn: write error when writing %1 frames to cache "
                  "file %2 at decode position %3: %4",
                  [&] {
                      return LogArgs{Format::integer(got), dec->cachePath, Format::integer(d + total), toString(e)};
                  });
            const foundation::Failed failure = writerFailure(*dec, d + total);
            closeAndLetGo(*dec, nullptr);
            return {std::nullopt, cacheFailed(failure, dec->knownFrames, d + total, dec->lackOfRoom())};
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
    dec->cacheWriter.writer->flush();
    if (const char *e = dec->cacheWriter.writer->errorText()) {
        error("RandomAccessFileBackedFromAudioFile.decodeAndReturn: write error when writing %1 frames to cache "
              "file %2 at decode position %3: %4",
              [&] { return LogArgs{Format::integer(total), dec->cachePath, Format::integer(d), toString(e)}; });
        const foundation::Failed failure = writerFailure(*dec, d);
        closeAndLetGo(*dec, nullptr);
        return {std::nullopt, cacheFailed(failure, dec->knownFrames, d, dec->lackOfRoom())};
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
    auto *dec = std::get_if<Decoding>(&state);
    if (!dec) return state;
    // Holds the cache's inode from the writer's close until it is reopened
    // or let go, so that it stays the cache's own.
    const storage::Descriptor held = storage::Descriptor::open(dec->cachePath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    deleteStreams(*dec);
    const std::string path = dec->cachePath;
    const CacheIdentity id = dec->cacheId;
    const int64_t channels = dec->channels;
    state = Closed{};

    foundation::Result<Opened> reopened =
        RandomAccessDirectFromSeekableAudioFile::open(channels, path, folder_);
    if (reopened) return Direct{path, id, reopened->close, reopened->source};
    warn("RandomAccessFileBackedFromAudioFile.openDirect: failed to re-open cache file, deleting and giving up",
         [] { return LogArgs{}; });
    letCacheGo(path, id, folder_.removals.get());
    return Closed{};
}

std::pair<ReadResult, FileBackedAudioState>
RandomAccessFileBackedFromAudioFile::readFromSeekable(int64_t start, int64_t count, FileBackedAudioState state) {
    auto *dec = std::get_if<Decoding>(&state);
    if (!dec) throw foundation::Fail("prerequisites failed");

    if (!dec->cacheReader) {
        auto reader = std::make_unique<kestrum::AudioReader>(dec->cachePath);
        std::optional<foundation::Failed> failed = streamFailure(*reader);
        if (!failed && reader->channelCount() == 0) failed = noChannels();
        if (failed) {
            const std::string &problem = failed->text;
            reader.reset();
            error("RandomAccessFileBackedFromAudioFile.readFromSeekable: failed to open cache file: %1",
                  [&] { return LogArgs{problem}; });
            return {emptyBlock(start, channels_), std::move(state)};
        }
        dec->cacheReader = std::move(reader);
    }
    // Decoding moves the file underneath the reader: always seek.
    if (!dec->cacheReader->seek(static_cast<uint64_t>(start))) {
        error("RandomAccessFileBackedFromAudioFile.readFromSeekable: seek to %1 failed",
              [&] { return LogArgs{Format::integer(start)}; });
        return {emptyBlock(start, channels_), std::move(state)};
    }
    // The range is decoded: never more room than that.
    const int64_t wanted = std::min(count, std::max<int64_t>(0, dec->decodedFrames - start));
    Channels rows = readChannels(*dec->cacheReader, wanted, buffers_);
    const int64_t got = framesOf(rows);
    if (const char *e = dec->cacheReader->errorText()) {
        error("RandomAccessFileBackedFromAudioFile.readFromSeekable: error reported on read: %1",
              [&] { return LogArgs{toString(e)}; });
        return {emptyBlock(start, channels_), std::move(state)};
    }
    if (static_cast<int64_t>(rows.size()) != channels_) rows = mixChannels(channels_, std::move(rows));
    return {ReadResult{start, pooledRowBlock(*buffers_.rows, std::move(rows)), got, true}, std::move(state)};
}

void RandomAccessFileBackedFromAudioFile::close() {
    FileBackedAudioState s = std::exchange(state_, Closed{});
    if (auto *dec = std::get_if<Decoding>(&s)) {
        closeAndLetGo(*dec, folder_.removals.get());
    } else if (const auto *direct = std::get_if<Direct>(&s)) {
        letCacheGo(direct->cachePath, direct->cacheId, folder_.removals.get());
        direct->close();
    }
    track();
}

std::optional<int64_t> RandomAccessFileBackedFromAudioFile::currentFrameCount() const {
    if (const auto *released = std::get_if<Released>(&state_)) return released->frames;
    if (const auto *decoding = std::get_if<Decoding>(&state_)) return decoding->knownFrames;
    if (const auto *failed = std::get_if<CacheFailed>(&state_)) return failed->knownFrames;
    if (const auto *direct = std::get_if<Direct>(&state_)) return direct->source.length.known.value_or(0);
    return 0;
}

int64_t RandomAccessFileBackedFromAudioFile::findFrameCount() {
    return findFrameCountWithin(std::numeric_limits<int64_t>::max(), [] { return int64_t(0); }).value_or(0);
}

std::optional<int64_t> RandomAccessFileBackedFromAudioFile::findFrameCountWithin(int64_t budget,
                                                                                 const foundation::ClockFn &clock) {
    // A count found by an earlier decoding needs no decoding now; a cache
    // that could not be written starts again.
    if (std::holds_alternative<Decoding>(state_) || std::holds_alternative<Released>(state_) ||
        std::holds_alternative<CacheFailed>(state_)) {
        if (const std::optional<int64_t> known = currentFrameCount()) return known;
        if (auto *dec = std::get_if<Decoding>(&state_); dec && dec->bound) liftBound(*dec);
        const int64_t start = clock();
        Working w(*this);
        // The length needs the whole file: after a failure for lack of room
        // only once the folder has more room.
        if (const auto *failed = std::get_if<CacheFailed>(&w.s); failed && failed->noRoom) {
            if (!folder_.room->mayGoAgain(*failed->noRoom, clock_)) raiseFailure(*failed);
            w.s = resumed(std::move(w.s));
        }
        for (;;) {
            if (foundation::StopSignal::requested()) return 0;
            auto [block, next] = decodeAndReturn(std::move(w.s), decodeStepFrames);
            w.s = std::move(next);
            if (!block || columnsOf(*block) < decodeStepFrames) break;
            if (clock() - start >= budget) return std::nullopt;
        }
    }
    if (const auto *failed = std::get_if<CacheFailed>(&state_)) raiseFailure(*failed);
    return currentFrameCount().value_or(0);
}

// The frame count of a source and its cache, from its decode-to-cache access
// when it has one (declared with the source, audiofile/AudioSource.h).

std::optional<int64_t> currentFrameCount(const FrameSource &source) {
    if (source.length.known) return source.length.known;
    if (source.length.pending) return source.length.pending->currentFrameCount();
    return 0;
}

std::optional<int64_t> findFrameCountWithin(const FrameSource &source, int64_t budget,
                                            const foundation::ClockFn &clock) {
    if (source.length.known) return *source.length.known;
    if (source.length.pending) return source.length.pending->findFrameCountWithin(budget, clock);
    return 0;
}

bool releaseFinishedCache(const FrameSource &source) {
    return source.length.pending && source.length.pending->releaseFinished();
}

int64_t findFrameCount(const FrameSource &source) {
    if (source.length.known) return *source.length.known;
    if (source.length.pending) return source.length.pending->findFrameCount();
    return 0;
}

}  // namespace audiofile
