#include "render/TrackedDetail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "foundation/ComplexVector.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "render/DisplaySpectrum.h"
#include "render/FontSize.h"
#include "render/PeakLabels.h"
#include "render/TimeRuler.h"
#include "render/ValueScale.h"
#include "spectral/Peak.h"
#include "spectral/Reassigning.h"

namespace render::TrackedDetail {

using foundation::SharedVector;

namespace {

double decibelsOf(double magnitude) {
    const double db = 20.0 * std::log10(magnitude);
    return std::isnan(db) || db < floorDecibels ? floorDecibels : db;
}

bool inRange(double f, const Axis &axis) { return f >= axis.lowest && f <= axis.highest; }

// x of a level: -120 dB at the right edge, 0 dB a quarter of the width in.
double levelX(double db, double width) { return width - (db - floorDecibels) / -floorDecibels * width / 4.0; }

std::string generalText(double x, int significant) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", significant, x);
    return buf;
}

// The estimated width of a block of text lines: 0.6 s a character (UTF-8
// code point) of its longest line.
double blockWidth(const std::vector<std::string> &lines, double s) {
    size_t longest = 0;
    for (const std::string &l : lines)
        longest = std::max<size_t>(longest, size_t(std::count_if(l.begin(), l.end(), [](char c) {
                                       return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                                   })));
    return 0.6 * s * double(longest);
}

// A block of text lines as shown: its first line's baseline starts at
// (x, y); it takes [x, x + width] along the pane and [y - s, y + (lines -
// 1) s] across it (the first line's glyphs above its baseline).
struct Block {
    double x = 0.0, y = 0.0, width = 0.0;
    double top = 0.0, bottom = 0.0;
};

Block blockAt(double x, double y, double width, size_t lines, double s) {
    return {x, y, width, y - s, y + double(lines - 1) * s};
}

// Whether two blocks lie at least `spacing` apart, along or across the pane.
bool apart(const Block &a, const Block &b, double spacing) {
    return a.x + a.width + spacing <= b.x || b.x + b.width + spacing <= a.x || a.bottom + spacing <= b.top ||
           b.bottom + spacing <= a.top;
}

// Places a label of three lines and `width` (never narrower than the
// estimate of 4.1 characters) beside its marker: left of it by a line step
// / 1.5 and its width, its first line at the marker's height, the block kept
// 0.57 s clear of the bands of the pane's top and bottom edges that the time
// ruler's ticks and labels reach (TimeRuler::reach), so that no tick runs
// through a label's text; when that comes within 0.57 s of a block already
// placed (a label, the readout or the crosshair's arm), the nearest free
// slot one block plus spacing (3 s + 0.57 s) at a time below, then above;
// when no slot is free,
// the same in a further column to the left (its width and 0.8 line steps).
// None when no column between the ruler's bands has room.
std::optional<Block> place(Svg::Point marker, double width, const std::vector<Block> &placed, double s, double height) {
    const double lineStep = s, spacing = 0.57 * s, step = 3.0 * s + spacing;
    width = std::max(width, 4.1 * 0.6 * s);
    const TimeRuler::Reach ruler = TimeRuler::reach(s);
    // The first line's baseline: its glyphs a font size above it, the last
    // line's baseline two line steps below it.
    const double first = ruler.top + spacing + s, last = height - ruler.bottom - spacing - 2.0 * s;
    if (last < first) return std::nullopt;
    const double y0 = std::clamp(marker.y, first, last);
    std::vector<double> slots{y0};
    for (double y = y0 + step; y <= last; y += step) slots.push_back(y);
    for (double y = y0 - step; y >= first; y -= step) slots.push_back(y);
    for (double x = marker.x - lineStep / 1.5 - width; x >= 0.0; x -= width + 0.8 * lineStep)
        for (double y : slots) {
            const Block b = blockAt(x, y, width, 3, s);
            if (std::all_of(placed.begin(), placed.end(), [&](const Block &o) { return apart(b, o, spacing); }))
                return b;
        }
    return std::nullopt;
}

// The readout's block at the tracked position: its first line a line step
// below the horizontal arm, from where the left arm begins (6 s left of the
// position); above the arm (its last line s / 4 above it) when its lines do
// not fit below; kept inside the pane.
Block readoutPlace(Svg::Point at, const std::vector<std::string> &lines, double s, Svg::Size pane) {
    const double rest = double(lines.size() - 1) * s;  // from the first baseline to the last
    const double below = at.y + s, above = at.y - s / 4.0 - rest;
    const double top = std::clamp(below + rest <= pane.height ? below : above, s, std::max(s, pane.height - rest));
    const double width = blockWidth(lines, s);
    const double left = std::clamp(at.x - 6.0 * s, 0.0, std::max(0.0, pane.width - width));
    return blockAt(left, top, width, lines.size(), s);
}

Svg::Element textBlock(double x, double y, const std::vector<std::string> &lines, double s) {
    Svg::Group g;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty()) g.children.push_back({{}, Svg::Text{{x, y + double(i) * s}, lines[i]}});
    return {{}, std::move(g)};
}

}  // namespace

