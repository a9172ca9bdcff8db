// Random access to the frames of an audio file that cannot be read in place
// (a stream that cannot seek, reports no length, or is resampled): the file
// is decoded once, front to back, into a WAV cache file as reads and the
// idle work ask for frames, and once the decoder reaches the end the
// finished cache is read through a direct access.
//
// The access keeps its state in one cell: Decoding (the decoder, the cache
// writer, an optional reader of the cache), Direct (the direct access over
// the finished cache), Released, CacheFailed or Closed. A decoding access not used for a
// while gives its streams up when the bound on open descriptors asks for it
// (Released: the streams are deleted and the partial cache goes to the
// folder's removal list); so does a finished access whose owner knows
// nothing will read it for a while (releaseFinished: the cache goes to the
// removal list, the frame count stays known). A cache let go in any way but
// a failed write goes to that list, which cuts it in budgeted steps between
// requests (removed at once by a folder without one): removing a cache of
// gigabytes takes the system about half a second a gigabyte. The next use
// starts the decoding again from the first frame into a new cache, which
// gives the same frames; so does the next use of an access whose cache could
// not be written (CacheFailed), once the use that met the failure has raised
// it. decodeAndReturn and openDirect take a state
// and return the next one; whoever calls them stores the result in the cell
// before anything else. Native handles in a state are owned by the one state
// in the cell; a state that has been passed on must not be used again.
#pragma once

#include "foundation/Clock.h"

#include "audiofile/AudioSource.h"
#include "audiofile/DirectAccess.h"
#include "native/audio/AudioFiles.h"
#include "storage/OpenDescriptors.h"
#include "storage/Room.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <sys/types.h>

namespace audiofile {

struct CacheWriter {
    int64_t channels = 0;
    std::unique_ptr<kestrum::AudioWriter> writer;
};

// The device and inode of a cache file, taken as it was created: whoever
// lets the cache go checks them against what its name holds, so that a file
// put at that name by someone else is never moved, cut or removed.
struct CacheIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Decoding stopped because the cache could not be written (a full disk) or
// could not be made again: the frames decoded so far are not the file's.
// The streams are deleted and the partial cache removed; the read or the
// finding of the length that met the failure raises it, so that nothing
// built on the access takes the cut for the end of the file. The next use
// decodes again from the first frame into a new cache, as a released access
// does: a disk that was full for a while costs the work that met it, not
// the recording. `knownFrames`: the frame count of a finished decoding that
// was given up before, which stays known.
//
// A cache that failed for lack of room (storage/Room.h) keeps the record:
// until the folder's rule opens the round it waits for, the next use decodes
// again only up to a bound (DecodeBound), and a use beyond it (or finding
// the length) is answered with the failure at once: decoding from the first
// frame into a disk that cannot hold the cache would only fill it again.
struct CacheFailed {
    foundation::Failed failure;  // as it came, worded with where decoding stopped
    std::optional<int64_t> knownFrames = std::nullopt;
    std::optional<storage::NoRoom> noRoom = std::nullopt;
    int64_t failedFrame = 0;  // where the write failed
    int64_t room = 0;         // the folder's free bytes once the partial cache had gone
};

// How far a decoding started again after its cache failed for lack of room
// may go until the folder's rule lets it go on: never past the frame where
// the write failed, and never into more than half the room the folder had
// then. A read that needs frames beyond it is answered with the failure at
// once, unless the round it waits for has opened (then the bound is lifted
// and the decoding goes on in the same cache).
struct DecodeBound {
    int64_t frames = 0;
    CacheFailed failed;
};

struct Decoding {
    int64_t channels = 0;       // delivered channel count
    int64_t decodedFrames = 0;  // frames decoded and written to the cache
    std::unique_ptr<kestrum::AudioReader> decoder;
    std::string cachePath;
    CacheIdentity cacheId;
    std::unique_ptr<kestrum::AudioReader> cacheReader;  // opened by the first read of decoded frames
    CacheWriter cacheWriter;
    // Decoding again a finished cache that was given up: the frame count of
    // the first decoding, which stays the answer while this one goes on.
    std::optional<int64_t> knownFrames = std::nullopt;
    // Decoding again after a failure for lack of room: how far it may go
    // until its round opens, and once it has, the record of that failure,
    // kept until the cache is done (storage/Room.h).
    std::optional<DecodeBound> bound = std::nullopt;
    std::optional<storage::NoRoom> went = std::nullopt;

