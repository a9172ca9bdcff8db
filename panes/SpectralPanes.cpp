// The spectral panes: the pipelines of the spectral modes with the pitch
// track's background, and the drawings of their towers and of the tracked
// detail (panes/SpectralPanes.h).
#include "panes/SpectralPanes.h"

#include <algorithm>

#include "foundation/Failure.h"
#include "foundation/ProcessValues.h"
#include "render/SvgText.h"
#include "spectral/Reassigning.h"
#include "spectral/Spectrograms.h"
#include "spectral/Stereogram.h"
#include "streams/ColumnSources.h"
#include "summary/SummaryTower.h"
#include "summary/Towers.h"

namespace panes {

using protocol::PaneDisposition;
using protocol::PaneRole;

// The pipelines: each mode's tower over its stream.

namespace {

// A tower over a column store, with the action that ends its stream.
struct StoredTower {
    // The tower with its status and column rate, which the idle work advances and the drawing
    // reads through imageTower or pointsTower.
    summary::TowerWork work;
    // What ends the tower's column streams while keeping what they stored.
    EndWork endWork;
};

// Makes the shared RegionWork for tower kind K: the pane pairs the tower with how it is drawn, and
// the tower's end actions become the work's. No prerequisite is given.
template <PaneKind K>
std::shared_ptr<RegionWork> workOf(StoredTower tower, SpectralDrawing drawing) {
    return std::make_shared<RegionWork>(TowerPane<K>{std::move(tower.work), std::move(drawing)},
                                        std::move(tower.endWork));
}

// The tower of a stream of real columns kept in a column file.
StoredTower realTower(const PipelineInputs &in, std::unique_ptr<streams::BlockStream> stream, int64_t height,
                      double columnRate, const std::vector<int64_t> &spans, std::optional<int64_t> limit) {
    // The columns are written to a file-backed source in the temp folder, and a spectrogram tower
    // summarising that source is built over the given spans.
    streams::ColumnSourceSpec<double> spec;
    spec.id = in.regionId;
    spec.height = height;
    spec.rate = columnRate;
    spec.clock = in.clock;
    auto columns = streams::makeFileColumnSource<double>(spec, std::move(stream), in.tempDir);
    const std::optional<RealTime> hint = in.durationHint;
    auto tower = summary::makeSpectrogramTower(in.regionName, columns.source, spans, limit, hint, in.tempDir, in.clock,
                                               largestColumnSpan(columnRate));
    // The tower's base advances through the column source's instance, and finishing that same
    // instance is the only end action.
    tower->setBaseAdvance(columns.instance);
    return {summary::towerWork(tower, in.regionId, true, hint), {finishing(columns.instance)}};
}

// Makes an image drawing from drawStart, with background choosing the background role when drawn.
SpectralDrawing imageDrawing(RealTime drawStart, bool background) {
    SpectralDrawing d;
    d.drawStart = drawStart;
    d.image.background = background;
    return d;
}

// The pitch-track background and the melodic range read the same melodic band of the mono 24 kHz
// frames, flooring the low edge and ceiling the high one; only the spectrogram type differs.
spectral::BandSpectrogramArg melodicBand(const PipelineInputs &in, bool background) {
    using foundation::Rounding;
    const double lo = spectral::melodicLowHz, hi = spectral::melodicHighHz;
    return background ? spectral::PitchTrackBackgroundSpectrogram::create(in.framesMono24kHz, lo, hi, Rounding::Floor,
                                                                          Rounding::Ceiling)
                      : spectral::MelodicRangeSpectrogramArg::create(in.framesMono24kHz, lo, hi, Rounding::Floor,
                                                                     Rounding::Ceiling);
}

ModePipeline buildMagnitude(const PipelineInputs &in) {
    using spectral::MagnitudeSpectrogramArg;
    const MagnitudeSpectrogramArg arg = MagnitudeSpectrogramArg::create(in.frames);
    // The column rate is frames per second over the hop: for instance, a 44100 Hz rate with a hop
    // of 441 gives 100 columns per second.
    const double rate = in.frames.rate;
    StoredTower tower = realTower(in, arg.stream(), MagnitudeSpectrogramArg::bins,
                                         rate / double(MagnitudeSpectrogramArg::hop), summary::spectrogramSpans,
                                         summary::logMagnitudeLimit);
    // The scale reaches half the frame rate, 22050 Hz at 44100 Hz. No idle prerequisite is added.
    return {workOf<PaneKind::LogMagnitudeSpectrogram>(std::move(tower), imageDrawing(arg.drawStart(), false)),
            {VerticalScale{rate * 0.5, 0.0, 0, false, true, "Hz"}},
            TrackedDetailRange{false, 0.0, std::nullopt}};
}

ModePipeline buildMelodicRange(const PipelineInputs &in) {
    const spectral::BandSpectrogramArg arg = melodicBand(in, false);
    // The column rate comes from the band stage's own rate, not from the input frames.
    const double columnRate = arg.stage.rate() / double(spectral::MelodicRangeSpectrogramArg::hop);
    StoredTower tower =
        realTower(in, arg.stream(), arg.binCount, columnRate, summary::spectrogramSpans, std::nullopt);
    // firstBin + binCount - 1 is the last kept bin: with firstBin 10 and 50 bins, that is bin 59.
    // The image's y range and the scale both span the frequencies of the first and last bins.
    const double lowest = arg.frequencyOfBin(arg.firstBin), highest = arg.frequencyOfBin(arg.firstBin + arg.binCount - 1);
    SpectralDrawing drawing = imageDrawing(arg.drawStart(), false);
    drawing.image.yRange = std::pair{lowest, highest};
    return {workOf<PaneKind::MelodicRangeSpectrogram>(std::move(tower), std::move(drawing)),
            {VerticalScale{highest, lowest, 1, true, true, "Hz"}}, TrackedDetailRange{true, lowest, highest}};
}

ModePipeline buildStereogram(const PipelineInputs &in) {
    using spectral::Stereogram::coarseHop;
    using spectral::Stereogram::fineHop;
    const double rate = in.frames.rate;
    // Two column streams are built over the same frames at a fine and a coarse hop. The tower
    // reads both, advancing through the fine one, and both are finished as end actions.
    auto fine =
        streams::makeStereogramColumns(in.regionId, rate / double(fineHop),
                                       spectral::StereogramStream::create(in.frames, fineHop), in.tempDir, in.clock);
    auto coarse =
        streams::makeStereogramColumns(in.regionId, rate / double(coarseHop),
                                       spectral::StereogramStream::create(in.frames, coarseHop), in.tempDir, in.clock);
    const std::optional<RealTime> hint = in.durationHint;
    auto tower = summary::makeStereogramTower(in.regionName, {fine.source, coarse.source}, hint, in.tempDir, in.clock,
                                              largestColumnSpan(fine.source.rate));
    tower->setBaseAdvance(fine.instance);
    SpectralDrawing drawing;
    // Drawing starts half a fine hop before zero: with a hop of 256 at 48000 Hz, that is 128
    // frames, about 2.67 ms earlier. The integer halving drops the remainder of an odd hop.
    drawing.drawStart = RealTime::fromFrames(rate, -fineHop / 2);
    drawing.points = true;
    StoredTower stored{summary::towerWork(tower, in.regionId, true, hint),
                       {finishing(fine.instance), finishing(coarse.instance)}};
    return {workOf<PaneKind::Stereogram>(std::move(stored), std::move(drawing)),
            {VerticalScale{1.0, -1.0, 0, false, true, ""}}, std::nullopt};
}

ModePipeline buildReassigning(const PipelineInputs &in) {
    // The reassigning columns come from their own source, which is given its own start time and
    // the temp folder's released state; the drawing starts where that source says.
    auto columns = spectral::ReassigningSpectrogram::columns(in.framesMono24kHz, in.regionId, in.clock, RealTime(),
                                                             in.tempDir.released);
    const std::optional<RealTime> hint = in.durationHint;
    auto tower = summary::makeReassigningTower(in.regionName, columns.source, hint, in.tempDir, in.clock,
                                               largestColumnSpan(columns.source.rate));
    SpectralDrawing drawing;
    drawing.drawStart = columns.source.startTime;
    drawing.points = true;
    // Each point is placed at its own time rather than at its column's time.
    drawing.pointTime = render::PointTime::Own;
    // No end actions and no vertical scales come with this mode.
    return {workOf<PaneKind::ReassigningSpectrogram>({summary::towerWork(tower, in.regionId, true, hint), {}},
                                                     std::move(drawing)),
            {}, TrackedDetailRange{true, 0.0, 8000.0}};
}

}  // namespace

// Only the melodic range pipeline carries a name; the others pass an empty one.
PipelineConstructor magnitudeSpectrogramPipeline() { return {"", buildMagnitude}; }

PipelineConstructor melodicRangeSpectrogramPipeline() {
    return {spectral::MelodicRangeSpectrogramArg::name, buildMelodicRange};
}

PipelineConstructor stereogramPipeline() { return {"", buildStereogram}; }

PipelineConstructor reassigningSpectrogramPipeline() { return {"", buildReassigning}; }

// Built like the melodic range, but with the background spectrogram, the pitch-background spans
// and a background drawing; it returns only the work, with no scales.
std::shared_ptr<RegionWork> pitchTrackBackgroundWork(const PipelineInputs &in) {
    const spectral::BandSpectrogramArg arg = melodicBand(in, true);
    const double columnRate = arg.stage.rate() / double(spectral::PitchTrackBackgroundSpectrogram::hop);
    StoredTower tower =
        realTower(in, arg.stream(), arg.binCount, columnRate, summary::pitchBackgroundSpans, std::nullopt);
    return workOf<PaneKind::PitchTrackBackground>(std::move(tower), imageDrawing(arg.drawStart(), true));
}

// The drawings: a pane's columns read from its tower.

namespace {

// Recovers the tower typed for Source from the work, and throws when it holds other columns.
// levelForSpan reports each level and flags the last one by address. The lambda holds a
// shared_ptr, so the returned ColumnTower keeps the tower alive.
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

// True when any shown mode is one of the four listed; the tracked detail axis then becomes
// logarithmic.
bool logarithmicDetail(const std::vector<VisualMode> &modes) {
    static const VisualMode logModes[] = {VisualMode::PitchTrack, VisualMode::CqSpectrogram, VisualMode::Vectrogram,
                                          VisualMode::MelodicRangeSpectrogram};
    return std::any_of(modes.begin(), modes.end(), [](VisualMode m) {
        return std::find(std::begin(logModes), std::end(logModes), m) != std::end(logModes);
    });
}

// preferLogLevel is true for image panes and false for point panes.
protocol::layer::SampleGrid gridOf(RealTime start, RealTime hop, bool preferLogLevel,
                                   std::optional<std::pair<double, double>> yRange) {
    return protocol::layer::SampleGrid{hop, start, 1, preferLogLevel, yRange};
}

}  // namespace

// Covers the visible span from v.start(), passing half the pane width and the read mode.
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
                   const PaneValues &v, const ImagePaneStyle &style, const foundation::ClockFn &clock) {
    view.role = style.background ? PaneRole::Background : PaneRole::Content;
    view.disposition = PaneDisposition::Flexible;
    const render::ColumnImage im = render::drawColumnImage(tower, columnPane(v), style.scaling, clock);
    // Completeness follows the image's reads, so a partial image leaves the pane for the caller to
    // redraw.
    view.complete = im.complete;
    // An empty image leaves no pane and no grid, though role, disposition and completeness are
    // already set.
    if (im.image.columns() == 0) return;
    view.pane = protocol::MatrixPane{im.image};
    view.layers.push_back(gridOf(im.start, im.hop, true, style.yRange));
}

