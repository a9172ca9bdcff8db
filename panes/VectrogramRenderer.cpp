/*
 * Draws a vectrogram pane from the peak sets already in the analysis's column store. render maps
 * the pane to a column range, asks the store without blocking which of those sets it holds, and
 * assembles trails from them a few hundred sets at a time. Each group of trails is drawn as it
 * closes. work exposes the column work that fills the store, while render only reads from it. A
 * drawing is complete only when the extent it read was complete.
 */
#include "panes/VectrogramRenderer.h"

#include <algorithm>

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "render/VectrogramDrawing.h"
#include "render/SvgText.h"
#include "render/VerticalPane.h"

namespace panes {

namespace {

using foundation::Format::integer;
using foundation::LogCategory;

// Seconds as a real number, used only in the log lines.
std::string secondsText(RealTime t) {
    return foundation::Format::real(double(t.ticks()) / double(RealTime::ticksPerSecond));
}

// Sets read from the store at a time while the trails are assembled.
constexpr int64_t setsPerRead = 256;

// Copies each point's time, frequency and magnitude, and the trail's peak magnitude, into the
// drawing's record.
render::VectrogramDrawing::Trail drawn(const analysis::Vectrogram::Trail &t) {
    render::VectrogramDrawing::Trail out{t.peakMagnitude, {}};
    out.points.reserve(t.points.size());
    for (const analysis::Vectrogram::Point &p : t.points) out.points.push_back({p.time, p.frequency, p.magnitude});
    return out;
}

// The drawing of the sets start .. start + count - 1 of the array, read a
// few at a time: each group of trails the assembly closes is drawn at once
// and let go, so the drawing holds the open trails and what it draws, never
// every set or trail of the pane. The groups' elements go out last group
// first, the order of assembleTrails.
struct HarmonicDrawing {
    // The elements in output order.
    std::vector<render::Svg::Element> elements;
    // Counts every closed trail, including those that draw no element.
    int64_t trails = 0;
};
HarmonicDrawing drawHarmonic(const streams::ColumnArray<analysis::Vectrogram::PeakSet> &sets, int64_t start,
                             int64_t count, const render::VectrogramDrawing::Pane &pane) {
    HarmonicDrawing out;
    std::vector<std::vector<render::Svg::Element>> groups;
    // Counts a group's trails before drawing it. A group that draws nothing is dropped instead of
    // being kept as an empty group.
    auto draw = [&](std::vector<analysis::Vectrogram::Trail> &&group) {
        out.trails += int64_t(group.size());
        std::vector<render::VectrogramDrawing::Trail> records;
        records.reserve(group.size());
        for (const analysis::Vectrogram::Trail &t : group) records.push_back(drawn(t));
        std::vector<render::Svg::Element> elements = render::VectrogramDrawing::draw(records, pane);
        if (!elements.empty()) groups.push_back(std::move(elements));
    };
    analysis::Vectrogram::TrailAssembly assembly;
    // For example, with start 10 and count 600 the reads cover 10..265, 266..521 and 522..609; the
    // last read is cut to the 88 sets left.
    for (int64_t i = start; i < start + count; i += setsPerRead)
        for (const analysis::Vectrogram::PeakSet &set : sets.columns(i, std::min(setsPerRead, start + count - i)))
            draw(assembly.add(set));
    // Draws the trails still open after the last set. With a count of 0, this is the only draw.
    draw(assembly.close());
    // Emits the groups last-closed first.
    for (auto g = groups.rbegin(); g != groups.rend(); ++g)
        for (render::Svg::Element &e : *g) out.elements.push_back(std::move(e));
    return out;
}

}  // namespace

std::shared_ptr<VectrogramRenderer> VectrogramRenderer::create(const streams::RandomAccess &mono, int64_t id,
                                                               const storage::TempFolder &tempDir) {
    // Bin edges and drawn positions share the same rounding, Floor.
    return std::shared_ptr<VectrogramRenderer>(new VectrogramRenderer(
        analysis::Vectrogram::create(mono, analysis::Vectrogram::wiringTopHz, rounding, id, tempDir)));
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
    // Reads the pane's range without blocking, so the extent covers only sets already stored and
    // may be shorter than the range.
    const auto e = analysis_.columns->readExtent(range.first, streams::RenderMode::nonBlocking(), range.count);
    const render::VectrogramDrawing::Pane pane{v.start(), v.position.timePerUnit, v.width, v.height, rounding};
    HarmonicDrawing d = drawHarmonic(*analysis_.columns->state().columns, e.start, e.count, pane);
    foundation::Log::info(LogCategory::Vectrogram, "Vectrogram.renderHarmonic: retrieved %1 trails from %2 peak sets",
                          [&] { return foundation::LogArgs{integer(d.trails), integer(e.count)}; });
    // Completeness comes from the extent alone, because every set in the extent is read in one
    // call.
    return PaneDrawing{render::verticalPane(std::move(d.elements), {v.width, v.height}), e.complete};
}

}  // namespace panes
