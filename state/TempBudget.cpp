/*
 * Keeps the files of regions bound to hidden modes within a byte limit. hiddenFileBytes totals
 * each hidden mode's files, and withHiddenFilesInBudget drops whole modes, least recently left
 * first, until the total fits. withoutModeRegions removes a mode's regions from every place in the
 * state that lists them and hands each one to the released list. The ordering relies on
 * withModeLeft being called whenever a mode is left.
 */
#include "state/TempBudget.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "state/RegionCreation.h"
#include "state/StateOps.h"

#include <algorithm>
#include <set>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

namespace {

// Caps the default limit when the status sets none.
constexpr int64_t defaultMostBytes = 4'000'000'000;

// The hidden mode to release first: the one left longest ago, a mode never
// left before all.
VisualMode leastRecentlyShown(const AppState &s, const std::map<VisualMode, int64_t> &hidden) {
    // The rank is the position in modesLeft, or -1 for a mode never left. With modesLeft [A, B]
    // and hidden {A, B, C}, C goes first, then A.
    const auto rank = [&](VisualMode m) -> std::ptrdiff_t {
        const std::vector<VisualMode> &left = s.status.modesLeft;
        const auto at = std::find(left.begin(), left.end(), m);
        return at == left.end() ? -1 : at - left.begin();
    };
    return std::min_element(hidden.begin(), hidden.end(),
                            [&](const auto &a, const auto &b) { return rank(a.first) < rank(b.first); })
        ->first;
}

}  // namespace

// A set limit wins; otherwise a quarter of the free space, capped: 10 GB free gives 2.5 GB, 20 GB
// free gives 4 GB, unknown free space gives 4 GB.
int64_t hiddenFilesLimit(const AppState &s) {
    if (s.status.hiddenFilesLimit) return *s.status.hiddenFilesLimit;
    const std::optional<int64_t> free = s.status.context->tempDir.freeBytes();
    return free ? std::min(defaultMostBytes, *free / 4) : defaultMostBytes;
}

std::map<VisualMode, int64_t> hiddenFileBytes(const AppState &s, VisualMode shown) {
    std::map<VisualMode, int64_t> bytes;
    forEach(s.regions, [&](int64_t, const Region &g) {
        // A region's bytes count only under the first mode it lists.
        if (!g.files || g.visibility.modes.empty() || isBoundTo(g, shown)) return;
        if (const int64_t b = g.files->bytes(); b > 0) bytes[g.visibility.modes.front()] += b;
    });
    return bytes;
}

AppState withModeLeft(AppState s, VisualMode left) {
    // Erasing first keeps each mode once; the back of the list is the most recently left.
    std::erase(s.status.modesLeft, left);
    s.status.modesLeft.push_back(left);
    return s;
}

AppState withHiddenFilesInBudget(AppState s, VisualMode shown) {
    std::map<VisualMode, int64_t> hidden = hiddenFileBytes(s, shown);
    int64_t total = 0;
    for (const auto &[mode, bytes] : hidden) total += bytes;
    const int64_t limit = hiddenFilesLimit(s);
    // Each pass drops one whole mode. With limit 1000, A 600 and B 700, dropping A leaves 700, and
    // the loop stops.
    while (total > limit && !hidden.empty()) {
        const VisualMode mode = leastRecentlyShown(s, hidden);
        const int64_t bytes = hidden[mode];
        Log::info(LogCategory::App,
                  "Files of hidden regions: %1 bytes, over the limit of %2 bytes: releasing the %3 regions (%4 bytes)",
                  [&] {
                      return LogArgs{Format::integer(total), Format::integer(limit), visualModeName(mode),
                                     Format::integer(bytes)};
                  });
        s = withoutModeRegions(std::move(s), mode);
        hidden.erase(mode);
        total -= bytes;
    }
    return s;
}

AppState withoutModeRegions(AppState s, VisualMode mode) {
    std::set<int64_t> gone;
    forEach(s.regions, [&](int64_t id, const Region &g) {
        if (!isBoundTo(g, mode)) return;
        gone.insert(id);
        releaseInto(*s.status.context->released, g);
    });
    if (gone.empty()) return s;
    for (int64_t id : gone) {
        s.regions = removed(s.regions, id);
        s.status.fillingSince = removed(s.status.fillingSince, id);
    }
    const auto isGone = [&](int64_t g) { return gone.count(g) > 0; };
    // Only recordings listing a gone id are rewritten; the others stay shared with the old state.
    for (int64_t id : keys(s.recordings)) {
        const Recording &r = *s.recordings.find(id);
        if (std::none_of(r.regions.begin(), r.regions.end(), isGone)) continue;
        s = withRecordingChanged(std::move(s), id, [&](Recording &changed) { std::erase_if(changed.regions, isGone); });
    }
    // Due times whose list empties are dropped entirely.
    IdMap<std::vector<int64_t>> redraws;
    forEach(s.status.pendingRedraws, [&](int64_t due, const std::vector<int64_t> &ids) {
        std::vector<int64_t> kept;
        for (int64_t g : ids)
            if (!gone.count(g)) kept.push_back(g);
        if (!kept.empty()) redraws = inserted(redraws, due, kept);
    });
    s.status.pendingRedraws = std::move(redraws);
    return s;
}

}  // namespace state
