// The values every open of an audio file hands back: the stream facts of the
// file, its frame source (rate, delivered channels, the read, the length) and
// the close action that releases it.
//
// A frame source is read like any other source of the system: randomAccessOf
// turns it into a RandomAccess whose indices are frames and whose height is
// the delivered channel count. Reads return one row per channel (row-major).
#pragma once

#include "foundation/Clock.h"
#include "foundation/RealTime.h"
#include "foundation/Result.h"
#include "streams/RandomAccess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace audiofile {

using foundation::RealMatrix;
using foundation::RealTime;
using streams::ReadFunction;
using streams::ReadResult;
using streams::RenderMode;

// A copy of a NUL-terminated text from the native interface; null gives "".
std::string toString(const char *text);

// The length of a file as it is known at opening: exactly (a seekable file of
// known length), as an estimate (a decoded file whose stream reports one), or
// not at all.
struct DurationHint {
    enum class Kind { Known, Estimated, Absent };
    Kind kind = Kind::Absent;
    RealTime value;

    static DurationHint known(RealTime t) { return {Kind::Known, t}; }
    static DurationHint estimated(RealTime t) { return {Kind::Estimated, t}; }
    static DurationHint absent() { return {}; }
};

// What an opened file tells about itself: its own rate and channel count
// (whatever the access delivers), its names and its length.
struct StreamInfo {
    double rate = 0.0;
    int64_t channels = 0;
    std::optional<std::string> trackName;
    std::string fileName;
    DurationHint durationHint;
    std::optional<std::string> artistName;
};

class RandomAccessFileBackedFromAudioFile;

// The length of a frame source: a frame count known at opening, or pending
// on a decode-to-cache access, answered from its state when asked.
struct Length {
    std::optional<int64_t> known;
    std::shared_ptr<RandomAccessFileBackedFromAudioFile> pending;

    static Length knownFrames(int64_t frames) { return {frames, nullptr}; }
    static Length pendingOn(std::shared_ptr<RandomAccessFileBackedFromAudioFile> access) {
        return {std::nullopt, std::move(access)};
    }
};

// The frames of an opened file: the rate they are delivered at, the channel
// count they are delivered in, their read and their length.
struct FrameSource {
    double rate = 0.0;
    int64_t channels = 0;
    ReadFunction read;
    Length length;
};

// Closes an access: deletes its native streams and removes its cache file.
// Every close action may run more than once; only the first run acts.
using CloseAction = std::function<void()>;

struct Opened {
    CloseAction close;
    StreamInfo info;
    FrameSource source;
};

// A file is opened as a foundation::Result<Opened>: opened, or why it could
// not be, with the failure's kind (FileNotFound, InvalidFileFormat,
// UnknownFileType, ... as the native reader recorded it) and its text.

// The source as a RandomAccess: start time 0, its rate, its channels as the
// height, its read. The length is not carried over.
streams::RandomAccess randomAccessOf(const FrameSource &source);

// The frame count of a source as far as it is known without decoding: a known
// length; for a decode-to-cache access, the length of its finished cache
// (0 once it is closed); absent while it is still decoding.
std::optional<int64_t> currentFrameCount(const FrameSource &source);

// Gives up the finished decode cache of a decode-to-cache source that
// nothing will read for a while (its file goes to the folder's removal
// list); the next read decodes again and reads the same frames, and the
// frame count stays known. Returns whether a cache was given up: false for
// a source read in place, a decoding not yet finished, or one already
// given up.
bool releaseFinishedCache(const FrameSource &source);

// The frame count of a source, decoding whatever remains of a decode-to-cache
// access first (in steps of 131072 frames).
int64_t findFrameCount(const FrameSource &source);
// The same while `budget` nanoseconds of `clock` last (at least one step of
// decoding): nothing while more remains to be decoded.
std::optional<int64_t> findFrameCountWithin(const FrameSource &source, int64_t budget,
                                            const foundation::ClockFn &clock);

}  // namespace audiofile
