#include "panes/VectrogramRenderer.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "render/VectrogramDrawing.h"
#include "render/SvgText.h"
#include "render/VerticalPane.h"

namespace panes {

namespace {

using foundation::Format::integer;
using foundation::LogCategory;

std::string secondsText(RealTime t) {
    return foundation::Format::real(double(t.ticks()) / double(RealTime::ticksPerSecond));
}

render::VectrogramDrawing::Trail drawn(const analysis::Vectrogram::Trail &t) {
    render::VectrogramDrawing::Trail out{t.peakMagnitude, {}};
    out.points.reserve(t.points.size());
    for (const analysis::Vectrogram::Point &p : t.points) out.points.push_back({p.time, p.frequency, p.magnitude});
    return out;
}

}  // namespace

std::shared_ptr<VectrogramRenderer> VectrogramRenderer::create(const streams::RandomAccess &mono, int64_t id) {
    return std::shared_ptr<VectrogramRenderer>(new VectrogramRenderer(
        analysis::Vectrogram::create(mono, analysis::Vectrogram::wiringTopHz, rounding, id)));
}

summary::ColumnWork VectrogramRenderer::work() const {
    return columnWorkOver(summary::ColumnWork::Kind::Vectrogram, analysis_.columns);
}

PaneDrawing VectrogramRenderer::render(const PaneValues &v) const {
    foundation::Log::info(LogCategory::Vectrogram,
                          "Vectrogram.render: requested start %1, duration %2, timePerUnit %3, width %4, height %5, "
                          "dpi %6, mode %7",
                          [&] {
                              return foundation::LogArgs{secondsText(v.start()), secondsText(v.span()),
                                                         secondsText(v.position.timePerUnit),
                                                         foundation::Format::real(v.width),
                                                         foundation::Format::real(v.height), integer(v.dpi),
                                                         v.mode.toString()};
                          });
    const ColumnRange range = paneColumns(v, analysis_.columnRate, analysis_.origin);
    auto r = analysis_.columns->read(range.first, streams::RenderMode::nonBlocking(), range.count);
    const std::vector<analysis::Vectrogram::Trail> trails = analysis::Vectrogram::assembleTrails(r.data);
    foundation::Log::info(LogCategory::Vectrogram, "Vectrogram.renderHarmonic: retrieved %1 trails from %2 peak sets",
                          [&] { return foundation::LogArgs{integer(int64_t(trails.size())), integer(r.count)}; });
    std::vector<render::VectrogramDrawing::Trail> records;
    records.reserve(trails.size());
    for (const analysis::Vectrogram::Trail &t : trails) records.push_back(drawn(t));
    const render::VectrogramDrawing::Pane pane{v.start(), v.position.timePerUnit, v.width, v.height, rounding};
    return PaneDrawing{render::verticalPane(render::VectrogramDrawing::draw(records, pane), {v.width, v.height}),
                       r.complete};
}

}  // namespace panes
