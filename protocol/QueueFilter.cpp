#include "protocol/QueueFilter.h"

#include "foundation/Format.h"
#include "foundation/Log.h"

namespace protocol {

namespace {

enum class Kind { Session, Load, Reposition, Play, VisualMode, Scene, Positions, Overlay, Tracked, Other };

Kind kindOf(const ConvertedRequest &r) {
    const Request *d = r.decoded();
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
    case RequestType::ClearTrackedLocation: return Kind::Tracked;
    default: return Kind::Other;
    }
}

using List = std::vector<ConvertedRequest>;

// Moves the requests of the kind out of rest, keeping both in order.
List split(List &rest, Kind kind) {
    List group, others;
    for (auto &r : rest) (kindOf(r) == kind ? group : others).push_back(std::move(r));
    rest = std::move(others);
    return group;
}

using foundation::Log::appEnabled;

bool infoLog() { return appEnabled() && foundation::Log::isLevelEnabled(foundation::LogLevel::Info); }

void info(std::string_view format, const foundation::LogArgs &args) {
    foundation::Log::emit(foundation::LogLevel::Info, foundation::Log::prefix(foundation::LogCategory::App) + std::string(format),
                          args);
}

std::string num(int64_t n) { return foundation::Format::integer(n); }

std::string idList(const List &l) {
    std::string s = "[";
    for (size_t i = 0; i < l.size(); ++i) {
        if (i) s += ", ";
        s += num(l[i].requestId);
    }
    return s + "]";
}

// Moves to pruned every request of rest that prune() selects, logging each.
template <typename P>
void pruneBy(List &rest, List &pruned, P prune) {
    List kept;
    for (auto &r : rest) {
        if (prune(r)) {
            if (infoLog()) info("queueFilter: dropping one with id %1", {num(r.requestId)});
            pruned.push_back(std::move(r));
        } else {
            kept.push_back(std::move(r));
        }
    }
    rest = std::move(kept);
}

// Of a group of one kind, keeps the last to arrive; the others are pruned,
// the most recently arrived first.
List keepMostRecent(const char *kindName, List group, List &pruned) {
    if (group.size() < 2) return group;
    if (infoLog())
        info("queueFilter: found %1 %2 requests, retaining only the most recent with id %3",
             {num(static_cast<int64_t>(group.size())), kindName, num(group.back().requestId)});
    for (size_t i = group.size() - 1; i-- > 0;) pruned.push_back(std::move(group[i]));
    List kept;
    kept.push_back(std::move(group.back()));
    return kept;
}

void append(List &to, List &from) {
    for (auto &r : from) to.push_back(std::move(r));
}

}  // namespace

QueueFilterResult queueFilter(std::vector<ConvertedRequest> pending) {
    const size_t reviewed = pending.size();
    List rest = std::move(pending);
    List pruned;

    List sessions = split(rest, Kind::Session);
    if (!sessions.empty()) {
        const int64_t s = sessions.back().requestId;
        if (infoLog())
            info("queueFilter: have a session change at id %1, seeking to drop all other requests preceding this",
                 {num(s)});
        pruneBy(rest, pruned, [s](const ConvertedRequest &r) { return r.requestId <= s; });
    }

    List loads = split(rest, Kind::Load);

    List repositions = split(rest, Kind::Reposition);
    if (!repositions.empty()) {
        const int64_t p = repositions.back().requestId;
        if (infoLog())
            info("queueFilter: have a play-reposition at id %1, seeking to drop any play-continue requests preceding "
                 "this",
                 {num(p)});
        pruneBy(rest, pruned,
                [p](const ConvertedRequest &r) { return kindOf(r) == Kind::Play && r.requestId <= p; });
    }

    List plays = split(rest, Kind::Play);
    if (!plays.empty() && infoLog())
        info("queueFilter: have %1 remaining play requests", {num(static_cast<int64_t>(plays.size()))});

    List visualModes = keepMostRecent("set-visual-mode", split(rest, Kind::VisualMode), pruned);
    List scenes = keepMostRecent("set-scene", split(rest, Kind::Scene), pruned);
    List positions = keepMostRecent("set-positions", split(rest, Kind::Positions), pruned);
    List overlays = keepMostRecent("set-overlay-level", split(rest, Kind::Overlay), pruned);
    List tracked = keepMostRecent("tracked-location", split(rest, Kind::Tracked), pruned);

    List &others = rest;
    if (!others.empty() && infoLog())
        info("queueFilter: found %1 requests getting no special attention", {num(static_cast<int64_t>(others.size()))});

    // The accepted counts, taken before the groups are moved into the result.
    const size_t counts[] = {sessions.size(), visualModes.size(), scenes.size(), positions.size(), overlays.size(),
                             loads.size(),    repositions.size(), plays.size(),  tracked.size(),   others.size()};

    QueueFilterResult result;
    for (List *part : {&sessions, &scenes, &visualModes, &positions, &overlays, &loads, &repositions, &plays, &others,
                       &tracked})
        append(result.admitted, *part);
    result.pruned = std::move(pruned);

    if (infoLog()) {
        auto n = [](size_t k) { return num(static_cast<int64_t>(k)); };
        info("queueFilter: reviewed %1 requests, admitted %2 with ids %3, pruned %4 with ids %5",
             {n(reviewed), n(result.admitted.size()), idList(result.admitted), n(result.pruned.size()),
              idList(result.pruned)});
        info("queueFilter: accepted %1 session requests, %2 set-visual-mode, %3 set-scene, %4 set-positions, %5 "
             "set-overlay-level",
             {n(counts[0]), n(counts[1]), n(counts[2]), n(counts[3]), n(counts[4])});
        info("queueFilter: accepted %1 load-files, %2 reposition, %3 play, %4 tracked-location, %5 other",
             {n(counts[5]), n(counts[6]), n(counts[7]), n(counts[8]), n(counts[9])});
    }
    if (reviewed != result.admitted.size() + result.pruned.size()) {
        // The category is tested (and remembered) but only the level decides.
        appEnabled();
        foundation::Log::messageByLevel(
            foundation::LogLevel::Warning, foundation::LogCategory::App,
            "queueFilter: WARNING: reviewed %1 requests, admitted %2 and pruned %3: the numbers don't add up", [&] {
                return foundation::LogArgs{num(static_cast<int64_t>(reviewed)),
                                           num(static_cast<int64_t>(result.admitted.size())),
                                           num(static_cast<int64_t>(result.pruned.size()))};
            });
    }
    return result;
}

}  // namespace protocol
