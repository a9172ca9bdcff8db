/*
 * Turns one region's work into a protocol::RegionView. A Draw visitor picks the drawing for the
 * pane's kind, and each drawing sets the view's role, disposition, pane and layers.
 * renderRegionView first turns away work that waits for room. It then runs the visitor inside
 * foundation::contain, so a thrown failure becomes a logged error, an optional error response and
 * an empty view. Whether that view is complete is decided by the waits callback. Work that already
 * failed is drawn in non-blocking mode and marked final.
 */
#include "panes/RegionRendering.h"

#include "foundation/Contain.h"
#include "foundation/Log.h"
#include "foundation/ProcessValues.h"
#include "panes/PitchTrackPanes.h"
#include "panes/SpectralPanes.h"
#include "panes/VectrogramPanes.h"
#include "panes/WaveformPanes.h"
#include "render/FontSize.h"
#include "render/Keyboard.h"
#include "render/SvgText.h"
#include "render/TimeRuler.h"
#include "render/ValueScale.h"

namespace panes {

namespace Svg = render::Svg;
using foundation::LogCategory;
using protocol::PaneDisposition;
using protocol::PaneRole;
using protocol::RegionView;

namespace {

// The pane carries the SVG as text, not the document.
protocol::RenderedPane svgPane(const Svg::Document &d) { return protocol::SvgPane{Svg::toText(d)}; }

// Alignment and salient-moment panes have no content of their own, only a mark layer; salient
// moments show it only when v.salientMoments is set.
void drawMarks(RegionView &view, bool visible) {
    view.role = PaneRole::Alignment;
    view.disposition = PaneDisposition::NonScrollable;
    view.layers.push_back(protocol::layer::AlignmentMark{visible});
}

void drawTimeRuler(RegionView &view, bool ticks, const PaneValues &v) {
    view.role = PaneRole::Scale;
    // The tick form may zoom with the content; the labels form keeps its zoom fixed.
    view.disposition = ticks ? PaneDisposition::Flexible : PaneDisposition::NonZoomable;
    // Role and disposition are set even when the ruler is off, so the slot keeps its place with no
    // pane.
    if (!v.timeRuler) return;
    render::TimeRuler::Ruler r;
    r.width = v.width, r.height = v.height;
    r.fontSize = render::adjustedFont(v.dpi, v.height, render::thirteenPointFont, LogCategory::TimeRuler);
    r.start = v.start(), r.duration = v.span(), r.timePerUnit = v.position.timePerUnit;
    r.form = ticks ? render::TimeRuler::Form::Ticks : render::TimeRuler::Form::Labels;
    r.fontFamily = foundation::fontFamily();
    const render::TimeRuler::Drawing d = render::TimeRuler::draw(r);
    view.pane = svgPane({d.elements, {v.width, v.height}});
    // The step the ruler drew with is also sent as a TimeIntervals layer, giving its ticks and its
    // minor division.
    view.layers.push_back(protocol::layer::TimeIntervals{d.step.ticks, d.step.minor()});
}

void drawCaptions(RegionView &view, const PaneSubject &subject, const PaneValues &v) {
    const AudioDescription &a = subject.description;
    render::Captions::Recording c;
    // An empty track or artist stays unset rather than becoming an empty caption, and the duration
    // is given only when its kind is known.
    if (!a.track.empty()) c.title = a.track;
    if (!a.artist.empty()) c.artist = a.artist;
    c.fileName = a.fileName;
    c.channels = a.channels;
    c.sampleRate = a.sampleRate;
    if (a.duration.kind != AudioDuration::Kind::Unknown) c.duration = a.duration.value;
    c.isReference = subject.isReference;
    c.alignment = subject.alignment;
    view.role = PaneRole::Annotation;
    view.disposition = PaneDisposition::NonScrollable;
    view.pane = svgPane(render::Captions::pane(c, v.width, v.height, v.dpi, foundation::fontFamily()));
}

// A logarithmic scale of the analysis's own frequencies (all but the pitch
// track's first scale) is a keyboard at the session's reference tuning;
// other scales are value scales.
void drawVerticalScale(RegionView &view, const VerticalScale &scale, const PaneSubject &subject,
                       const PaneValues &v) {
    view.role = PaneRole::Scale;
    view.disposition = PaneDisposition::NonZoomable;
    render::ValueScale::Range range;
    range.lower = scale.bottom, range.upper = scale.top;
    range.logarithmic = scale.rangeFromAnalysis == 1;
    if (range.logarithmic && scale.secondFlag) {
        render::Keyboard::Layout k;
        // The keys fill the whole pane width.
        k.width = k.keyWidth = v.width;
        k.height = v.height;
        k.tuning = subject.referenceTuning;
        k.dpi = v.dpi;
        k.fontFamily = foundation::fontFamily();
        view.pane = svgPane(render::Keyboard::renderAsKeyboard(range, k));
        return;
    }
    render::ValueScale::Options o;
    o.suffix = scale.label;
    o.fontFamily = foundation::fontFamily();
    // The value scale reports its own size, and the document uses that size rather than v.width
    // and v.height.
    const auto d = render::ValueScale::renderAsScale(range, v.width, v.height, v.dpi, o);
    view.pane = svgPane({d.elements, d.size});
}

// The drawing of each kind of pane.
struct Draw {
    RegionView &view;
    const PaneSubject &subject;
    const PaneValues &v;
    const foundation::ClockFn &clock;

