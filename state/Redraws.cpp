#include "state/Redraws.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "state/Describe.h"
#include "state/Regions.h"
#include "state/StateOps.h"
#include "panes/Tunables.h"

#include <set>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

AppState withRedrawScheduled(AppState s, int64_t regionId, int64_t now, int64_t hold) {
    const int64_t due = now + panes::tunables::redrawDelayWithout.get() + hold;
    std::vector<int64_t> ids = lookup(s.status.pendingRedraws, due).value_or(std::vector<int64_t>{});
    ids.push_back(regionId);
    s.status.pendingRedraws = inserted(std::move(s.status.pendingRedraws), due, std::move(ids));
    return s;
}

AppState withDrawingNoted(AppState s, int64_t regionId, bool final, bool filling, int64_t now) {
    if (final || !filling) {
        s.status.fillingSince = removed(s.status.fillingSince, regionId);
        return final ? s : withRedrawScheduled(std::move(s), regionId, now);
    }
    const int64_t since = lookup(s.status.fillingSince, regionId).value_or(now);
    s.status.fillingSince = inserted(s.status.fillingSince, regionId, since);
    return withRedrawScheduled(std::move(s), regionId, now, (now - since) / 2);
}

AppState withFinishedRegionsDue(AppState s, int64_t now) {
    IdMap<std::vector<int64_t>> pending;
    std::vector<int64_t> finished;
    forEach(s.status.pendingRedraws, [&](int64_t due, const std::vector<int64_t> &ids) {
        std::vector<int64_t> kept;
        for (int64_t id : ids) {
            const Region *g = s.regions.find(id);
            const bool done = due > now && s.status.fillingSince.contains(id) && g && !regionHasWork(*g);
            (done ? finished : kept).push_back(id);
        }
        if (!kept.empty()) pending = inserted(pending, due, kept);
    });
    if (finished.empty()) return s;
    std::vector<int64_t> atNow = lookup(pending, now).value_or(std::vector<int64_t>{});
    atNow.insert(atNow.end(), finished.begin(), finished.end());
    s.status.pendingRedraws = inserted(pending, now, atNow);
    return s;
}

std::pair<AppState, std::vector<int64_t>> withElapsedRedrawsExtracted(AppState s, int64_t now) {
    std::vector<int64_t> dueTimes;
    std::vector<int64_t> ids;
    std::set<int64_t> seen;
    forEach(s.status.pendingRedraws, [&](int64_t due, const std::vector<int64_t> &regionIds) {
        if (due > now) return;
        dueTimes.push_back(due);
        for (int64_t id : regionIds)
            if (seen.insert(id).second) ids.push_back(id);
    });
    if (dueTimes.empty()) return {std::move(s), {}};
    for (int64_t due : dueTimes) s.status.pendingRedraws = removed(std::move(s.status.pendingRedraws), due);
    Log::info(LogCategory::App,
              "withElapsedRedrawsExtracted: extracted %1 unique elapsed regions (%2) as of time %3, leaving %4 "
              "redraws still pending",
              [&] {
                  std::string idText;
                  for (size_t i = 0; i < ids.size(); ++i) idText += (i ? "," : "") + Format::integer(ids[i]);
                  return LogArgs{Format::integer(static_cast<int64_t>(ids.size())), idText,
                                 nanosAsSecondsText(now), Format::integer(count(s.status.pendingRedraws))};
              });
    return {std::move(s), std::move(ids)};
}

}  // namespace state
