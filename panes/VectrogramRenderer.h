// The drawing state of a "Vectrogram" region: the vectrogram of the
// recording's mono 24 kHz source, its peak sets in a column store of the
// temporary folder, advanced by the region's column work (Vectrogram.work)
// and drawn from the peak sets already stored (Vectrogram.render), never
// analysing frames itself. A drawing reads the pane's sets from the store a
// few hundred at a time and keeps only the trails still open and what it
// draws.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/Vectrogram.h"
#include "panes/PitchTrackRenderer.h"
#include "protocol/Response.h"
#include "render/SvgText.h"

namespace panes {

class VectrogramRenderer {
public:
    // Fails as the mono 24 kHz precondition does; the store's file is made in
    // tempDir (under /tmp without a folder).
    static std::shared_ptr<VectrogramRenderer> create(const streams::RandomAccess &mono, int64_t id,
                                                      const storage::TempFolder &tempDir = storage::TempFolder());

    summary::ColumnWork work() const;
    PaneDrawing render(const PaneValues &v) const;

    const analysis::Vectrogram::Analysis &analysis() const { return analysis_; }

    // The rounding of the analysis' bin edges and of the drawn positions.
    static constexpr foundation::Rounding rounding = foundation::Rounding::Floor;

private:
    explicit VectrogramRenderer(analysis::Vectrogram::Analysis a) : analysis_(std::move(a)) {}
    analysis::Vectrogram::Analysis analysis_;
};

// The pane of a "Pitch Track" or "Vectrogram" region from its drawing state
// (PitchTrackRenderer or VectrogramRenderer); no pane without one.
template <class Drawing>
void drawColumnPane(protocol::RegionView &view, const Drawing *drawing, const PaneValues &v) {
    view.role = protocol::PaneRole::Content;
    view.disposition = protocol::PaneDisposition::Flexible;
    if (!drawing) return;
    const PaneDrawing d = drawing->render(v);
    view.pane = protocol::SvgPane{render::Svg::toText(d.document)};
    view.complete = d.complete;
}

}  // namespace panes
