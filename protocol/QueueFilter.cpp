/*
 * Thins a backlog of converted requests before it is handled and puts the survivors in a fixed
 * order of categories. Filter tags each pending request with a Kind once. The work then moves
 * request indices, not requests, between lists: split takes each kind out of the rest, pruneBy
 * drops requests superseded by a later session change or reposition, and keepMostRecent keeps the
 * last of each setting kind. Only at the end are the requests moved, each exactly once, into the
 * admitted or pruned list of the result.
 */
#include "protocol/QueueFilter.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/TextForm.h"

namespace protocol {

namespace {

enum class Kind { Session, Load, Reposition, Play, VisualMode, Scene, Positions, Overlay, Tracked, Other };

Kind kindOf(const ConvertedRequest &r) {
    const Request *d = r.decoded();
    // A request that did not decode is classed as Other and so is always admitted.
    if (!d) return Kind::Other;
    switch (requestType(*d)) {
    case RequestType::NewSession: return Kind::Session;
    case RequestType::LoadFiles: return Kind::Load;
    case RequestType::PlayReposition: return Kind::Reposition;
    case RequestType::PlayContinue: return Kind::Play;
    case RequestType::SetVisualMode: return Kind::VisualMode;
    case RequestType::SetScene: return Kind::Scene;
    case RequestType::SetPositions: return Kind::Positions;
    case RequestType::SetOverlayLevel: return Kind::Overlay;
    case RequestType::SetTrackedLocation:
    // Setting and clearing the tracked location share a kind, so only the last of either survives
    // keepMostRecent.
    case RequestType::ClearTrackedLocation: return Kind::Tracked;
    default: return Kind::Other;
    }
}

// The requests are partitioned by their indices in the pending list; each
// request is moved once, into the result.
using List = std::vector<size_t>;

// Holds a reference to the pending vector, so it must not outlive it, and the vector must not be
// changed while indices are still being read.
struct Filter {
    const std::vector<ConvertedRequest> &pending;
    // Parallel to pending: kinds[i] is the kind of pending[i], computed once here.
    std::vector<Kind> kinds;

    explicit Filter(const std::vector<ConvertedRequest> &p) : pending(p) {
        kinds.reserve(p.size());
        for (const auto &r : p) kinds.push_back(kindOf(r));
    }

    int64_t id(size_t i) const { return pending[i].requestId; }

    // Moves the requests of the kind out of rest, keeping both in order.
    List split(List &rest, Kind kind) const {
        List group, others;
        // A single pass sends each index to exactly one list, so the index order is kept in both.
        for (size_t i : rest) (kinds[i] == kind ? group : others).push_back(i);
        rest = std::move(others);
        return group;
    }

