/*
 * Works out the client's layout. It decides which regions are visible and the order of the panes:
 * recordings in ascending id, each with its alignment pane before its main pane. It also gives
 * each pane a share and builds the arrangement response from these. regionVisible filters what
 * visibleIds and visibleNames report, and paneShare is computed for each pane from the recording
 * and alignment-region counts.
 */
#include "state/Arrangement.h"

#include "foundation/Format.h"
#include "foundation/TextForm.h"
#include "foundation/Log.h"
#include "state/RegionCreation.h"
#include "state/StateOps.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;
namespace TextForm = foundation::TextForm;

namespace {

int64_t alignmentPaneCount(const AppState &s) {
    if (!s.presentation.withAlignmentRegions) return 0;
    int64_t n = 0;
    forEach(s.recordings, [&](int64_t, const Recording &r) { n += r.alignmentRegion ? 1 : 0; });
    return n;
}

std::vector<int64_t> visibleIds(const AppState &s, const std::vector<int64_t> &ids) {
    std::vector<int64_t> shown;
    for (int64_t id : ids) {
        const Region *g = s.regions.find(id);
        if (g && regionVisible(s, *g)) shown.push_back(id);
    }
    return shown;
}

std::vector<std::string> visibleNames(const AppState &s, const std::vector<int64_t> &ids) {
    std::vector<std::string> names;
    // find cannot return null here, because visibleIds keeps only ids the map holds.
    for (int64_t id : visibleIds(s, ids)) names.push_back(s.regions.find(id)->name);
    return names;
}

// The region ids of the recording's panes, top first: its alignment region,
// then its main pane's regions.
template <typename F>
void forEachPane(const Recording &r, F &&pane) {
    // The alignment pane is listed whenever the recording has an alignment region; the flag tells
    // the callback which pane it is.
    if (r.alignmentRegion) pane(true, std::vector<int64_t>{*r.alignmentRegion});
    pane(false, r.regions);
}

std::optional<protocol::AlignmentHopMap> paneAlignment(const Recording &r) {
    if (!r.info.alignment) return std::nullopt;
    return protocol::AlignmentHopMap{r.info.alignment->hopTime, r.info.alignment->hopMap};
}

std::optional<std::vector<protocol::SalientMoment>> salientMoments(const AppState &s) {
    std::optional<std::vector<protocol::SalientMoment>> out;
    forEach(s.recordings, [&](int64_t, const Recording &r) {
        // Only the first recording in ascending id order that has salient moments is used; e.g.
        // recordings 1 (none) and 2 (three moments) give four entries: a leading moment at time
        // zero with salience 0.5, then recording 2's three.
        if (out || !r.info.salientMoments) return;
        out = std::vector<protocol::SalientMoment>{{RealTime(), 0.5}};
        for (const SalientMoment &m : *r.info.salientMoments) out->push_back({m.time, m.salience});
    });
    return out;
}

}  // namespace

double paneShare(const AppState &s, bool alignmentPane) {
    const int64_t n = count(s.recordings);
    const int64_t b = alignmentPaneCount(s);
    Log::info(LogCategory::App, "proportions: withAlignmentRegions = %1, have %2 recordings, %3 alignment regions",
              [&] {
                  return LogArgs{TextForm::boolean(s.presentation.withAlignmentRegions), Format::integer(n),
                                 Format::integer(b)};
              });
    const double dn = static_cast<double>(n);
    // The main panes take 0.9 in all and the alignment panes share the rest; e.g. three recordings
    // and two alignment regions give 0.3 per main pane and about 0.05 per alignment pane, since
    // (0.9 / dn) * dn is 0.9 only up to rounding.
    if (alignmentPane) return b > 0 ? (1.0 - (0.9 / dn) * dn) / static_cast<double>(b) : 0.0;
    if (n == 0) return 1.0;
    // Without alignment regions the recordings split the whole evenly, e.g. 0.25 each for four.
    return b > 0 ? 0.9 / dn : 1.0 / dn;
}

bool regionVisible(const AppState &s, const Region &g) {
    if (!shownInMode(g, s.presentation.visualMode)) return false;
    if (g.visibility.lifetime == Visibility::Lifetime::Always) return true;
    const Recording *r = s.recordings.find(g.recordingId);
    // An Aligning region is shown only once its recording exists and has an alignment or salient
    // moments.
    return r && (r->info.alignment || r->info.salientMoments);
}

std::vector<int64_t> arrangementOrder(const AppState &s) {
    std::vector<int64_t> order;
    forEach(s.recordings, [&](int64_t, const Recording &r) {
        forEachPane(r, [&](bool, const std::vector<int64_t> &ids) {
            for (int64_t id : visibleIds(s, ids)) order.push_back(id);
        });
    });
    return order;
}

std::vector<Response> arrangementResponses(const AppState &s) {
    protocol::response::Arrangement a;
    forEach(s.recordings, [&](int64_t, const Recording &r) {
        forEachPane(r, [&](bool alignmentPane, const std::vector<int64_t> &ids) {
            a.panes.push_back({paneShare(s, alignmentPane), visibleNames(s, ids), r.info.publicId});
            // panes and alignments grow together, so entry i of each describes the same pane; both
            // panes of a recording carry its alignment.
            a.alignments.push_back(paneAlignment(r));
        });
    });
    a.salientMoments = salientMoments(s);
    a.extent = s.presentation.durationHint;
    // On a just-created state the arrangement is built and then dropped, so no response is
    // returned at all.
    if (s.status.justCreated) {
        Log::info(LogCategory::App, "We have justCreated status, not emitting arrangement");
        return {};
    }
    Log::info(LogCategory::App, "Emitting arrangement with %1 panes, %2 active alignments, %3 salient moments", [&] {
        int64_t active = 0;
        for (const auto &x : a.alignments) active += x ? 1 : 0;
        const std::string moments =
            a.salientMoments ? Format::integer(static_cast<int64_t>(a.salientMoments->size())) : std::string("*none*");
        return LogArgs{Format::integer(static_cast<int64_t>(a.panes.size())), Format::integer(active), moments};
    });
    return {std::move(a)};
}

}  // namespace state
