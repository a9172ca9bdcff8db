// The application state: the one value the back end keeps between requests.
// Every request step and every idle pass takes an AppState and yields a new
// one; nothing changes a state in place. Maps are keyed by 64-bit ids and
// walked in ascending key order.
#pragma once

#include "analysis/AlignmentWork.h"
#include "analysis/Salient.h"
#include "analysis/Tuning.h"
#include "foundation/MatrixRep.h"
#include "foundation/RealTime.h"
#include "panes/PaneTypes.h"
#include "panes/RegionWork.h"
#include "state/ServerContext.h"
#include "state/StateTypes.h"
#include "storage/OpenDescriptors.h"
#include "storage/TempFileTally.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace state {

using foundation::RealTime;
using foundation::ReleasedWork;

// The values of a recording that its panes read, and the kinds of pane.
using panes::AudioDescription;
using panes::AudioDuration;
using panes::paneTitle;
using panes::Position;
using panes::RecordingAudio;
using panes::RegionWork;
using panes::PaneKind;
using panes::TrackedLocation;

struct SizeHint {
    int64_t width = 0;
    int64_t height = 0;
};

using analysis::SalientMoment;

// A recording's alignment to the reference: one map entry per hop, and how
// well it matched (1.0 a perfect match) with the tuning offset found, in
// semitones, when the method estimates one. The map is shared, never copied:
// every state, arrangement and line being written holds the same entries.
struct AlignmentResult {
    RealTime hopTime;
    foundation::SharedVector<RealTime> hopMap = foundation::emptyVector<RealTime>();
    double score = 0.0;              // the match score, 0.0 .. 1.0
    double tuningOffsetSemis = 0.0;  // against the reference (0.0 without tuning estimation)
};

struct RecordingInfo {
    int64_t id = 0;
    std::optional<double> tuning;  // estimated tuning frequency, Hz
    std::optional<std::vector<SalientMoment>> salientMoments;
    std::string publicId;
    AudioDescription audioDescription;
    std::shared_ptr<RecordingAudio> audio;
    std::optional<AlignmentResult> alignment;
    // The idle analyses' work on the recording, kept between passes.
    analysis::SalientWork salientWork;
    analysis::TuningWork tuningWork;
    analysis::AlignmentStatus alignmentWork;
    // Its salient moments and tuning estimate as the reference's, and its
    // alignment to the reference, when they failed for lack of room: done
    // again by the folder's rule while the reference stays, each keeping
    // its record (`went`) until it has finished (state/RoomRetries.h).
    std::optional<storage::NoRoom> salientRoom;
    std::optional<storage::NoRoom> tuningRoom;
    std::optional<storage::NoRoom> alignmentRoom;
};

struct Recording {
    std::optional<TrackedLocation> trackedLocation;
    std::vector<int64_t> regions;  // the most recently added first
    RecordingInfo info;
    Position position;
    std::optional<int64_t> alignmentRegion;
};

struct Visibility {
    enum class Lifetime { Always, Aligning };
    Lifetime lifetime = Lifetime::Always;
    // Empty: shown in every visual mode.
    std::vector<VisualMode> modes;
};

struct Region {
    int64_t recordingId = 0;
    int64_t id = 0;
    std::string name;
    Visibility visibility;
    // The region's work (panes/RegionWork.h): its pane with the analysis
    // that fills it, made by region creation. The one part of a region that
    // is not a value: every state that holds the region shares it, the idle
    // pass advances it and the drawing reads it.
    std::shared_ptr<RegionWork> work = std::make_shared<RegionWork>();
    // The backing files its analyses made (a mode's content regions); none
    // for the regions that make no files.
    std::shared_ptr<storage::TempFileTally> files;

    // The kind of the region's pane.
    PaneKind kind() const { return work->kind(); }
};

// Whether the region's kind has idle work (the Waveform, the tower kinds
// and the column kinds) and that work is not complete yet.
bool regionHasWork(const Region &g);

struct Playback {
    int64_t runStart = 0;
    int64_t position = 0;
    std::shared_ptr<RecordingAudio> audio;
};

