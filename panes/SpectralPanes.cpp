#include "panes/SpectralPanes.h"

#include <algorithm>

#include "foundation/Failure.h"
#include "foundation/ProcessValues.h"
#include "render/SvgText.h"
#include "summary/SummaryTower.h"

namespace panes {

using foundation::VisualMode;
using protocol::PaneDisposition;
using protocol::PaneRole;

namespace {

template <class Source, class Data>
render::ColumnTower<Data> towerFor(const summary::TowerWork &t, RealTime drawStart) {
    std::shared_ptr<summary::BasicSummaryTower<Source>> tower = summary::towerOf<Source>(t);
    if (!tower) throw foundation::Fail("Internal error: the pane's tower holds other columns");
    render::ColumnTower<Data> out;
    out.levelForSpan = [tower](int64_t n) {
        const summary::Level<Source> &l = tower->levelForSpan(n);
        return render::ColumnLevel<Data>{l.span, l.source, &l == &tower->levels().back()};
    };
    out.timing = {drawStart, t.rate};
    out.status = t.status;
    return out;
}

bool logarithmicDetail(const std::vector<VisualMode> &modes) {
    static const VisualMode logModes[] = {VisualMode::PitchTrack, VisualMode::CqSpectrogram, VisualMode::Vectrogram,
                                          VisualMode::MelodicRangeSpectrogram};
    return std::any_of(modes.begin(), modes.end(), [](VisualMode m) {
        return std::find(std::begin(logModes), std::end(logModes), m) != std::end(logModes);
    });
}

protocol::layer::SampleGrid gridOf(RealTime start, RealTime hop, bool preferLogLevel,
                                   std::optional<std::pair<double, double>> yRange) {
    return protocol::layer::SampleGrid{hop, start, 1, preferLogLevel, yRange};
}

}  // namespace

render::ColumnPane columnPane(const PaneValues &v) {
    return render::ColumnPane::of(v.start(), v.span(), v.width / 2.0, v.mode);
}

render::ColumnTower<foundation::RealMatrix> imageTower(const summary::TowerWork &t, RealTime drawStart) {
    return towerFor<streams::ColumnSource, foundation::RealMatrix>(t, drawStart);
}

render::ColumnTower<render::ComponentMatrix> pointsTower(const summary::TowerWork &t, RealTime drawStart) {
    return towerFor<streams::ComponentSource, render::ComponentMatrix>(t, drawStart);
}

void drawImagePane(protocol::RegionView &view, const render::ColumnTower<foundation::RealMatrix> &tower,
                   const PaneValues &v, const ImagePaneStyle &style, const streams::ClockFn &clock) {
    view.role = style.background ? PaneRole::Background : PaneRole::Content;
    view.disposition = PaneDisposition::Flexible;
    const render::ColumnImage im = render::drawColumnImage(tower, columnPane(v), style.scaling, clock);
    view.complete = im.complete;
    if (im.image.columns() == 0) return;
    view.pane = protocol::MatrixPane{im.image};
    view.layers.push_back(gridOf(im.start, im.hop, true, style.yRange));
}

void drawPointsPane(protocol::RegionView &view, const render::ColumnTower<render::ComponentMatrix> &tower,
                    const PaneValues &v, render::PointTime time, const streams::ClockFn &clock) {
    view.role = PaneRole::Content;
    view.disposition = PaneDisposition::Flexible;
    const render::ColumnPoints p = render::drawColumnPoints(tower, columnPane(v), time, clock);
    view.complete = p.complete;
    if (p.points.columns() == 0) return;
    view.pane = protocol::PointsPane{p.points};
    view.layers.push_back(gridOf(p.start, p.hop, false, std::nullopt));
}

CentredFrame centredFrame(const streams::RandomAccess &frames, int64_t size, RealTime t, const streams::RenderMode &mode) {
    const int64_t centre = frames.indexOfTime(t, foundation::Rounding::Floor);
    const int64_t start = foundation::Checked::sub(centre, size / 2);
    streams::ReadOutcome r = streams::read(frames, start, mode, size, streams::ReadFill::with(0.0));
    CentredFrame out{std::vector<double>(static_cast<size_t>(size), 0.0), r.complete};
    const auto channels = foundation::RealMatrix::disassembleVectors(r.data, foundation::StorageOrder::RowMajor);
    for (const auto &c : channels)
        for (size_t i = 0; i < out.samples.size() && i < c->size(); ++i) out.samples[i] += (*c)[i];
    if (channels.size() > 1)
        for (double &x : out.samples) x /= static_cast<double>(channels.size());
    return out;
}

void drawTrackedDetailPane(protocol::RegionView &view, const PaneSubject &subject, const TrackedDetailSource &source,
                           const PaneValues &v) {
    view.role = PaneRole::Annotation;
    view.disposition = PaneDisposition::Flexible;
    view.complete = true;
    if (!subject.trackedLocation) return;
    const TrackedLocation &at = *subject.trackedLocation;
    const CentredFrame frame = centredFrame(source.frames, source.size, at.time, v.mode);
    const spectral::FFTHandle fft = spectral::FFTHandle::create(source.size);
    const render::TrackedDetail::Spectrum spectrum =
        render::TrackedDetail::analyse(frame.samples, source.frames.rate, fft, source.axis);
    render::TrackedDetail::Pane p;
    p.width = v.width, p.height = v.height, p.dpi = v.dpi;
    p.fontFamily = foundation::fontFamily();
    p.tuning = subject.referenceTuning;
    p.axis = source.axis;
    p.trackedTime = at.time, p.start = v.start(), p.timePerUnit = v.position.timePerUnit;
    p.trackedY = at.y;
    p.rate = source.frames.rate;
    view.pane = protocol::SvgPane{render::Svg::toText(render::TrackedDetail::draw(spectrum, p))};
    view.complete = frame.complete;
}

void drawSpectralKind(protocol::RegionView &view, const summary::TowerWork &tower, const SpectralDrawing &drawing,
                      bool background, const PaneValues &v) {
    view.role = background ? protocol::PaneRole::Background : protocol::PaneRole::Content;
    view.disposition = protocol::PaneDisposition::Flexible;
    if (!tower.tower) return;
    if (drawing.points) drawPointsPane(view, pointsTower(tower, drawing.drawStart), v, drawing.pointTime);
    else drawImagePane(view, imageTower(tower, drawing.drawStart), v, drawing.image);
}

void drawTrackedDetailKind(protocol::RegionView &view, const TrackedDetail &td, const PaneSubject &subject,
                           const PaneValues &v) {
    view.role = protocol::PaneRole::Annotation;
    view.disposition = protocol::PaneDisposition::Flexible;
    if (!subject.sources) return;
    TrackedDetailSource source;
    source.frames = td.analysisSource ? subject.sources->framesMono24kHz : subject.sources->frames;
    source.size = td.fftLength;
    source.axis = {td.lowest, td.highest.value_or(source.frames.rate / 2.0), logarithmicDetail(subject.modes)};
    drawTrackedDetailPane(view, subject, source, v);
}

}  // namespace panes
