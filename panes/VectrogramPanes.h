// The "Vectrogram" panes. The "vectrogram" mode's pipeline
// (vectrogramPipeline, panes/Pipelines.h) makes the region's drawing state:
// the vectrogram of the recording's mono 24 kHz source, its peak sets in a
// column store of the temporary folder, advanced by the region's column work
// (Vectrogram.work) and drawn from the peak sets already stored
// (Vectrogram.render), never analysing frames itself. A drawing reads the pane's sets from the store a
// few hundred at a time and keeps only the trails still open and what it
// draws.
//
// Under a budget or deadline a drawing reads sets while the clock is before
// the deadline (at least one read of sets) and draws what it has read so
// far, not final; the renderer keeps that drawing's progress (the pane, the
// next set, the open trails and the groups drawn), and the next drawing of
// the same pane goes on from there, so a long pane is read once over a few
// idle passes rather than whole inside one; a final drawing is kept, so the
// pane drawn again is not read again. A complete or non-blocking drawing
// reads every set of the pane's extent that is left at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/Vectrogram.h"
#include "panes/ColumnPanes.h"
#include "protocol/Response.h"
#include "render/SvgText.h"
#include "render/VectrogramDrawing.h"

namespace panes {

class VectrogramRenderer {
public:
    // Fails as the mono 24 kHz precondition does; the store's file is made in
    // tempDir (under /tmp without a folder).
    static std::shared_ptr<VectrogramRenderer> create(const streams::RandomAccess &mono, int64_t id,
                                                      const foundation::ClockFn &clock,
                                                      const storage::TempFolder &tempDir = storage::TempFolder());

    summary::ColumnWork work() const;
    // `setsPerRead`: the sets read from the store at a time, between two
    // looks at the clock.
    PaneDrawing render(const PaneValues &v, const foundation::ClockFn &clock,
                       int64_t setsPerRead = defaultSetsPerRead) const;

    static constexpr int64_t defaultSetsPerRead = 256;

    const analysis::Vectrogram::Analysis &analysis() const { return analysis_; }

    // The rounding of the analysis' bin edges and of the drawn positions.
    static constexpr foundation::Rounding rounding = foundation::Rounding::Floor;

    // A drawing of one pane under way: the pane and first set it is for,
    // the next set to read, the trails still open and the groups drawn so
    // far (in the order they closed).
    struct UnderWay {
        render::VectrogramDrawing::Pane pane;
        int64_t first = 0;
        int64_t next = 0;
        analysis::Vectrogram::TrailAssembly assembly;
        std::vector<std::vector<render::Svg::Element>> groups;
        int64_t trails = 0;
    };

private:
    explicit VectrogramRenderer(analysis::Vectrogram::Analysis a) : analysis_(std::move(a)) {}
    analysis::Vectrogram::Analysis analysis_;
    // The drawing's own state, like a tower's levels behind a pane's handle:
    // where a budgeted drawing resumes; it never changes what is drawn.
    mutable std::optional<UnderWay> underWay_;
};

}  // namespace panes
