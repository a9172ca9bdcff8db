// The values of a recording that its panes read, the values a pane is drawn
// with, and the kinds of pane. The application state holds the recording's
// (state/AppState.h) and makes the others from it (state/RegionPanes.h); the
// panes take them as plain values.
#pragma once

#include "foundation/Clock.h"
#include "foundation/RealTime.h"
#include "foundation/SessionChoices.h"
#include "render/Captions.h"
#include "streams/RandomAccess.h"
#include "streams/RenderMode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The longest time per unit a pane is shown at: one day (a set-positions
// request asking for more is refused).
inline constexpr int64_t longestTimePerUnitTicks = 86400 * RealTime::ticksPerSecond;

// The most base columns, at `columnRate` columns a second, that one column
// of a column pane stands for: those of one unit at the longest time per
// unit, and one for rounding (a pane W units wide asks for the columns of
// its span divided by W).
int64_t largestColumnSpan(double columnRate);

// A duration that the audio knows, only estimates (found later by the idle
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
    // used to find a duration that was only an estimate. Nothing while
    // more remains to be decoded.
    virtual std::optional<int64_t> findFrameCountWithin(int64_t budget, const foundation::ClockFn &clock) = 0;
};

// The values a pane is drawn with: the scene's width and dpi, the pane's
// height, the recording's position and the two overlay flags.
struct PaneValues {
    double width = 0.0, height = 0.0;
    int64_t dpi = 96;
    Position position;
    bool salientMoments = false;  // "overlay-both", "overlay-salient-moments"
    bool timeRuler = false;       // "overlay-both", "overlay-time-ruler"
    streams::RenderMode mode = streams::RenderMode::complete();

    // The pane shows W x timePerUnit from centre - (that span div 2).
    RealTime span() const;
    RealTime start() const;
};

// What a region's drawing reads of the region, its recording and the
// session, as plain values.
struct PaneSubject {
    std::string regionName;
    // The modes the region is bound to (none: all).
    std::vector<foundation::VisualMode> modes;
    AudioDescription description;
    bool isReference = false;
    std::optional<render::Captions::AlignmentMatch> alignment;
    std::optional<TrackedLocation> trackedLocation;
    // The session's reference tuning frequency, Hz.
    std::optional<double> referenceTuning;
    // None when the recording's audio is not an opened file.
    std::optional<RecordingSources> sources;
};

// The kinds of region pane, each named by its pane title.
enum class PaneKind {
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

const char *paneTitle(PaneKind kind);

}  // namespace panes