Spectrum analyse(const std::vector<double> &frame, double rate, const spectral::FFTHandle &fft, const Axis &axis) {
    const int64_t n = static_cast<int64_t>(frame.size());
    DisplaySpectrum::Spectra t = DisplaySpectrum::transformFrames({{foundation::share(frame), 0}}, n, fft);
    using spectral::FrequencyDomainWindow;
    SharedVector<double> h =
        foundation::share(spectral::FrequencyDomainWindows::apply(t.interleaved, FrequencyDomainWindow::PostHann));
    SharedVector<double> d = foundation::share(
        spectral::FrequencyDomainWindows::apply(t.interleaved, FrequencyDomainWindow::PostHannDerivative));
    Spectrum s;
    s.binHz = rate / static_cast<double>(n);
    std::vector<DisplaySpectrum::Point> points =
        DisplaySpectrum::reassignedPoints(h, foundation::ComplexVector::divide(d, h), s.binHz, 0.0);
    std::vector<double> magnitudes;
    for (const auto &p : points) magnitudes.push_back(p.magnitude), s.decibels.push_back(decibelsOf(p.magnitude));
    for (size_t i = 0; i < points.size(); ++i) {
        const double f = static_cast<double>(i) * s.binHz;
        if (!inRange(f, axis) || magnitudes[i] < peakFloor) continue;
        if (spectral::Peak::isLocalPeak(static_cast<int64_t>(i), magnitudes))
            s.peaks.push_back({points[i].position, magnitudes[i]});
    }
    std::stable_sort(s.peaks.begin(), s.peaks.end(), [](const Peak &a, const Peak &b) { return a.magnitude > b.magnitude; });
    return s;
}

double positionOf(double value, const Axis &axis, double height) {
    double v = value, lo = axis.lowest, hi = axis.highest;
    if (axis.logarithmic) {
        lo = std::log10(lo), hi = std::log10(hi);
        v = value > 0.0 ? std::log10(value) : lo;
    }
    return height - (v - lo) * height / (hi - lo);
}

double frequencyAt(double position, const Axis &axis, double height) {
    double lo = axis.lowest, hi = axis.highest;
    if (axis.logarithmic) lo = std::log10(lo), hi = std::log10(hi);
    const double v = lo + (height - position) * (hi - lo) / height;
    return axis.logarithmic ? std::pow(10.0, v) : v;
}

std::optional<size_t> nearestPeak(const std::vector<Peak> &peaks, double target, const Axis &axis, double height) {
    const double maxMag = peaks.empty() || peaks.front().magnitude < peakFloor ? peakFloor : peaks.front().magnitude;
    const size_t limit = axis.logarithmic ? 60 : 120;
    std::optional<size_t> best;
    double bestDistance = 0.0;
    for (size_t i = 0; i < peaks.size() && i <= limit; ++i) {
        const Peak &p = peaks[i];
        const double radius = std::max(2.0, height * 0.1 * (p.magnitude / maxMag));
        const double distance = std::abs(target - positionOf(p.frequency, axis, height));
        if (p.magnitude < peakFloor || !(p.frequency > 0.0) || distance > radius) continue;
        if (!best || distance < bestDistance) best = i, bestDistance = distance;
    }
    return best;
}

std::vector<Peak> labelOrder(const std::vector<Peak> &peaks, std::optional<size_t> nearest) {
    std::vector<Peak> out;
    const size_t others = nearest ? labelledPeaks - 1 : labelledPeaks;
    for (size_t i = 0; i < peaks.size() && out.size() < others; ++i)
        if (i != nearest) out.push_back(peaks[i]);
    if (nearest) out.push_back(peaks[*nearest]);
    return out;
}

std::vector<std::string> labelLines(const Peak &p, std::optional<double> tuning) {
    const ValueScale::LabelFormat oneDecimal{ValueScale::LabelFormat::Mode::Fixed, 1};
    // The peak's own level: only the drawn spectrum stops at -120 dB.
    return {ValueScale::formatLabel(p.frequency, oneDecimal, false) + " Hz",
            PeakLabels::noteText(p.frequency, tuning).value_or(""),
            ValueScale::formatLabel(20.0 * std::log10(p.magnitude), oneDecimal, false) + " dB"};
}