    std::string idList(const List &l) const {
        std::vector<int64_t> ids;
        ids.reserve(l.size());
        for (size_t i : l) ids.push_back(id(i));
        return foundation::TextForm::intList(ids);
    }
};

using foundation::Log::appEnabled;

// Info lines need both the app category and the Info level to be enabled.
bool infoLog() { return appEnabled() && foundation::Log::isLevelEnabled(foundation::LogLevel::Info); }

void info(std::string_view format, const foundation::LogArgs &args) {
    foundation::Log::emit(foundation::LogLevel::Info, foundation::Log::prefix(foundation::LogCategory::App) + std::string(format),
                          args);
}

std::string num(int64_t n) { return foundation::Format::integer(n); }
std::string count(size_t n) { return num(static_cast<int64_t>(n)); }

// Moves to pruned every request of rest that prune() selects, logging each.
template <typename P>
void pruneBy(const Filter &f, List &rest, List &pruned, P prune) {
    List kept;
    for (size_t i : rest) {
        if (prune(i)) {
            if (infoLog()) info("queueFilter: dropping one with id %1", {num(f.id(i))});
            pruned.push_back(i);
        } else {
            kept.push_back(i);
        }
    }
    rest = std::move(kept);
}

// Of a group of one kind, keeps the last to arrive; the others are pruned,
// the most recently arrived first.
List keepMostRecent(const Filter &f, const char *kindName, List group, List &pruned) {
    // A group of zero or one has nothing to drop.
    if (group.size() < 2) return group;
    if (infoLog())
        info("queueFilter: found %1 %2 requests, retaining only the most recent with id %3",
             {count(group.size()), kindName, num(f.id(group.back()))});
    // Counts down from the second-to-last: for group {2, 5, 7} it keeps 7 and pushes 5 then 2 to
    // pruned. The most recent is the last in list order, not the largest id.
    for (size_t k = group.size() - 1; k-- > 0;) pruned.push_back(group[k]);
    return List{group.back()};
}

}  // namespace

QueueFilterResult queueFilter(std::vector<ConvertedRequest> pending) {
    const Filter f(pending);
    const size_t reviewed = pending.size();
    // Starts with every index 0..n-1 in arrival order; each later step only moves indices out of
    // rest.
    List rest(reviewed);
    for (size_t i = 0; i < reviewed; ++i) rest[i] = i;
    List pruned;

    // Sessions are split out first, so none of them is pruned; only other requests with an id up
    // to the last session's id are dropped. For example, with a play at id 10, a session at 11 and
    // a scene at 12, only the play goes.
    List sessions = f.split(rest, Kind::Session);
    if (!sessions.empty()) {
        const int64_t s = f.id(sessions.back());
        if (infoLog())
            info("queueFilter: have a session change at id %1, seeking to drop all other requests preceding this",
                 {num(s)});
        pruneBy(f, rest, pruned, [&](size_t i) { return f.id(i) <= s; });
    }

    // Loads are split after the session prune, so loads older than a session change are already
    // gone and the rest are all kept.
    List loads = f.split(rest, Kind::Load);

    List repositions = f.split(rest, Kind::Reposition);
    if (!repositions.empty()) {
        const int64_t p = f.id(repositions.back());
        if (infoLog())
            info("queueFilter: have a play-reposition at id %1, seeking to drop any play-continue requests preceding "
                 "this",
                 {num(p)});
        // Only Play requests are dropped here. Every reposition stays, and plays newer than the
        // last reposition survive.
        pruneBy(f, rest, pruned, [&](size_t i) { return f.kinds[i] == Kind::Play && f.id(i) <= p; });
    }

    List plays = f.split(rest, Kind::Play);
    if (!plays.empty() && infoLog()) info("queueFilter: have %1 remaining play requests", {count(plays.size())});

    List visualModes = keepMostRecent(f, "set-visual-mode", f.split(rest, Kind::VisualMode), pruned);
    List scenes = keepMostRecent(f, "set-scene", f.split(rest, Kind::Scene), pruned);
    List positions = keepMostRecent(f, "set-positions", f.split(rest, Kind::Positions), pruned);
    List overlays = keepMostRecent(f, "set-overlay-level", f.split(rest, Kind::Overlay), pruned);
    List tracked = keepMostRecent(f, "tracked-location", f.split(rest, Kind::Tracked), pruned);

    List &others = rest;
    if (!others.empty() && infoLog())
        info("queueFilter: found %1 requests getting no special attention", {count(others.size())});

    List admitted;
    // Each index lands in exactly one list, so pruned never exceeds reviewed and this subtraction
    // cannot wrap.
    admitted.reserve(reviewed - pruned.size());
    // The admitted order is fixed by this list, not by arrival or split order: scenes come before
    // visual modes, and tracked-location requests come last.
    for (const List *part : {&sessions, &scenes, &visualModes, &positions, &overlays, &loads, &repositions, &plays,
                             &others, &tracked})
        admitted.insert(admitted.end(), part->begin(), part->end());

    if (infoLog()) {
        info("queueFilter: reviewed %1 requests, admitted %2 with ids %3, pruned %4 with ids %5",
             {count(reviewed), count(admitted.size()), f.idList(admitted), count(pruned.size()), f.idList(pruned)});
        info("queueFilter: accepted %1 session requests, %2 set-visual-mode, %3 set-scene, %4 set-positions, %5 "
             "set-overlay-level",
             {count(sessions.size()), count(visualModes.size()), count(scenes.size()), count(positions.size()),
              count(overlays.size())});
        info("queueFilter: accepted %1 load-files, %2 reposition, %3 play, %4 tracked-location, %5 other",
             {count(loads.size()), count(repositions.size()), count(plays.size()), count(tracked.size()),
              count(others.size())});
    }
    // This sum should always match, since every index ends in exactly one list; the check only
    // logs and still returns the result.
    if (reviewed != admitted.size() + pruned.size()) {
        // The category is tested (and remembered) but only the level decides.
        appEnabled();
        foundation::Log::messageByLevel(
            foundation::LogLevel::Warning, foundation::LogCategory::App,
            "queueFilter: WARNING: reviewed %1 requests, admitted %2 and pruned %3: the numbers don't add up",
            [&] { return foundation::LogArgs{count(reviewed), count(admitted.size()), count(pruned.size())}; });
    }

    QueueFilterResult result;
    result.admitted.reserve(admitted.size());
    // Indices are unique across both lists, so no element is moved from twice; pending is a
    // by-value parameter, so the caller's vector is untouched.
    for (size_t i : admitted) result.admitted.push_back(std::move(pending[i]));
    result.pruned.reserve(pruned.size());
    for (size_t i : pruned) result.pruned.push_back(std::move(pending[i]));
    return result;
}

}  // namespace protocol
