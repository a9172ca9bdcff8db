// The values of a recording that its panes read, and the kinds of pane. The
// application state holds them (state/AppState.h); the panes take them as
// plain values.
#pragma once

#include "foundation/RealTime.h"
#include "streams/RandomAccess.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace panes {

using foundation::RealTime;

struct TrackedLocation {
    RealTime time;
    double y = 0.0;
};

// The time at the centre of a pane and the time one horizontal display step
// of it covers.
struct Position {
    RealTime centre;
    RealTime timePerUnit;
};

// A duration that the audio knows, only estimates (settled later by the idle
// handler), or does not report at all.
struct AudioDuration {
    enum class Kind { Known, Uncertain, Unknown };
    Kind kind = Kind::Unknown;
    RealTime value;

    static AudioDuration known(RealTime t) { return {Kind::Known, t}; }
    static AudioDuration uncertain(RealTime t) { return {Kind::Uncertain, t}; }
    static AudioDuration unknown() { return {}; }
};

// What the state shows of an opened audio file.
struct AudioDescription {
    std::string fileName;
    std::string artist;
    std::string track;
    int64_t channels = 0;
    double sampleRate = 0.0;
    AudioDuration duration;
};

// A recording's two sources, when its audio is an opened file: the file at
// its own rate (all channels, one row per channel) and its one-channel
// 24000 Hz analysis source.
struct RecordingSources {
    streams::RandomAccess frames;
    streams::RandomAccess framesMono24kHz;
};

// The opened audio of a recording or of the alignment reference: an opened
// file (panes/FileAudio.h) or, in tests, a stand-in; the state holds it.
class RecordingAudio {
public:
    virtual ~RecordingAudio() = default;
    virtual AudioDescription description() const = 0;
    // The number of frames of the file, decoding what is still to be decoded
    // first while `budget` nanoseconds of `clock` last (at least one step):
    // used to settle a duration that was only an estimate. Nothing while
    // more remains to be decoded.
    virtual std::optional<int64_t> settleFrameCountWithin(int64_t budget, const std::function<int64_t()> &clock) = 0;
};

// The kinds of region pane, each named by its pane title.
enum class RendererKind {
    Metadata,
    Waveform,
    CQSpectrogram,
    Stereogram,
    PitchTrackBackground,
    PitchTrack,
    Vectrogram,
    LogMagnitudeSpectrogram,
    SpectrogramTrackedDetail,
    VerticalScale,
    ReassigningSpectrogram,
    MelodicRangeSpectrogram,
    Alignment,
    TimeRulerLabels,
    SalientMoments,
    TimeRulerTicks,
};

const char *paneTitle(RendererKind kind);

}  // namespace panes
