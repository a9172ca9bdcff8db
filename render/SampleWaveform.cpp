/*
 * Draws a zoomed-in waveform in three steps. geometry fixes the frames the pane covers, their
 * whole-unit positions, the upsampling factor and the stroke and marker sizes. readFrames makes a
 * single read of those frames plus a margin on each side, zero-filling whatever the source did not
 * return. renderSampleWaveform upsamples each channel with the shared resampler, cuts the margins
 * away again, and passes the upsampled and plain values to drawLane. drawLane turns them into a
 * grey path and one marker per sample in that channel's lane. The drawing is complete exactly when
 * the single read was.
 */
#include "render/SampleWaveform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"
#include "render/PathCompaction.h"

namespace render {

namespace Checked = foundation::Checked;
namespace Real = foundation::Real;
using foundation::Rounding;
using streams::RenderMode;

namespace samples {

int64_t Geometry::position(int64_t frame) const {
    // offset is minus the pane's start, so the result is the frame's distance from the left edge
    // in units, rounded as the pane asks.
    const RealTime t = RealTime::fromFrames(rate, frame) + offset;
    return Real::toInt64(t.toSeconds() / timePerUnit.toSeconds(), rounding);
}

Geometry geometry(double rate, int64_t channels, const SamplePane &pane) {
    // The lane height below divides by the channel count.
    if (channels <= 0) throw foundation::DivFailure();
    Geometry g;
    g.rate = rate;
    g.offset = RealTime() - pane.start;
    g.timePerUnit = pane.timePerUnit;
    g.rounding = pane.rounding;
    g.first = pane.start.toFrames(rate, Rounding::Floor);
    const int64_t units = Real::toInt64(pane.width, pane.rounding);
    // The right edge is taken as a whole number of units, so rounding the width also decides which
    // frame is last.
    const RealTime end = pane.start + RealTime::fromTicks(Checked::mul(units, pane.timePerUnit.ticks()));
    const int64_t last = end.toFrames(rate, Rounding::Floor);
    // The +2 keeps the frame at or past the right edge. Example: a pane from frame 10.3 to 14.7
    // gives first 10 and last 14, so count 6 covers frames 10 .. 15.
    g.count = std::max<int64_t>(0, Checked::add(Checked::sub(last, g.first), 2));
    g.spacing = Checked::sub(g.position(Checked::add(g.first, 1)), g.position(g.first));
    // A spacing of 20 units gives factor 8; a spacing of 1 still gives factor 2.
    g.factor = std::clamp<int64_t>(g.spacing, 2, 8);
    // The margin is about 128 upsampled values on each side: 16 frames at factor 8, 64 at factor
    // 2.
    g.margin = Real::toInt64(128.0 / double(g.factor), pane.rounding);
    const double halfLane = pane.height / double(channels) / 2.0;
    // Example: height 500 with two channels gives 125 / 15 ≈ 8.3; spacing 20 gives 4; so the
    // marker size is 4.
    g.markerSize = std::ceil(std::min({8.0, halfLane / 15.0, double(g.spacing) / 5.0}));
    // At 96 dpi this gives 1.28.
    g.strokeWidth = pane.dpi <= 75 ? 1.0 : double(pane.dpi) / 75.0;
    return g;
}

}  // namespace samples

namespace {

// The frames first - margin .. first + count + margin - 1 of every channel,
// zero where the read returned nothing, and the plain-sample indices
// [drawnFrom, drawnTo) that the read did return.
struct Frames {
    std::vector<std::vector<double>> channels;
    int64_t drawnFrom = 0, drawnTo = 0;
    bool complete = true;
};

Frames readFrames(const streams::RandomAccess &source, const samples::Geometry &g, const RenderMode &mode) {
    const int64_t from = Checked::sub(g.first, g.margin);
    const int64_t length = Checked::add(g.count, Checked::mul(g.margin, 2));
    const streams::ReadResult r = source.read(from, mode, length);
    Frames f;
    f.complete = r.complete;
    f.channels.assign(size_t(source.height), std::vector<double>(size_t(length), 0.0));
    // drawnFrom and drawnTo are relative to first and clamped into [0, count], so samples returned
    // only in the margins never get markers.
    f.drawnFrom = std::clamp<int64_t>(Checked::sub(r.start, g.first), 0, g.count);
    f.drawnTo = std::clamp<int64_t>(Checked::sub(Checked::add(r.start, r.count), g.first), f.drawnFrom, g.count);
    if (r.count < 1) return f;
    const auto rows = foundation::RealMatrix::disassembleVectors(r.data, foundation::StorageOrder::RowMajor);
    // at is where the returned block starts in the buffer, which itself begins at first - margin;
    // a negative at skips returned values that lie before it.
    const int64_t at = Checked::sub(r.start, from);
    for (size_t c = 0; c < f.channels.size() && c < rows.size(); ++c) {
        const std::vector<double> &row = *rows[c];
        std::vector<double> &out = f.channels[c];
        for (int64_t j = std::max<int64_t>(0, -at); j < std::min<int64_t>(r.count, int64_t(row.size())); ++j) {
            // Returned values past the buffer's end are dropped.
            if (at + j >= length) break;
            out[size_t(at + j)] = row[size_t(j)];
        }
    }
    return f;
}

std::vector<Svg::Attribute> laneAttributes(double width, const Svg::Colour &fill, const Svg::Colour &stroke,
                                           double laneOffset) {
    return {Svg::StrokeWidth{width}, Svg::Fill{fill}, Svg::Stroke{stroke},
            Svg::Transform{{Svg::Translate{0.0, laneOffset}}}};
}

// One lane: the curve through the upsampled values `u` (factor f a frame,
// u[0] at frame first) and a marker on every plain sample, both over the
// plain samples [from, to).
void drawLane(std::vector<Svg::Element> &out, const samples::Geometry &g, const std::vector<int64_t> &x,
              const std::vector<double> &plain, const std::vector<double> &u, int64_t from, int64_t to, double h,
              double laneOffset) {
    const int64_t f = g.factor;
    std::vector<Svg::Point> curve;
    // One point per upsampled value from frame from to frame to - 1 inclusive. Example: from 0, to
    // 3, f 4 gives j = 0 .. 8, which is 9 points.
    curve.reserve(size_t((to - from - 1) * f + 1));
    for (int64_t j = from * f; j <= (to - 1) * f; ++j) {
        const int64_t k = j / f;
        const double q = double(j % f) / double(f);
        // Upsampled value j lies a fraction q of the way from frame k to frame k + 1. x holds
        // count + 1 positions, so k + 1 stays in range even for the last frame.
        const double px = double(x[size_t(k)]) * (1.0 - q) + double(x[size_t(k + 1)]) * q;
        // h is half the lane, so a value of -1 .. 1 maps to 0 .. 2h within the lane.
        curve.push_back({px, h + u.at(size_t(j)) * h});
    }
    const Svg::Point start = curve.front();
    // The first point becomes the moveTo and the rest the lineTo. A lane of a single sample leaves
    // that lineTo empty.
    curve.erase(curve.begin());
    const std::vector<Svg::PathItem> path =
        PathCompaction::compact(1e-8, {Svg::moveTo(start), Svg::lineTo(std::move(curve))});
    out.push_back({laneAttributes(g.strokeWidth, Svg::NoColour{}, Svg::Rgb{0.5, 0.5, 0.5}, laneOffset),
                   Svg::Path{path}});

    const double d = g.markerSize;
    // Up to 120 markers are circles of radius 0.7d; beyond that they are d by d squares centred on
    // the sample.
    const bool circles = to - from <= 120;
    const auto markerAttributes = laneAttributes(g.strokeWidth, Svg::Rgb{1.0, 1.0, 1.0}, Svg::Rgb{0.0, 0.0, 0.0},
                                                 laneOffset);
    for (int64_t i = from; i < to; ++i) {
        const Svg::Point p{double(x[size_t(i)]), h + plain[size_t(i)] * h};
        if (circles) out.push_back({markerAttributes, Svg::Circle{p, d / 2.0 * 1.4}});
        else out.push_back({markerAttributes, Svg::Rect{{p.x - d / 2.0, p.y - d / 2.0}, {d, d}}});
    }
}

}  // namespace

WaveformDrawing renderSampleWaveform(const streams::RandomAccess &frames, streams::BlockResampler &resampler,
                                     const SamplePane &pane, const foundation::ClockFn &clock) {
    const int64_t channels = frames.height;
    const samples::Geometry g = samples::geometry(frames.rate, channels, pane);
    RenderMode mode = pane.mode;
    // Turning the budget into a deadline counted from now makes it cover the whole render, not
    // just the read.
    if (mode.kind() == RenderMode::Kind::WithBudget) mode = RenderMode::withDeadline(clock() + mode.nanos());
    const Frames read = readFrames(frames, g, mode);

    WaveformDrawing out;
    out.document.size = {pane.width, pane.height};
    out.complete = read.complete;
    // When no sample was returned, the result is an empty document of the pane's size.
    if (read.drawnTo <= read.drawnFrom) return out;

    streams::OutputRounding rounding;
    rounding.mode = pane.rounding;
    // The upsampled channel starts margin frames before first, so frame first lies at upsampled
    // index margin × factor.
    const int64_t sliceStart = Checked::mul(g.margin, g.factor), sliceLength = Checked::mul(g.count, g.factor);

    std::vector<int64_t> x(size_t(g.count) + 1);
    // The extra position, at index count, is the end point that interpolation in drawLane needs
    // for the last frame.
    for (int64_t i = 0; i <= g.count; ++i) x[size_t(i)] = g.position(Checked::add(g.first, i));
    const double lane = pane.height / double(channels), h = lane / 2.0;
    for (int64_t c = 0; c < channels; ++c) {
        // Resetting the resampler keeps the filter state of one channel from leaking into the
        // next.
        resampler.reset();
        const std::vector<double> all =
            resampler.resample(true, {read.channels[size_t(c)]}, rounding, double(g.factor)).at(0);
        // Throws SubscriptFailure when the resampler returned too few values to cut out the pane's
        // slice.
        if (Checked::add(sliceStart, sliceLength) > int64_t(all.size())) throw foundation::SubscriptFailure();
        const std::vector<double> u(all.begin() + sliceStart, all.begin() + sliceStart + sliceLength);
        const std::vector<double> plain(read.channels[size_t(c)].begin() + g.margin,
                                        read.channels[size_t(c)].begin() + g.margin + g.count);
        drawLane(out.document.elements, g, x, plain, u, read.drawnFrom, read.drawnTo, h,
                 double(channels - 1 - c) * lane);
    }
    return out;
}

}  // namespace render