void drawPointsPane(protocol::RegionView &view, const render::ColumnTower<render::ComponentMatrix> &tower,
                    const PaneValues &v, render::PointTime time, const foundation::ClockFn &clock) {
    view.role = PaneRole::Content;
    view.disposition = PaneDisposition::Flexible;
    const render::ColumnPoints p = render::drawColumnPoints(tower, columnPane(v), time, clock);
    view.complete = p.complete;
    if (p.points.columns() == 0) return;
    view.pane = protocol::PointsPane{p.points};
    view.layers.push_back(gridOf(p.start, p.hop, false, std::nullopt));
}

// Reads `size` frames around t's frame, floored, filling any frames the read misses with 0.0, then
// averages the channels into one vector. For example, size 1024 at centre 5000 reads frames 4488
// to 5511.
CentredFrame centredFrame(const streams::RandomAccess &frames, int64_t size, RealTime t, const streams::RenderMode &mode) {
    const int64_t centre = frames.indexOfTime(t, foundation::Rounding::Floor);
    const int64_t start = foundation::Checked::sub(centre, size / 2);
    streams::ReadOutcome r = streams::read(frames, start, mode, size, streams::ReadFill::with(0.0));
    CentredFrame out{std::vector<double>(static_cast<size_t>(size), 0.0), r.complete};
    const auto channels = foundation::RealMatrix::disassembleVectors(r.data, foundation::StorageOrder::RowMajor);
    // Channels are summed, then divided by their count when there are several. Samples a short
    // channel does not reach stay zero.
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
    // With no tracked location, nothing is drawn and the pane counts as complete.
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
    // The pane is final only if the frame's read was complete.
    view.complete = frame.complete;
}