    void operator()(const AlignmentPane &) const { drawMarks(view, true); }
    void operator()(const SalientMomentsPane &) const { drawMarks(view, v.salientMoments); }
    void operator()(const TimeRulerLabelsPane &) const { drawTimeRuler(view, false, v); }
    void operator()(const TimeRulerTicksPane &) const { drawTimeRuler(view, true, v); }
    void operator()(const MetadataPane &) const { drawCaptions(view, subject, v); }
    void operator()(const WaveformPane &p) const { drawWaveform(view, p, subject, v, clock); }
    void operator()(const ScalePane &p) const { drawVerticalScale(view, p.scale, subject, v); }
    void operator()(const TrackedDetailPane &p) const { drawTrackedDetailKind(view, p.detail, subject, v); }
    void operator()(const PitchTrackPane &p) const { drawColumnPane(view, p.drawing.get(), v, clock); }
    void operator()(const VectrogramPane &p) const { drawColumnPane(view, p.drawing.get(), v, clock); }
    // Every tower kind goes to drawSpectralKind; only the pitch track's background is drawn in the
    // background role.
    template <PaneKind K>
    void operator()(const TowerPane<K> &p) const {
        drawSpectralKind(view, p.tower, p.drawing, K == PaneKind::PitchTrackBackground, v, clock);
    }
};

}  // namespace

RegionView renderRegionView(const RegionWork &work, const PaneSubject &subject, const PaneValues &v,
                            const foundation::ClockFn &clock, std::vector<protocol::Response> *errors,
                            const DrawingWaits &waits) {
    // Starts complete; drawings with unfinished reads lower the flag, and each failure path below
    // sets it explicitly.
    RegionView view;
    view.complete = true;
    view.regionId = subject.regionName;
    view.position = protocol::PanePosition{v.position.centre, v.position.timePerUnit};
    if (const storage::NoRoom *noRoom = work.waitsForRoom()) {
        // Its analysis failed for lack of room and waits to be done again:
        // nothing is drawn (what it stored may read as its failure), the
        // pane is not complete, and the reason goes with it.
        view.complete = false;
        if (errors)
            errors->push_back(protocol::response::Error{"Analysis of region \"" + subject.regionName + "\" (" +
                                                        paneTitle(work.kind()) + ") failed: " + noRoom->failure.text});
        return view;
    }
    // contain runs the drawing and returns the failure it caught, if any, instead of letting it
    // propagate out of this function.
    const std::optional<foundation::Failed> drawingFailed = foundation::contain([&] {
        // A region whose work failed draws what is stored, as final: nothing
        // is computed for it any more.
        const bool failed = work.failed();
        // Drawing from a copy means the switch to non-blocking mode touches only this drawing,
        // never the caller's values.
        PaneValues drawn = v;
        if (failed) drawn.mode = streams::RenderMode::nonBlocking();
        std::visit(Draw{view, subject, drawn, clock}, work.pane());
        // Non-blocking reads can leave a drawing incomplete. Marking it complete here keeps a
        // failed work, which never progresses again, from being scheduled for endless redraws.
        if (failed) view.complete = true;
    });
    if (drawingFailed) {
        const std::string &reason = drawingFailed->text;
        const char *title = paneTitle(work.kind());
        // The log arguments come from a lambda, so they are put together at the log call.
        foundation::Log::messageByLevel(foundation::LogLevel::Error, LogCategory::App,
                                        "renderRegion: drawing of %1 (%2) failed: %3",
                                        [&] { return foundation::LogArgs{subject.regionName, title, reason}; });
        if (errors)
            errors->push_back(protocol::response::Error{"Drawing of region \"" + subject.regionName + "\" (" + title +
                                                        ") failed: " + reason});
        // A lack of room leaves the pane to be drawn again once its work is
        // done again; any other failure is final.
        view.complete = !(waits && waits(*drawingFailed));
        // Completeness was settled from waits just above: with no callback, or one that answers
        // false, the pane is final. Anything the drawing set before it failed is dropped, so a
        // half-built pane or layer list never goes out with the error.
        view.pane.reset();
        view.layers.clear();
    }
    return view;
}

}  // namespace panes
