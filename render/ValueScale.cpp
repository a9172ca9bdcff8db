/*
 * Turns a value range into tick values, label texts and an SVG scale drawing. ticks and logTicks
 * choose evenly spaced raw values and a LabelFormat, and makeTick snaps each value and formats its
 * label through formatted and formatLabel. render then places the marks and labels, with
 * labelBaselines settling labels near the pane's top. renderAsScale is the entry point: it either
 * calls render once, or calls it twice for a linear range across zero and stacks the halves.
 */
#include "render/ValueScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Real.h"
#include "render/FontSize.h"

namespace render::ValueScale {

namespace Format = foundation::Format;
using Mode = LabelFormat::Mode;

namespace {

const std::string minusSign = "\xE2\x88\x92";
const std::string infinitySign = "\xE2\x88\x9E";
const std::string figureSpace = "\xE2\x80\x87";

// Rounds towards negative infinity, so toInt(-0.4) is -1; the decade exponents below depend on
// this.
int64_t toInt(double x) { return foundation::Real::toInt64(x, foundation::Rounding::Floor); }

// C's exponent text "e+04" / "E-05" as "E4" / "E~5".
std::string plainExponent(const std::string &c) {
    const size_t e = c.find_first_of("eE");
    if (e == std::string::npos) return c;
    std::string out = c.substr(0, e) + "E";
    size_t i = e + 1;
    if (c[i] == '-') out += "~";
    if (c[i] == '-' || c[i] == '+') ++i;
    while (i + 1 < c.size() && c[i] == '0') ++i;
    return out + c.substr(i);
}

// "-" as the internal "~".
std::string tilde(std::string s) {
    if (!s.empty() && s[0] == '-') s[0] = '~';
    return s;
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Fixed keeps f.digits decimals and Scientific keeps f.digits mantissa decimals. Magnitude treats
// digits as significant digits and gives magnitudes from 1e-4 up to below 1e4 fixed decimals of
// digits - k, where k counts the digits before the point. For example, 1234.5 has k = 4, so digits
// 2 gives 0 decimals, and 0.05 has k = -1, so it gets 3 decimals ("0.050"). Other magnitudes go to
// general with 6 significant digits.
std::string formatted(double v, const LabelFormat &f) {
    switch (f.mode) {
    case Mode::Fixed: return tilde(Format::fixed(v, int(std::clamp<int64_t>(f.digits, 0, 40))));
    case Mode::Scientific: return scientific(v, f.digits);
    case Mode::Magnitude: break;
    }
    if (v == 0.0) return tilde(Format::fixed(0.0, int(std::clamp<int64_t>(f.digits, 0, 40))));
    // The 1e-7 nudge keeps exact powers of ten whose log10 comes out slightly low in the right
    // decade.
    const int64_t k = toInt(std::log10(std::fabs(v)) + 1e-7) + 1;
    if (k >= -3 && k <= 4) return tilde(Format::fixed(v, int(std::clamp<int64_t>(f.digits - k, 0, 40))));
    return general(v, 6);
}

}  // namespace

std::string scientific(double value, int64_t digits) {
    if (!std::isfinite(value)) return tilde(Format::real(value));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", int(std::clamp<int64_t>(digits, 0, 30)), value);
    return tilde(plainExponent(buf));
}

std::string general(double value, int64_t significant) {
    if (!std::isfinite(value)) return tilde(Format::real(value));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", int(std::clamp<int64_t>(significant, 1, 30)), value);
    return tilde(plainExponent(buf));
}

std::string formatLabel(double value, const LabelFormat &format, bool signedLabels) {
    // -0 compares equal to 0, so this turns it into +0 and keeps a minus sign off a zero label.
    if (value == 0.0) value = 0.0;  // -0 as 0
    std::string text;
    if (std::isinf(value)) {
        text = value < 0 ? minusSign + infinitySign : infinitySign;
    } else {
        text = replaceAll(formatted(value, format), "~", minusSign);
    }
    if (signedLabels) {
        // The "0.0" test also covers a small nonzero value that formats as zero, so it gets the
        // figure space instead of "+".
        if (text == "0.0" || value == 0.0) text = figureSpace + text;
        else if (value > 0.0) text = "+" + text;
    }
    return text;
}

int64_t labelCount(int64_t dpi, double height, foundation::LogCategory category) {
    const double size = adjustedFont(dpi, height, elevenPointFont, category);
    // A height of 200 with a font size of 10 gives 11, which becomes the preferred 10.
    const int64_t n = toInt(height / (2.0 * size)) + 1;
    if (n < 2) return 2;
    if (n <= 4) return n;
    if (n <= 9) return 5;
    if (n <= 19) return 10;
    return n;
}

// The step is the raw spacing rounded up to a whole multiple of its power of ten. ticks(0, 7, 3)
// has a spacing of 2.33, so the step is 3 and the values are 0, 3, 6. A range of one value, or a
// count below 1, gives that single value.
TickSet ticks(double lower, double upper, int64_t n) {
    if (upper < lower) std::swap(lower, upper);
    TickSet set;
    if (lower == upper || n < 1) {
        set.values = {lower};
        return set;
    }
    const double s = (upper - lower) / double(n);
    const double a = std::log10(std::fabs(lower)), b = std::log10(std::fabs(upper)), c = std::log10(s);
    const int64_t e = toInt(c);
    // Fixed notation is used when the step's decade is moderate, or when both ends are moderate;
    // otherwise scientific notation is used, with enough digits to tell steps apart across the
    // range.
    if ((e >= -3 && e <= 3) || (b >= -2 && b <= 3 && a >= -3 && a <= 3)) {
        set.format = {Mode::Fixed, std::max<int64_t>(0, -e)};
    } else {
        set.format = {Mode::Scientific, toInt(b - c)};
    }
    const double scale = std::pow(10.0, double(e));
    const double step = std::ceil(s / scale - 1e-7) * scale;
    // The first tick is the lowest multiple of the step at or above lower. The 1e-7 slack stops
    // rounding error from skipping a tick that lies on lower itself.
    const double first = std::ceil(lower / step - 1e-7) * step;
    set.tolerance = step < 1e-6 ? step / 10.0 : 1e-7;
    for (int64_t i = 0;; ++i) {
        const double v = first + double(i) * step;
        // The tolerance lets a tick that lies on upper, within rounding, still be included.
        if (!(v < upper + set.tolerance)) break;
        set.values.push_back(v);
    }
    return set;
}

// Ticks lie at multiples of a step s in log10 space. For example, lower 1, upper 1000 and n = 5
// give r = 0.6 and s = u = 0.301, which is replaced by log10 2. That yields 1, 2, 4, ..., 512,
// labelled in Magnitude mode with 2 significant digits. A range that lies entirely below zero uses
// the logs of the absolute values.
TickSet logTicks(double lower, double upper, int64_t n, double u) {
    if (upper < lower) std::swap(lower, upper);
    double la, lb;
    if (0.0 <= lower) {
        la = std::log10(lower), lb = std::log10(upper);
    } else if (upper <= 0.0) {
        la = std::log10(std::fabs(upper)), lb = std::log10(std::fabs(lower));
    } else {
        la = -INFINITY, lb = std::log10(std::max(std::fabs(lower), upper));
    }
    TickSet set;
    if (la == lb) {
        set.positions = {la};
        set.values = {std::pow(10.0, la)};
        return set;
    }
    // A count below 1 falls back to linear ticks over the log bounds. That TickSet has no
    // positions, so render draws it as a linear scale.
    if (lb < la || n < 1) return ticks(lb, la, n);
    const double r = (lb - la) / double(n);
    const int64_t e = toInt(std::log10(r));
    double s = std::max(u, u * std::pow(10.0, double(e)));
    // Using log10 2 exactly makes the positions land on powers of two rather than drifting from
    // them.
    if (std::fabs(s - 0.301) < 0.01 || s == 0.0) s = std::log10(2.0);
    set.format = {Mode::Magnitude, r < 1.0 ? toInt(std::ceil(1.0 - r)) + 1 : 1};
    set.tolerance = s < 1e-6 ? s / 10.0 : 1e-7;
    const double first = std::ceil(la / s) * s;
    for (int64_t i = 0;; ++i) {
        const double p = first + double(i) * s;
        if (!(p < lb + set.tolerance)) break;
        set.positions.push_back(p);
        set.values.push_back(std::pow(10.0, p));
    }
    return set;
}

Tick makeTick(double value, const TickSet &set, bool signedLabels, const Options &options) {
    // The value is rounded half-to-even to the nearest multiple of the quantum. A zero quantum is
    // ignored, since dividing by it would give no number.
    if (options.quantum && *options.quantum != 0.0)
        value = foundation::Real::roundHalfEven(value / *options.quantum) * *options.quantum;
    // Residues within the set's tolerance become exact zero, so they label as "0" rather than as a
    // tiny number.
    if (std::fabs(value) < set.tolerance) value = 0.0;
    // The lambda builds the argument only when the message is logged, and it writes plain "-"
    // instead of the display minus.
    foundation::Log::info(options.category, "makeTick: x = %1",
                          [&] { return foundation::LogArgs{replaceAll(formatted(value, set.format), "~", "-")}; });
    std::string label = formatLabel(value, set.format, signedLabels);
    if (!options.suffix.empty()) label += " " + options.suffix;
    return {value, label};
}

namespace {

// The baselines of the labels of ticks at ys (y growing downwards from the
// scale's top edge): 2 units above the tick, or hung 2 units below it when
// the glyphs (rise high) would pass the top of the pane; none for a label
// within 1 unit of a hung one.
std::vector<std::optional<double>> labelBaselines(const std::vector<double> &ys, double rise, const LabelRoom &room) {
    std::vector<std::optional<double>> out;
    std::vector<size_t> hung;
    for (size_t i = 0; i < ys.size(); ++i) {
        // A label is hung when its glyph top, at ys[i] - 2 - rise, would pass room.above beyond
        // the scale's top edge.
        const bool past = ys[i] - 2.0 - rise < -room.above;
        if (past) hung.push_back(i);
        out.push_back(past ? ys[i] + 2.0 + rise : ys[i] - 2.0);
    }
    // Each hung label removes any other label whose baseline lies within rise + 1, so the text of
    // the two cannot overlap.
    for (size_t k : hung)
        for (size_t i = 0; i < out.size(); ++i)
            if (i != k && out[i] && std::fabs(*out[i] - *out[k]) < rise + 1.0) out[i].reset();
    return out;
}

}  // namespace

Drawing render(bool signedLabels, const Range &range, double w, double h, int64_t dpi, const Options &options,
               const LabelRoom &room) {
    const double fontSize = adjustedFont(dpi, h, elevenPointFont, options.category);
    const int64_t n = labelCount(dpi, h, options.category);
    const TickSet set = range.logarithmic ? logTicks(range.lower, range.upper, n, options.logStep)
                                          : ticks(range.lower, range.upper, n);
    // The scale is treated as logarithmic only when logTicks gave positions; otherwise the values
    // are placed linearly.
    const bool log = range.logarithmic && !set.positions.empty();
    const double lo = std::min(range.lower, range.upper), hi = std::max(range.lower, range.upper);
    const double lower = log ? std::log10(lo) : lo, upper = log ? std::log10(hi) : hi;
    const double x0 = range.wideTicks ? 0.0 : 0.25 * w, length = range.wideTicks ? w / 40.0 : 0.5 * w;
    std::vector<Svg::PathItem> marks;
    std::vector<Tick> made;
    std::vector<double> ys;
    for (size_t i = 0; i < set.values.size(); ++i) {
        const Tick t = makeTick(set.values[i], set, signedLabels, options);
        const double v = log ? set.positions[i] : t.value;
        // A scale with equal ends puts its single tick at h.
        const double y = upper == lower ? h : h - (v - lower) * h / (upper - lower);
        marks.push_back(Svg::moveTo({x0, y}));
        marks.push_back(Svg::hLineBy(length));
        made.push_back(t);
        ys.push_back(y);
    }
    const std::vector<std::optional<double>> baselines = labelBaselines(ys, labelRise * fontSize, room);
    std::vector<Svg::Element> labels;
    for (size_t i = 0; i < made.size(); ++i)
        if (baselines[i] && (room.lowerEndLabel || made[i].value != lo))
            labels.push_back({{}, Svg::Text{{0.0, *baselines[i]}, made[i].label}});
    const Svg::Transform flipped{{Svg::Translate{0.0, h}, Svg::flipY()}};
    // Labels sit in a column whose x origin is 2 units left of the three-quarter mark, in the same
    // flipped frame as the marks.
    const Svg::Transform labelColumn{{Svg::Translate{0.75 * w - 2.0, h}, Svg::flipY()}};
    Drawing d{{w, h}, {}};
    d.elements.push_back({{Svg::strokeBlack(), Svg::strokeWidth1(), flipped}, Svg::Path{std::move(marks)}});
    d.elements.push_back({{Svg::strokeBlack(), Svg::strokeWidth1(), labelColumn}, Svg::Path{}});
    d.elements.push_back({{Svg::FontFamily{options.fontFamily}, Svg::FontSize{fontSize}, Svg::fillBlack(),
                           Svg::strokeNone(), labelColumn},
                          Svg::Group{std::move(labels)}});
    return d;
}

Drawing renderAsScale(const Range &range, double w, double h, int64_t dpi, const Options &options) {
    const double lower = std::min(range.lower, range.upper), upper = std::max(range.lower, range.upper);
    if (range.logarithmic && lower <= 0.0)
        throw foundation::Fail("renderAsScale: Logarithmic scale requested with range extending to or below zero");
    // Only a linear range with ends strictly on both sides of zero is split. A range that ends at
    // 0 gets one unsigned scale.
    if (range.logarithmic || !(lower < 0.0 && upper > 0.0)) return render(false, range, w, h, dpi, options);
    Range below = range, above = range;
    below.lower = lower, below.upper = 0.0;
    above.lower = 0.0, above.upper = upper;
    // The lower half is told that the upper half's height lies above it, so its top labels are not
    // hung needlessly. The upper half leaves its zero unlabelled.
    Drawing d = render(true, below, w, h / 2.0, dpi, options, LabelRoom{true, h / 2.0});
    Drawing second = render(true, above, w, h / 2.0, dpi, options, LabelRoom{false, 0.0});
    d.size = {w, h};
    // The upper half's elements are shifted by h / 2 into one group, so they sit over the lower
    // half.
    d.elements.push_back({{Svg::Transform{{Svg::Translate{0.0, h / 2.0}}}}, Svg::Group{std::move(second.elements)}});
    return d;
}

}  // namespace render::ValueScale
