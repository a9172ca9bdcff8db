#include "panes/VectrogramPanes.h"

#include <algorithm>

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "panes/Pipelines.h"
#include "render/VectrogramDrawing.h"
#include "render/SvgText.h"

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

using UnderWay = VectrogramRenderer::UnderWay;

// Draws a group of trails the assembly closed and keeps its elements.
void drawGroup(UnderWay &w, std::vector<analysis::Vectrogram::Trail> &&group) {
    w.trails += int64_t(group.size());
    std::vector<render::VectrogramDrawing::Trail> records;
    records.reserve(group.size());
    for (const analysis::Vectrogram::Trail &t : group) records.push_back(drawn(t));
    std::vector<render::Svg::Element> elements = render::VectrogramDrawing::draw(records, w.pane);
    if (!elements.empty()) w.groups.push_back(std::move(elements));
}

// Reads the sets from w.next up to `end`, `perRead` at a time, feeding them
// to the assembly and drawing each group it closes at once: the drawing
// holds the open trails and what it draws, never every set or trail of the
// pane. After each read it stops once `more` says no.
template <class More>
void readSets(UnderWay &w, const streams::ColumnArray<analysis::Vectrogram::PeakSet> &sets, int64_t end,
              int64_t perRead, More more) {
    while (w.next < end) {
        const int64_t n = std::min(perRead, end - w.next);
        for (const analysis::Vectrogram::PeakSet &set : sets.columns(w.next, n)) drawGroup(w, w.assembly.add(set));
        w.next += n;
        if (!more()) return;
    }
}

// The drawing of the sets read so far, with the trails still open closed:
// the groups' elements last group first, the order of assembleTrails. `w`
// is used up.
struct HarmonicDrawing {
    std::vector<render::Svg::Element> elements;
    int64_t trails = 0;
};
HarmonicDrawing finished(UnderWay &&w) {
    drawGroup(w, w.assembly.close());
    HarmonicDrawing out{{}, w.trails};
    for (auto g = w.groups.rbegin(); g != w.groups.rend(); ++g)
        for (render::Svg::Element &e : *g) out.elements.push_back(std::move(e));
    return out;
}

// The clock time a drawing in `mode` reads until, started at `now`; none
// for a complete or non-blocking drawing.
std::optional<int64_t> deadlineOf(const streams::RenderMode &mode, int64_t now) {
    using Kind = streams::RenderMode::Kind;
    if (mode.kind() == Kind::WithBudget) return foundation::Checked::add(now, mode.nanos());
    if (mode.kind() == Kind::WithDeadline) return mode.nanos();
    return std::nullopt;
}

}  // namespace

std::shared_ptr<VectrogramRenderer> VectrogramRenderer::create(const streams::RandomAccess &mono, int64_t id,
                                                               const foundation::ClockFn &clock,
                                                               const storage::TempFolder &tempDir) {
    return std::shared_ptr<VectrogramRenderer>(new VectrogramRenderer(
        analysis::Vectrogram::create(mono, analysis::Vectrogram::wiringTopHz, rounding, id, clock, tempDir)));
}

summary::ColumnWork VectrogramRenderer::work() const {
    return columnWorkOver(summary::ColumnWork::Kind::Vectrogram, analysis_.columns);
}

PaneDrawing VectrogramRenderer::render(const PaneValues &v, const foundation::ClockFn &clock,
                                       int64_t setsPerRead) const {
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
    const std::optional<int64_t> deadline = deadlineOf(v.mode, clock());
    const ColumnRange range = paneColumns(v, analysis_.columnRate, analysis_.origin);
    const auto e = analysis_.columns->readExtent(range.first, streams::RenderMode::nonBlocking(), range.count);
    const render::VectrogramDrawing::Pane pane{v.start(), v.position.timePerUnit, v.width, v.height, rounding};
    const int64_t end = e.start + e.count;
    // Taken out while it reads, so that a read that fails leaves nothing
    // half-read behind: the next drawing starts afresh.
    const UnderWay fresh{pane, e.start, e.start, {}, {}, 0};
    UnderWay w = underWay_ ? std::move(*underWay_) : fresh;
    underWay_.reset();
    // Another pane, or sets this one's extent no longer holds: start afresh.
    if (!(w.pane == pane) || w.first != e.start || w.next > end) w = fresh;
    readSets(w, *analysis_.columns->state().columns, end, std::max<int64_t>(1, setsPerRead),
             [&] { return !deadline || clock() < *deadline; });
    const bool allRead = w.next == end;
    // What is drawn now: the sets read so far with their open trails closed,
    // from a copy, so that the drawing can go on (or, final, be drawn again
    // without reading) while its pane is drawn.
    underWay_ = std::move(w);
    UnderWay drawing = *underWay_;
    const int64_t read = drawing.next - drawing.first;
    HarmonicDrawing d = finished(std::move(drawing));
    foundation::Log::info(LogCategory::Vectrogram, "Vectrogram.renderHarmonic: retrieved %1 trails from %2 peak sets",
                          [&] { return foundation::LogArgs{integer(d.trails), integer(read)}; });
    return PaneDrawing{render::Svg::Document{std::move(d.elements), {v.width, v.height}}, allRead && e.complete};
}

PipelineConstructor vectrogramPipeline() {
    return {analysis::Vectrogram::name, [](const PipelineInputs &in) {
                auto drawing = VectrogramRenderer::create(in.framesMono24kHz, in.regionId, in.clock, in.tempDir);
                ModePipeline p{std::make_shared<RegionWork>(VectrogramPane{drawing->work(), drawing},
                                                            EndWork{finishing(drawing->analysis().columns)}),
                               {},
                               std::nullopt};
                const double top = analysis::Vectrogram::highestHz, bottom = analysis::Vectrogram::lowestHz;
                p.scales = {VerticalScale{top, bottom, 1, true, true, "Hz"}};
                p.trackedDetail = TrackedDetailRange{true, bottom, top};
                return p;
            }};
}

}  // namespace panes
