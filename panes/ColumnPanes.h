// What the panes of the column kinds ("Pitch Track", "Vectrogram") share:
// the drawn pane of their drawing states, the pane's range of columns, the
// idle work item over an in-memory column instance, and the region view of
// a drawing state. Each kind's own state is in panes/PitchTrackPanes.h and
// panes/VectrogramPanes.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "panes/PaneTypes.h"
#include "protocol/Response.h"
#include "render/Svg.h"
#include "render/SvgText.h"
#include "streams/RenderMode.h"
#include "summary/Work.h"

namespace panes {

// A drawn pane and whether it is final.
struct PaneDrawing {
    render::Svg::Document document;
    bool complete = true;
};

// The pane's range of columns of a source of `rate` columns a second whose
// column 0 is at `origin`: the columns nearest its start and its end.
struct ColumnRange {
    int64_t first = 0;
    int64_t count = 0;
};
ColumnRange paneColumns(const PaneValues &v, double rate, RealTime origin);

// The idle handler's work item over an in-memory column instance: each step
// reads from its position to the end under the step's budget.
template <class Columns>
summary::ColumnWork columnWorkOver(summary::ColumnWork::Kind kind, std::shared_ptr<Columns> columns) {
    summary::ColumnWork w;
    w.kind = kind;
    w.readToEnd = [columns](int64_t start, const streams::RenderMode &mode) {
        auto r = columns->read(start, mode, std::nullopt);
        return summary::WorkRead{r.start, r.count, r.complete};
    };
    return w;
}

// The pane of a "Pitch Track" or "Vectrogram" region from its drawing state
// (PitchTrackRenderer or VectrogramRenderer); no pane without one.
template <class Drawing>
void drawColumnPane(protocol::RegionView &view, const Drawing *drawing, const PaneValues &v,
                    const foundation::ClockFn &clock) {
    view.role = protocol::PaneRole::Content;
    view.disposition = protocol::PaneDisposition::Flexible;
    if (!drawing) return;
    const PaneDrawing d = drawing->render(v, clock);
    view.pane = protocol::SvgPane{render::Svg::toText(d.document)};
    view.complete = d.complete;
}

}  // namespace panes