    // The record it decodes again after, waiting or gone again, for its next
    // failure.
    const storage::NoRoom *lackOfRoom() const {
        if (went) return &*went;
        return bound && bound->failed.noRoom ? &*bound->failed.noRoom : nullptr;
    }
};

struct Direct {
    std::string cachePath;
    CacheIdentity cacheId;
    CloseAction close;
    FrameSource source;
};

struct Closed {};

// The streams and the cache are given up; the next use decodes again.
// `frames`: the frame count of a finished cache given up, which stays
// known; none for a decoding given up part way.
struct Released {
    std::optional<int64_t> frames;
};

using FileBackedAudioState = std::variant<Decoding, Direct, Closed, Released, CacheFailed>;

// What a decoding access needs to start its decoding again.
struct DecodeSource {
    std::string path;
    std::optional<double> rate;
    storage::TempFolder tempDir;
};

// Frames per decoding step of the idle work and of reads that may wait, per
// step of a read with a deadline or a budget (a few milliseconds of
// decoding and resampling), and the distance beyond the decoded part from
// which a read decodes the whole rest of the file first.
inline constexpr int64_t decodeStepFrames = 131072;
inline constexpr int64_t decodeTimedStepFrames = 16384;
inline constexpr int64_t decodeWholeDistance = 8388608;

class RandomAccessFileBackedFromAudioFile : public storage::DescriptorHolder {
public:
    // Opens `path`, delivering `channels` channels (none: the file's own) at
    // `rate` (none: the file's own). A seekable file of known length read at
    // its own rate is handed to the direct reader; any other is set up for
    // decoding into a new cache file named in tempDir (under /tmp when none).
    // Either counts its descriptors on tempDir's list. A file that cannot be
    // used gives a failure text; nothing raises but a full instance counter
    // or a length beyond the time range. Its reads compare their deadlines
    // with `clock`.
    static foundation::Result<Opened> open(std::optional<int64_t> channels, const storage::TempFolder &tempDir,
                                           const std::string &path, std::optional<double> rate,
                                           const foundation::ClockFn &clock);

    // `source` (none: the access cannot start again) lets a decoding access
    // give its streams up; the streams count on `folder`'s list, and the
    // direct access to the finished cache takes its number from the folder.
    RandomAccessFileBackedFromAudioFile(int64_t id, int64_t channels, FileBackedAudioState initial,
                                        storage::TempFolder folder, foundation::ClockFn clock,
                                        std::optional<DecodeSource> source = std::nullopt);
    ~RandomAccessFileBackedFromAudioFile() override;
    RandomAccessFileBackedFromAudioFile(const RandomAccessFileBackedFromAudioFile &) = delete;
    RandomAccessFileBackedFromAudioFile &operator=(const RandomAccessFileBackedFromAudioFile &) = delete;

    // Frames start .. start + count - 1: from the decoded part of the cache,
    // by decoding on as far as the request needs (unless the render mode
    // forbids waiting: then an empty block marked incomplete), or from the
    // finished cache. Decoding goes in steps of at most decodeStepFrames;
    // under a deadline or a budget the steps are of decodeTimedStepFrames,
    // and once the read has decoded that many frames it takes further steps
    // only while time remains, else the block is empty and incomplete and
    // the next read goes on from there. A negative start is clipped; a count below one reads
    // nothing and decodes nothing. A read that may decode starts an access
    // whose cache could not be written (CacheFailed) decoding again first,
    // and raises the reason when its own decoding cannot write the cache; a
    // read that may not gives an empty block marked incomplete.
    ReadResult read(int64_t start, const RenderMode &mode, int64_t count);

