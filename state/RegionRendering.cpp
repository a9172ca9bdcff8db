/*
 * Draws one region into a RegionView, chosen by the region's renderer kind. draw passes each kind
 * to a helper that sets the pane's role and disposition, and its SVG pane or layers when there is
 * something to show. renderRegionView sets up the view and draws a region whose work failed in
 * non-blocking mode, as final. It turns any foundation::Failure into an empty, complete view, with
 * an error response when one is asked for. PaneValues::span and start give the time window every
 * time-based helper draws.
 */
#include "state/RegionRendering.h"

#include "foundation/Failure.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/ProcessValues.h"
#include "foundation/Real.h"
#include "render/Captions.h"
#include "render/FontSize.h"
#include "render/Keyboard.h"
#include "render/SampleWaveform.h"
#include "render/SvgText.h"
#include "render/TimeRuler.h"
#include "render/ValueScale.h"
#include "render/Waveform.h"
#include "state/FileAudio.h"
#include "state/Renderer.h"
#include "state/SpectralPipelines.h"
#include "state/StateOps.h"
#include "summary/SummaryTower.h"
#include "state/VectrogramRenderer.h"

namespace state {

namespace Checked = foundation::Checked;
namespace Svg = render::Svg;
using foundation::LogCategory;
using protocol::PaneDisposition;
using protocol::PaneRole;
using protocol::RegionView;

RealTime PaneValues::span() const {
    // Width rounded to whole units times the time per unit: a width of 800 at 10 ticks a unit
    // gives 8000 ticks.
    return RealTime::fromTicks(Checked::mul(foundation::Real::toInt64(width, foundation::Rounding::Nearest),
                                            position.timePerUnit.ticks()));
}

RealTime PaneValues::start() const {
    // Half the span is floored: a centre of 5000 with a span of 8001 gives 5000 - 4000 = 1000.
    return RealTime::fromTicks(Checked::sub(position.centre.ticks(), Checked::floorDiv(span().ticks(), 2)));
}

PaneValues paneValues(const AppState &s, const Recording &r, double height, const streams::RenderMode &mode) {
    const OverlayLevel o = s.presentation.overlayLevel;
    PaneValues v;
    v.width = static_cast<double>(s.presentation.sizeHint.width);
    v.height = height;
    v.dpi = s.presentation.dpi;
    v.position = r.position;
    // "Both" sets each overlay flag; each single level sets only its own.
    v.salientMoments = o == OverlayLevel::Both || o == OverlayLevel::SalientMoments;
    v.timeRuler = o == OverlayLevel::Both || o == OverlayLevel::TimeRuler;
    v.mode = mode;
    return v;
}

namespace {

protocol::RenderedPane svgPane(const Svg::Document &d) { return protocol::SvgPane{Svg::toText(d)}; }

void drawTimeRuler(RegionView &view, const Region &g, const PaneValues &v) {
    const bool ticks = g.kind == RendererKind::TimeRulerTicks;
    view.role = PaneRole::Scale;
    // Role and disposition are set even when the ruler overlay is off, so the caller still gets a
    // placed pane, with no content.
    view.disposition = ticks ? PaneDisposition::Flexible : PaneDisposition::NonZoomable;
    if (!v.timeRuler) return;
    render::TimeRuler::Ruler r;
    r.width = v.width, r.height = v.height;
    r.fontSize = render::adjustedFont(v.dpi, v.height, render::thirteenPointFont, LogCategory::TimeRuler);
    r.start = v.start(), r.duration = v.span(), r.timePerUnit = v.position.timePerUnit;
    r.form = ticks ? render::TimeRuler::Form::Ticks : render::TimeRuler::Form::Labels;
    r.fontFamily = foundation::fontFamily();
    const render::TimeRuler::Drawing d = render::TimeRuler::draw(r);
    view.pane = svgPane({d.elements, {v.width, v.height}});
    // The layer carries the ruler's step, so the front end can draw intervals that match the drawn
    // ticks.
    view.layers.push_back(protocol::layer::TimeIntervals{d.step.ticks, d.step.minor()});
}

void drawCaptions(RegionView &view, const AppState &s, const Recording &rec, const PaneValues &v) {
    const AudioDescription &a = rec.info.audioDescription;
    render::Captions::Recording c;
    // An empty track or artist leaves its caption unset rather than set to an empty string.
    if (!a.track.empty()) c.title = a.track;
    if (!a.artist.empty()) c.artist = a.artist;
    c.fileName = a.fileName;
    c.channels = a.channels;
    c.sampleRate = a.sampleRate;
    // An estimated duration is shown as well; only Unknown is left out.
    if (a.duration.kind != AudioDuration::Kind::Unknown) c.duration = a.duration.value;
    c.isReference = referenceRecordingId(s) == rec.info.id;
    if (const auto &al = rec.info.alignment) c.alignment = render::Captions::AlignmentMatch{al->score, al->tuningOffsetSemis};
    view.role = PaneRole::Annotation;
    view.disposition = PaneDisposition::NonScrollable;
    view.pane = svgPane(render::Captions::pane(c, v.width, v.height, v.dpi, foundation::fontFamily()));
}

void takeDrawing(RegionView &view, const render::WaveformDrawing &d) {
    view.pane = svgPane(d.document);
    view.complete = d.complete;
}

// Zoomed in below one frame a unit: the samples themselves, read from the
// recording's file and upsampled by the region's mono display resampler
// (made here for a region that came without one).
void drawSamples(RegionView &view, Renderer &renderer, const Recording &rec, const PaneValues &v) {
    const FileAudio *audio = fileAudio(rec.info.audio);
    // A recording without file audio gives no pane.
    if (!audio) return;
    const streams::RandomAccess frames = audio->frames();
    // The resampler is stored in the renderer, so later drawings of the region reuse it.
    if (!renderer.displayResampler) renderer.displayResampler = std::make_shared<streams::BlockResampler>(1, 0);
    render::SamplePane p;
    p.start = v.start(), p.timePerUnit = v.position.timePerUnit;
    p.width = v.width, p.height = v.height, p.dpi = v.dpi, p.mode = v.mode;
    takeDrawing(view, render::renderSampleWaveform(frames, *renderer.displayResampler, p));
}

// The summaries of the three towers: minimum, maximum, RMS.
void drawSummaries(RegionView &view, const Renderer &renderer, const PaneValues &v) {
    const auto chooser = [&](size_t i) {
        return render::levelChooser(summary::towerOf<streams::ColumnSource>(renderer.towers[i]));
    };
    // Towers 0, 1 and 2 give the minimum, maximum and RMS levels, in that order.
    const render::WaveformTowers towers{chooser(0), chooser(1), chooser(2)};
    render::WaveformPane p;
    p.start = v.start(), p.timePerUnit = v.position.timePerUnit;
    p.width = v.width, p.height = v.height, p.rate = renderer.towers[0].rate, p.mode = v.mode;
    takeDrawing(view, render::renderSummarisingWaveform(towers, p));
}

// A region whose towers are not wired yet has no pane.
void drawWaveform(RegionView &view, const Region &g, const Recording &rec, const PaneValues &v) {
    view.role = PaneRole::Content;
    view.disposition = PaneDisposition::Flexible;
    // Three towers are needed for the three summaries; with fewer, the view has only its role and
    // disposition.
    if (!g.renderer || g.renderer->towers.size() < 3) return;
    Renderer &renderer = *g.renderer;
    // A unit shorter than one frame at tower 0's rate draws the samples; one frame a unit or more
    // draws the summaries.
    if (v.position.timePerUnit < RealTime::fromFrames(renderer.towers[0].rate, 1)) drawSamples(view, renderer, rec, v);
    else drawSummaries(view, renderer, v);
}

// A logarithmic scale when the range is the analysis's own; a region
// without its scale value has no pane.
// A logarithmic scale of the analysis's own frequencies (all but the pitch
// track's first scale) is a keyboard at the session's reference tuning;
// other scales are value scales.
void drawVerticalScale(RegionView &view, const AppState &s, const Region &g, const PaneValues &v) {
    view.role = PaneRole::Scale;
    view.disposition = PaneDisposition::NonZoomable;
    if (!g.renderer || !g.renderer->scale) return;
    const VerticalScale &scale = *g.renderer->scale;
    render::ValueScale::Range range;
    range.lower = scale.bottom, range.upper = scale.top;
    // Only a range value of 1 is logarithmic; a keyboard also needs `secondFlag`.
    range.logarithmic = scale.rangeFromAnalysis == 1;
    if (range.logarithmic && scale.secondFlag) {
        render::Keyboard::Layout k;
        // Each key is as wide as the whole pane.
        k.width = k.keyWidth = v.width;
        k.height = v.height;
        k.tuning = s.presentation.referenceTuningFrequency;
        k.dpi = v.dpi;
        k.fontFamily = foundation::fontFamily();
        view.pane = svgPane(render::Keyboard::renderAsKeyboard(range, k));
        return;
    }
    render::ValueScale::Options o;
    o.suffix = scale.label;
    o.fontFamily = foundation::fontFamily();
    const auto d = render::ValueScale::renderAsScale(range, v.width, v.height, v.dpi, o);
    view.pane = svgPane({d.elements, d.size});
}

void draw(RegionView &view, const AppState &s, const Region &g, const Recording &r, const PaneValues &v) {
    switch (g.kind) {
    case RendererKind::Alignment:
    case RendererKind::SalientMoments:
        view.role = PaneRole::Alignment;
        view.disposition = PaneDisposition::NonScrollable;
        // An alignment region's mark is always on; a salient overlay's follows the salient-moments
        // flag.
        view.layers.push_back(
            protocol::layer::AlignmentMark{g.kind == RendererKind::Alignment ? true : v.salientMoments});
        return;
    case RendererKind::TimeRulerLabels:
    case RendererKind::TimeRulerTicks: drawTimeRuler(view, g, v); return;
    case RendererKind::Metadata: drawCaptions(view, s, r, v); return;
    case RendererKind::Waveform: drawWaveform(view, g, r, v); return;
    case RendererKind::VerticalScale: drawVerticalScale(view, s, g, v); return;
    case RendererKind::CQSpectrogram:
    case RendererKind::LogMagnitudeSpectrogram:
    case RendererKind::MelodicRangeSpectrogram:
    case RendererKind::PitchTrackBackground:
    case RendererKind::Stereogram:
    case RendererKind::ReassigningSpectrogram: drawSpectralKind(view, g, v); return;
    case RendererKind::SpectrogramTrackedDetail: drawTrackedDetailKind(view, s, g, r, v); return;
    case RendererKind::PitchTrack:
    case RendererKind::Vectrogram: drawColumnPane(view, g, v); return;
    // These kinds get a content role and flexible disposition but no pane, so they take their
    // place in the layout empty.
    default:
        // The kinds whose drawings are not built yet show no pane.
        view.role = PaneRole::Content;
        view.disposition = PaneDisposition::Flexible;
        return;
    }
}

}  // namespace

RegionView renderRegionView(const AppState &s, const Region &g, const Recording &r, const PaneValues &v,
                            std::vector<protocol::Response> *errors) {
    RegionView view;
    // The view starts complete; only takeDrawing can report it as not final.
    view.complete = true;
    view.regionId = g.name;
    view.position = protocol::PanePosition{r.position.centre, r.position.timePerUnit};
    try {
        // A region whose work failed draws what is stored, as final: nothing
        // is computed for it any more.
        const bool failed = g.renderer && g.renderer->workFailed;
        PaneValues drawn = v;
        // Non-blocking mode draws only what is already stored.
        if (failed) drawn.mode = streams::RenderMode::nonBlocking();
        draw(view, s, g, r, drawn);
        // Marked final so that no redraw is asked for work that will not progress.
        if (failed) view.complete = true;
    } catch (const foundation::Failure &e) {
        const std::string reason = foundation::describeFailure(e);
        foundation::Log::messageByLevel(foundation::LogLevel::Error, LogCategory::App,
                                        "renderRegion: drawing of %1 (%2) failed: %3",
                                        [&] { return foundation::LogArgs{g.name, paneTitle(g.kind), reason}; });
        if (errors)
            errors->push_back(protocol::response::Error{"Drawing of region \"" + g.name + "\" (" +
                                                        paneTitle(g.kind) + ") failed: " + reason});
        // A failed view keeps nothing drawn before the failure: it becomes a complete view with no
        // pane and no layers.
        view.complete = true;
        view.pane.reset();
        view.layers.clear();
    }
    return view;
}

}  // namespace state