struct AlignmentReference {
    std::string fileName;
    std::shared_ptr<RecordingAudio> audio;
    // Its analyses for the aligners and the tuning estimate, made on first
    // use (AnalysisSteps) and shared by all of them.
    std::shared_ptr<analysis::SharedReference> analyses = nullptr;
};

struct Status {
    bool justCreated = true;
    bool justCleanedUp = false;
    bool justSummarisedTiming = false;
    int64_t lastSentProgress = 0;  // process-clock nanoseconds
    // Due time (process-clock nanoseconds) to the regions due then.
    IdMap<std::vector<int64_t>> pendingRedraws;
    // Region id to the time (process-clock nanoseconds) of the first of the
    // drawings in a row that were not final while its idle work went on.
    IdMap<int64_t> fillingSince;
    // The region an idle pass redrew last: the next pass's redraws go on
    // from the one after it in the arrangement.
    std::optional<int64_t> lastRedrawn;
    bool regionsDirty = true;
    // The server's context (state/ServerContext.h): the temporary folder, the
    // exit paths' record, ...; made once at start-up and shared by every copy
    // of the state and every new session. Set by AppState::create.
    std::shared_ptr<ServerContext> context;
    // The budget of the files of hidden regions (state/TempBudget.h): the
    // visual modes in the order they were last left, least recently first,
    // and the limit the tunable "hiddenRegionFilesLimit" sets (none: worked
    // out from the folder's free space when needed).
    std::vector<VisualMode> modesLeft;
    std::optional<int64_t> hiddenFilesLimit;
    // Since when (process-clock nanoseconds) processes of their own have
    // been freeing files of the removal list without a break: the regions
    // on view wait for them only a while (scheduler::roomFirst).
    std::optional<int64_t> freeingSince;
};

// A fresh process's: dpi 96, alignment regions on, no overlay, waveform mode,
// time warp with tuning, 800 x 500, centre 0 and 0.1 second per unit.
struct Presentation {
    int64_t dpi = 96;
    bool withAlignmentRegions = true;
    OverlayLevel overlayLevel = OverlayLevel::None;
    VisualMode visualMode = VisualMode::Waveform;
    AlignmentMethod alignmentMethod = AlignmentMethod::TimewarpWithTuning;
    SizeHint sizeHint{800, 500};
    std::optional<double> referenceTuningFrequency;
    std::optional<RealTime> durationHint;
    Position defaultPosition{RealTime(), RealTime::fromSeconds(0.1)};
    std::optional<AlignmentReference> alignmentReference;
};

struct AppState {
    Status status;
    IdMap<Region> regions;
    IdMap<Recording> recordings;
    Presentation presentation;
    std::optional<Playback> playback;
    // The number the next region gets: from 1, carried over by a new
    // session, so a region number is never given twice in a process.
    int64_t nextRegionNumber = 1;
    // The id the next loaded recording gets: from 1, carried over by a new
    // session in the same way.
    int64_t nextRecordingId = 1;

    // The first state of the process, and of every new session: no
    // recordings, regions or playback, the regions dirty, just created.
    static AppState create(std::shared_ptr<ServerContext> context, int64_t now);
};

// The end of a part of the state: hands what it owns to the released list
// (foundation/ReleasedWork.h), a piece for each member that owns something
// to free (a region's work and tally, a recording's audio, analyses and
// alignment, the reference's audio and analyses, the playback's audio), so
// that the passes between requests free them a piece at a time and the
// request that ends them frees nothing of size. What is handed over is
// derived from the members: each of these binds every member of its type
// (a structured binding, which fails to compile once the type has a member
// it does not name), and each member goes by its type: a shared pointer is
// a piece, an analysis's work (a variant holding its work by pointer) is a
// piece, a map, an optional or a part of the state goes member by member,
// and only the types declared plain (numbers, names, times, descriptions:
// `PlainToRelease`) stay with the state. A member of any other type does
// not compile until its type is placed. The server's context is never
// handed over: a new session keeps it.
void releaseInto(ReleasedWork &list, const Region &g);
void releaseInto(ReleasedWork &list, const Recording &r);
void releaseInto(ReleasedWork &list, const AlignmentReference &reference);
// A whole state: its regions, recordings, playback and reference.
void releaseInto(ReleasedWork &list, const AppState &s);

}  // namespace state