    // Decodes up to `count` further frames, appends them to the cache and
    // returns them (one row per delivered channel) with the next state; a
    // Released or CacheFailed state starts decoding again first. The end of the file and a
    // read error of the decoder switch to the finished cache (openDirect); a
    // write error of the cache ends in CacheFailed. After an error no block
    // is returned.
    std::pair<std::optional<RealMatrix>, FileBackedAudioState> decodeAndReturn(FileBackedAudioState state,
                                                                              int64_t count);

    // Ends decoding: deletes the decoder, the writer and the cache reader and
    // opens the finished cache directly; Closed (cache let go) when that
    // fails. Any state but Decoding comes back unchanged.
    FileBackedAudioState openDirect(FileBackedAudioState state);

    // Frames start .. start + count - 1, all decoded, read back from the cache.
    std::pair<ReadResult, FileBackedAudioState> readFromSeekable(int64_t start, int64_t count,
                                                                 FileBackedAudioState state);

    // Deletes every stream and hands the cache file to the folder's removal
    // list. Only the first call acts.
    void close();

    // The frame count as far as it is known: absent while a first decoding
    // goes on and after its cache failed; the finished cache's frame count
    // (kept while the cache is given up, decoded again or failed while
    // decoded again); 0 once closed.
    std::optional<int64_t> currentFrameCount() const;
    // Decodes whatever remains (steps of decodeStepFrames; a failed cache
    // starts again), then the frame count of the finished cache (0 when
    // there is none). Raises the reason when the cache cannot be written.
    int64_t findFrameCount();
    // The same in steps of decodeStepFrames while `budget` nanoseconds of
    // `clock` last (at least one step): the frame count once the decoding
    // has ended, nothing while more remains.
    std::optional<int64_t> findFrameCountWithin(int64_t budget, const foundation::ClockFn &clock);

    const FileBackedAudioState &state() const { return state_; }
    // The state cell, for callers that drive decodeAndReturn and openDirect
    // themselves: take leaves the cell Closed until store puts the next
    // state back.
    FileBackedAudioState take() { return std::exchange(state_, Closed{}); }
    void store(FileBackedAudioState s) {
        state_ = std::move(s);
        track();
    }
    int64_t id() const { return id_; }
    int64_t channels() const { return channels_; }

    // A Decoding state in the cell gives its streams up (Released).
    void release() noexcept override;

    // A Direct state in the cell gives its finished cache up: the direct
    // access closes and the cache file goes to the folder's removal list
    // (removed at once without one); the state becomes Released with the
    // frame count it had. Any other state, and an access that cannot start
    // again, stays as it is. Returns whether the cache was given up.
    bool releaseFinished();

private:
    // The state to go on from: a Released or CacheFailed one starts decoding
    // again (CacheFailed when that fails, logged), within `bound` when
    // given; any other comes back unchanged.
    FileBackedAudioState resumed(FileBackedAudioState state, std::optional<DecodeBound> bound = std::nullopt);
    // Lifts the bound of a decoding started again after a failure for lack
    // of room once the folder's rule lets it go on; raises the failure
    // while it does not.
    void liftBound(Decoding &dec);
    // Raises the cache's failure to the read that needs it; the reader's
    // record of it, after a lack of room, waits in the cache's round.
    [[noreturn]] void raiseFailure(const CacheFailed &failed);
    // The state a failure to write the cache (or to start it again) ends in.
    CacheFailed cacheFailed(foundation::Failed failure, std::optional<int64_t> knownFrames, int64_t frame,
                            const storage::NoRoom *before);
    // Keeps the bound's list in step with the state in the cell.
    void track();

    // Takes the state out of the cell for the time of an operation and puts
    // the working state back when the operation ends, also by an exception.
    class Working;

    int64_t id_;
    int64_t channels_;
    FileBackedAudioState state_;
    storage::TempFolder folder_;
    foundation::ClockFn clock_;
    std::optional<DecodeSource> source_;
    ReadBuffers buffers_;
};

}  // namespace audiofile
