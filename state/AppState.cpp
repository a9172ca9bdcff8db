/*
 * Makes the first state of a session and hands the owned parts of a state to the released list.
 * create reads the hidden-region file limit from the tunables once, converting megabytes to bytes.
 * Each releaseInto takes its type apart with a structured binding and passes every member to
 * Member. Member's overloads, picked by the member's type, add shared pointers and variants as
 * pieces, recurse into optionals, maps and nested parts, or leave plain values with the state.
 */
#include "state/AppState.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "panes/Tunables.h"

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

namespace {

constexpr int64_t bytesPerMegabyte = 1'000'000;

// The limit of the hidden regions' files (state/TempBudget.h) that the
// tunable sets, in bytes, logged as "Tunable [hiddenRegionFilesLimit] set to
// %1 bytes"; nothing when it is not set.
std::optional<int64_t> hiddenFilesLimitTunable(const panes::Tunables &tunables) {
    // The bound passed is the largest megabyte count whose product with bytesPerMegabyte still
    // fits in int64_t.
    const std::optional<int64_t> megabytes =
        tunables.setting("hiddenRegionFilesLimit", INT64_MAX / bytesPerMegabyte);
    if (!megabytes) return std::nullopt;
    // e.g. a setting of 2000 gives 2,000,000,000 bytes.
    const int64_t bytes = *megabytes * bytesPerMegabyte;
    Log::info(LogCategory::App, "Tunable [%1] set to %2 bytes",
              [&] { return LogArgs{"hiddenRegionFilesLimit", Format::integer(bytes)}; });
    return bytes;
}

}  // namespace

AppState AppState::create(std::shared_ptr<ServerContext> context, int64_t now) {
    AppState s;
    s.status.lastSentProgress = now;
    // context is moved from here, so the next line must read the tunables through s.status.context
    // rather than through the moved-from parameter.
    s.status.context = std::move(context);
    s.status.hiddenFilesLimit = hiddenFilesLimitTunable(s.status.context->tunables);
    return s;
}

// Relies on work being set; a default-built Region gets a fresh RegionWork from its member
// initialiser.
bool regionHasWork(const Region &g) { return g.work->hasWork(); }

// What releaseInto hands over, by the type of each member (AppState.h).
namespace {

// The types that own nothing to free apart: they stay with the state that
// holds them, which the request drops. A region's tally of its files holds
// weak pointers, which keep nothing.
template <class T, class... Plain>
constexpr bool oneOf = (std::is_same_v<T, Plain> || ...);
// A vector is plain exactly when its element type is, so std::vector<int64_t> and
// std::vector<SalientMoment> stay, while a vector of any other type matches no Member overload and
// fails to compile.
template <class T>
struct PlainToRelease
    : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T> ||
                         oneOf<T, std::string, RealTime, Position, TrackedLocation, AudioDescription, SalientMoment,
                               SizeHint, Visibility, storage::NoRoom,
                               std::shared_ptr<storage::TempFileTally>>> {};
template <class T>
struct PlainToRelease<std::vector<T>> : PlainToRelease<T> {};

// These parts' releaseInto are defined further down, after Member, which calls them for members of
// these types.
void releaseInto(ReleasedWork &list, const RecordingInfo &info);
void releaseInto(ReleasedWork &list, const AlignmentResult &alignment);
void releaseInto(ReleasedWork &list, const Playback &playback);
void releaseInto(ReleasedWork &list, const Presentation &presentation);
void releaseInto(ReleasedWork &list, const Status &status);

template <class T>
concept ReleasedByParts = requires(ReleasedWork &list, const T &part) { releaseInto(list, part); };

// One member handed over by its type.
struct Member {
    ReleasedWork &list;

