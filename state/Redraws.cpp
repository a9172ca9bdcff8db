/*
 * Keeps the pending redraws in the state's status as a map from due time to region ids, alongside
 * fillingSince (when each region began filling) and lastRedrawn. Drawings add entries through
 * withDrawingNoted, and withFinishedRegionsDue pulls held entries forward to now. dueRedraws
 * orders what has fallen due, and withRedrawTaken removes one region's due entries after it is
 * drawn. Every function returns an updated copy of the state.
 */
#include "state/Redraws.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "state/Arrangement.h"
#include "state/Describe.h"
#include "state/StateOps.h"
#include "panes/Tunables.h"

#include <algorithm>
#include <set>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

AppState withRedrawScheduled(AppState s, int64_t regionId, int64_t now, int64_t hold) {
    // With now at 10 s and a hold of 1 s, the due time is 11 s plus the delay. Regions due at the
    // same nanosecond share one entry, and a region already listed there is appended again.
    const int64_t due = now + s.status.context->tunables.redrawDelayWithout.get() + hold;
    std::vector<int64_t> ids = lookup(s.status.pendingRedraws, due).value_or(std::vector<int64_t>{});
    ids.push_back(regionId);
    s.status.pendingRedraws = inserted(std::move(s.status.pendingRedraws), due, std::move(ids));
    return s;
}

AppState withDrawingNoted(AppState s, int64_t regionId, bool final, bool filling, int64_t now) {
    // A final drawing, or one made while the region is not filling, ends any filling stretch; only
    // the non-final case schedules a redraw, with no hold.
    if (final || !filling) {
        s.status.fillingSince = removed(s.status.fillingSince, regionId);
        return final ? s : withRedrawScheduled(std::move(s), regionId, now);
    }
    // The first filling drawing records now as its start, so its hold is 0. Filling since 2 s and
    // drawn at 6 s gives a 2 s hold, and from 8 s of filling onward the hold stays at the 4 s cap.
    const int64_t since = lookup(s.status.fillingSince, regionId).value_or(now);
    s.status.fillingSince = inserted(s.status.fillingSince, regionId, since);
    return withRedrawScheduled(std::move(s), regionId, now, std::min((now - since) / 2, longestFillingHold));
}

AppState withFinishedRegionsDue(AppState s, int64_t now) {
    IdMap<std::vector<int64_t>> pending;
    std::vector<int64_t> finished;
    forEach(s.status.pendingRedraws, [&](int64_t due, const std::vector<int64_t> &ids) {
        std::vector<int64_t> kept;
        for (int64_t id : ids) {
            const Region *g = s.regions.find(id);
            // Only entries still in the future qualify, and only for regions that are filling and
            // whose work is done; an id whose region no longer exists stays where it was.
            const bool done = due > now && s.status.fillingSince.contains(id) && g && !regionHasWork(*g);
            (done ? finished : kept).push_back(id);
        }
        if (!kept.empty()) pending = inserted(pending, due, kept);
    });
    // With nothing finished the state comes back untouched; otherwise the finished ids join any
    // entry already due exactly at now.
    if (finished.empty()) return s;
    std::vector<int64_t> atNow = lookup(pending, now).value_or(std::vector<int64_t>{});
    atNow.insert(atNow.end(), finished.begin(), finished.end());
    s.status.pendingRedraws = inserted(pending, now, atNow);
    return s;
}

std::vector<int64_t> dueRedraws(const AppState &s, int64_t now) {
    std::vector<int64_t> due;
    std::set<int64_t> seen;
    forEach(s.status.pendingRedraws, [&](int64_t at, const std::vector<int64_t> &ids) {
        if (at > now) return;
        for (int64_t id : ids)
            if (seen.insert(id).second) due.push_back(id);
    });
    if (due.empty()) return due;
    std::vector<int64_t> order = arrangementOrder(s);
    if (s.status.lastRedrawn) {
        const auto last = std::find(order.begin(), order.end(), *s.status.lastRedrawn);
        // Going round starts just after the region redrawn last: order [1,2,3] with lastRedrawn 2
        // becomes [3,1,2]. If that region is no longer listed, the plain order is used.
        if (last != order.end()) std::rotate(order.begin(), std::next(last), order.end());
    }
    std::vector<int64_t> ordered;
    for (int64_t id : order)
        if (seen.erase(id)) ordered.push_back(id);
    for (int64_t id : due)
        if (seen.contains(id)) ordered.push_back(id);
    return ordered;
}

AppState withRedrawTaken(AppState s, int64_t regionId, int64_t now) {
    std::vector<int64_t> dueTimes;
    forEach(s.status.pendingRedraws, [&](int64_t at, const std::vector<int64_t> &) {
        // Due times are gathered first because the map is rewritten inside the loop that follows.
        if (at <= now) dueTimes.push_back(at);
    });
    for (int64_t at : dueTimes) {
        std::vector<int64_t> ids = *lookup(s.status.pendingRedraws, at);
        // Removes every copy of the region at each due time; an entry left empty is dropped, and
        // the region's later entries stay.
        std::erase(ids, regionId);
        s.status.pendingRedraws = ids.empty() ? removed(std::move(s.status.pendingRedraws), at)
                                              : inserted(std::move(s.status.pendingRedraws), at, std::move(ids));
    }
    s.status.lastRedrawn = regionId;
    Log::info(LogCategory::App,
              "withElapsedRedrawsExtracted: extracted %1 unique elapsed regions (%2) as of time %3, leaving %4 "
              "redraws still pending",
              [&] {
                  return LogArgs{Format::integer(1), Format::integer(regionId), nanosAsSecondsText(now),
                                 Format::integer(count(s.status.pendingRedraws))};
              });
    return s;
}

}  // namespace state