std::vector<std::string> readoutLines(double frequency, std::optional<double> tuning, RealTime time, double rate) {
    return {generalText(frequency, 5) + " Hz", PeakLabels::noteText(frequency, tuning).value_or(""),
            foundation::Format::fixed(time.toSeconds(), 2) + " s",
            "frame " + foundation::Format::integer(time.toFrames(rate, foundation::Rounding::Floor))};
}

namespace {

// The labels of the peaks in label order, each with its leader line and
// kept clear of the readout, of the crosshair's vertical arm (the whole
// height at the tracked x: a line through a level's minus sign reads as a
// plus) and of each other, and the marker heights of those drawn.
struct Labels {
    std::vector<Svg::Element> elements;
    std::vector<double> marks;
};

Labels peakLabels(const Spectrum &s, const Pane &p, Svg::Point tracked, double fs, const Block &readout) {
    Labels out;
    const Block arm{tracked.x, 0.0, 0.0, 0.0, p.height};
    std::vector<Block> placed{readout, arm};
    for (const Peak &peak : labelOrder(s.peaks, nearestPeak(s.peaks, tracked.y, p.axis, p.height))) {
        const Svg::Point marker{levelX(decibelsOf(peak.magnitude), p.width),
                                positionOf(peak.frequency, p.axis, p.height)};
        const std::vector<std::string> text = labelLines(peak, p.tuning);
        const std::optional<Block> l = place(marker, blockWidth(text, fs), placed, fs, p.height);
        if (!l) continue;
        placed.push_back(*l);
        out.marks.push_back(marker.y);
        out.elements.push_back({{Svg::strokeGrey(0.5), Svg::fillNone()},
                                Svg::Path{{Svg::moveTo(marker), Svg::lineTo({{l->x, l->y}})}}});
        out.elements.push_back(textBlock(l->x, l->y, text, fs));
    }
    return out;
}

}  // namespace

Svg::Document draw(const Spectrum &s, const Pane &p) {
    const double w = p.width, h = p.height;
    const double fs = adjustedFont(p.dpi, h, thirteenPointFont, foundation::LogCategory::App);
    std::vector<Svg::Element> children;

    std::vector<Svg::PathItem> line;
    for (size_t i = 0; i < s.decibels.size(); ++i) {
        const double f = static_cast<double>(i) * s.binHz;
        if (!inRange(f, p.axis) || (p.axis.logarithmic && f <= 0.0)) continue;
        const Svg::Point pt{levelX(s.decibels[i], w), positionOf(f, p.axis, h)};
        line.push_back(line.empty() ? Svg::moveTo(pt) : Svg::lineTo({pt}));
    }
    children.push_back({{Svg::strokeBlack(), Svg::strokeWidth1(), Svg::fillNone()}, Svg::Path{std::move(line)}});

    const double x = (p.trackedTime - p.start).toSeconds() / p.timePerUnit.toSeconds();
    const double y = p.trackedY * h;
    const double a = 6.0 * fs, b = fs / 3.0, d = fs / 4.0, t = 0.8 * fs;
    // The labels keep clear of the readout and the vertical arm.
    const std::vector<std::string> lines = readoutLines(frequencyAt(y, p.axis, h), p.tuning, p.trackedTime, p.rate);
    const Block readoutBlock = readoutPlace({x, y}, lines, fs, {w, h});

    Labels labels = peakLabels(s, p, {x, y}, fs, readoutBlock);
    children.push_back({{Svg::FontFamily{p.fontFamily}, Svg::FontSize{fs}, Svg::fillBlack(), Svg::strokeNone()},
                        Svg::Group{std::move(labels.elements)}});

    std::vector<Svg::PathItem> cross{Svg::moveTo({x - a, y}), Svg::hLineTo(x - b), Svg::moveTo({x + b, y}),
                                     Svg::hLineTo(w),         Svg::moveTo({x, 0.0}), Svg::vLineTo(y - d),
                                     Svg::moveTo({x, y + d}), Svg::vLineTo(h)};
    for (double v : labels.marks) cross.push_back(Svg::moveTo({x - t, v})), cross.push_back(Svg::hLineBy(t));
    children.push_back({{Svg::strokeBlack(), Svg::strokeWidth1(), Svg::fillNone()}, Svg::Path{std::move(cross)}});

    Svg::Element readout = textBlock(readoutBlock.x, readoutBlock.y, lines, fs);
    readout.attributes = {Svg::FontFamily{p.fontFamily}, Svg::FontSize{fs}, Svg::fillBlack(), Svg::strokeNone()};
    children.push_back(std::move(readout));

    return Svg::Document{{{{Svg::Transform{{Svg::Translate{0.0, h}, Svg::flipY()}}}, Svg::Group{std::move(children)}}},
                         {w, h}};
}

}  // namespace render::TrackedDetail