    template <class T>
        requires(!PlainToRelease<std::shared_ptr<T>>::value)
    void operator()(const std::shared_ptr<T> &piece) const {
        list.add(piece);
    }
    // An analysis's work: a value that holds its cursors and stores by
    // pointer; a copy goes as one piece.
    template <class... Alternatives>
    void operator()(const std::variant<Alternatives...> &work) const {
        // addValue takes the whole variant, whichever alternative it holds.
        list.addValue(work);
    }
    template <class T>
    void operator()(const std::optional<T> &value) const {
        // An empty optional hands over nothing.
        if (value) (*this)(*value);
    }
    template <class T>
    void operator()(const IdMap<T> &map) const {
        // Every value of the map in turn; the keys are plain ids.
        forEach(map, [&](int64_t, const T &value) { (*this)(value); });
    }
    template <class T>
        requires ReleasedByParts<T>
    void operator()(const T &part) const {
        // Types with their own releaseInto, such as RecordingInfo or AlignmentReference, go member
        // by member through it.
        releaseInto(list, part);
    }
    template <class T>
        requires PlainToRelease<T>::value
    void operator()(const T &) const {}
};

// Folds over the members in the order given, each one dispatched on its own type.
template <class... Members>
void releaseMembers(ReleasedWork &list, const Members &...members) {
    (Member{list}(members), ...);
}

void releaseInto(ReleasedWork &list, const RecordingInfo &info) {
    const auto &[id, tuning, salientMoments, publicId, audioDescription, audio, alignment, salientWork, tuningWork,
                 alignmentWork, salientRoom, tuningRoom, alignmentRoom] = info;
    // audio is added as a piece, and alignment recurses into AlignmentResult only when present.
    releaseMembers(list, id, tuning, salientMoments, publicId, audioDescription, audio, alignment, salientWork,
                   tuningWork, alignmentWork, salientRoom, tuningRoom, alignmentRoom);
}

void releaseInto(ReleasedWork &list, const AlignmentResult &alignment) {
    const auto &[hopTime, hopMap, score, tuningOffsetSemis] = alignment;
    releaseMembers(list, hopTime, hopMap, score, tuningOffsetSemis);
}

void releaseInto(ReleasedWork &list, const Playback &playback) {
    const auto &[runStart, position, audio] = playback;
    releaseMembers(list, runStart, position, audio);
}

void releaseInto(ReleasedWork &list, const Presentation &presentation) {
    const auto &[dpi, withAlignmentRegions, overlayLevel, visualMode, alignmentMethod, sizeHint,
                 referenceTuningFrequency, durationHint, defaultPosition, alignmentReference] = presentation;
    releaseMembers(list, dpi, withAlignmentRegions, overlayLevel, visualMode, alignmentMethod, sizeHint,
                   referenceTuningFrequency, durationHint, defaultPosition, alignmentReference);
}

void releaseInto(ReleasedWork &list, const Status &status) {
    const auto &[justCreated, justCleanedUp, justSummarisedTiming, lastSentProgress, pendingRedraws, fillingSince,
                 lastRedrawn, regionsDirty, context, modesLeft, hiddenFilesLimit, freeingSince] = status;
    // Not `context`: the server's context is the process's (it owns the list
    // itself), and a new session keeps it.
    releaseMembers(list, justCreated, justCleanedUp, justSummarisedTiming, lastSentProgress, pendingRedraws,
                   fillingSince, lastRedrawn, regionsDirty, modesLeft, hiddenFilesLimit, freeingSince);
}

}  // namespace

void releaseInto(ReleasedWork &list, const Region &g) {
    const auto &[recordingId, id, name, visibility, work, files] = g;
    // work goes as a piece, while files, the tally, stays; the other members are plain.
    releaseMembers(list, recordingId, id, name, visibility, work, files);
}

void releaseInto(ReleasedWork &list, const Recording &r) {
    const auto &[trackedLocation, regions, info, position, alignmentRegion] = r;
    // regions holds only ids and stays; the regions themselves are released through the state's
    // regions map.
    releaseMembers(list, trackedLocation, regions, info, position, alignmentRegion);
}

void releaseInto(ReleasedWork &list, const AlignmentReference &reference) {
    const auto &[fileName, audio, analyses] = reference;
    releaseMembers(list, fileName, audio, analyses);
}

void releaseInto(ReleasedWork &list, const AppState &s) {
    const auto &[status, regions, recordings, presentation, playback, nextRegionNumber, nextRecordingId] = s;
    // Regions and recordings go through their maps; playback and the reference inside presentation
    // go through their optionals; the two counters are plain.
    releaseMembers(list, status, regions, recordings, presentation, playback, nextRegionNumber, nextRecordingId);
}

}  // namespace state