void drawSpectralKind(protocol::RegionView &view, const summary::TowerWork &tower, const SpectralDrawing &drawing,
                      bool background, const PaneValues &v, const foundation::ClockFn &clock) {
    view.role = background ? protocol::PaneRole::Background : protocol::PaneRole::Content;
    view.disposition = protocol::PaneDisposition::Flexible;
    // With no tower yet, only role and disposition are set and no pane is drawn.
    if (!tower.tower) return;
    if (drawing.points) {
        drawPointsPane(view, pointsTower(tower, drawing.drawStart), v, drawing.pointTime, clock);
    } else {
        drawImagePane(view, imageTower(tower, drawing.drawStart), v, drawing.image, clock);
    }
}

void drawTrackedDetailKind(protocol::RegionView &view, const TrackedDetail &td, const PaneSubject &subject,
                           const PaneValues &v) {
    view.role = protocol::PaneRole::Annotation;
    view.disposition = protocol::PaneDisposition::Flexible;
    // Without sources, only role and disposition are set.
    if (!subject.sources) return;
    TrackedDetailSource source;
    // analysisSource picks the mono 24 kHz frames; otherwise the region's own frames are used.
    source.frames = td.analysisSource ? subject.sources->framesMono24kHz : subject.sources->frames;
    source.size = td.fftLength;
    // The upper limit defaults to half the chosen frames' rate, which is 12000 Hz for the 24 kHz
    // frames.
    source.axis = {td.lowest, td.highest.value_or(source.frames.rate / 2.0), logarithmicDetail(subject.modes)};
    drawTrackedDetailPane(view, subject, source, v);
}

}  // namespace panes
