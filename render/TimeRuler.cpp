/*
 * Picks a tick spacing for a time span and draws the ruler. chooseStep turns the span per label
 * into a raw spacing for stepFor, and majorTimes lists the step's multiples over the span. draw
 * then either labels those times or marks them and their subdivisions. Times stay integer ticks,
 * with Checked arithmetic throwing instead of wrapping.
 */
#include "render/TimeRuler.h"

#include <algorithm>
#include <cmath>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/MathUtil.h"
#include "foundation/Real.h"

namespace render::TimeRuler {

namespace Checked = foundation::Checked;

namespace {

constexpr int64_t ticksPerSecond = RealTime::ticksPerSecond;
constexpr int64_t ticksPerMicro = 1764;

struct Pair {
    int64_t subdivisions, factor;
};
// Each row gives a step's subdivisions and its factor over the step before; the second steps run
// 5, 10, 60, 300, 600 and 3600 s, then go on by tens.
const std::vector<Pair> subSecondTable{{5, 10}, {5, 10}, {5, 5}, {5, 2}};
const std::vector<Pair> secondTable{{5, 5}, {5, 2}, {4, 6}, {5, 5}, {5, 2}, {4, 6}, {5, 10}, {5, 10}, {5, 10}};


}  // namespace

Step stepFor(RealTime rawTime) {
    const int64_t raw = rawTime.ticks();
    int64_t sec = raw / ticksPerSecond;
    const int64_t rem = raw % ticksPerSecond;
    int64_t us = rem / ticksPerMicro;
    const int64_t r = rem % ticksPerMicro;
    // Rounds the remainder to the nearest microsecond, 882 being half of ticksPerMicro, and
    // carries into seconds at a million; the next line mirrors this below zero.
    if (r >= 882 && ++us == 1000000) ++sec, us = 0;
    if (r <= -882 && --us == -1000000) --sec, us = 0;
    int64_t unit, v, decimals;
    const std::vector<Pair> *table = &subSecondTable;
    if (sec >= 1) {
        unit = 1000000, v = sec, decimals = 0, table = &secondTable;
    } else if (us >= 1000) {
        unit = 1000, v = us / 1000, decimals = 3;
    } else {
        unit = 1, v = us, decimals = 6;
    }
    int64_t m = unit, d = 5;
    // The step grows by the table's factors until v, divided along the way, reaches zero: a raw 8
    // s gives v 8, then 1 after ×5, then 0 after ×2, so a 10 s step with 5 subdivisions.
    for (size_t next = 0; next < table->size() && v != 0; ++next) {
        const Pair p = (*table)[next];
        d = p.subdivisions;
        m = Checked::mul(m, p.factor);
        v = Checked::floorDiv(v, p.factor);
    }
    Step s;
    s.micros = m;
    s.subdivisions = d;
    s.labelDecimals = decimals;
    // Whole seconds convert by ticksPerSecond and the remaining microseconds by ticksPerMicro.
    s.ticks = RealTime::fromTicks(
        Checked::add(Checked::mul(m / 1000000, ticksPerSecond), Checked::mul(m % 1000000, ticksPerMicro)));
    return s;
}

Step chooseStep(double width, double fontSize, RealTime duration) {
    // Allows one label per seven font sizes of width: 800 wide at size 11 gives 10 labels, so an
    // 80 s span gives a raw spacing of 8 s.
    int64_t n = foundation::Real::toInt64(width / (7.0 * fontSize), foundation::Rounding::Nearest);
    if (n < 1) n = 1;
    return stepFor(RealTime::fromTicks(Checked::floorDiv(duration.ticks(), n)));
}

std::vector<RealTime> majorTimes(RealTime start, RealTime duration, const Step &step) {
    const RealTime end = start + duration;
    const int64_t s = step.ticks.ticks();
    // Flooring puts the first major at or before start: a start of 3 s, 20 s long with a 10 s
    // step, gives 0, 10 and 20 s.
    const int64_t first = Checked::floorDiv(start.ticks(), s), last = Checked::floorDiv(end.ticks(), s);
    if (last < first - 1) throw foundation::SizeFailure();
    std::vector<RealTime> times;
    for (int64_t k = first; k <= last; ++k) times.push_back(RealTime::fromTicks(Checked::mul(k, s)));
    return times;
}

std::vector<RealTime> minorTimes(const std::vector<RealTime> &majors, const Step &step) {
    // Minors follow every major, the last one included, at multiples of the truncated substep: 10
    // s in 5 gives +2, +4, +6 and +8 s.
    const int64_t sub = step.ticks.ticks() / step.subdivisions;
    std::vector<RealTime> times;
    for (RealTime t : majors)
        for (int64_t j = 1; j < step.subdivisions; ++j)
            times.push_back(RealTime::fromTicks(Checked::add(t.ticks(), Checked::mul(j, sub))));
    return times;
}

std::string label(RealTime t, const Step &step) {
    // The sign comes from the ticks, and only the magnitude is formatted.
    const double seconds = std::fabs(double(t.ticks()) / double(ticksPerSecond));
    return (t.ticks() < 0 ? "-" : "") + foundation::Format::fixed(seconds, int(step.labelDecimals));
}

namespace {

double position(RealTime t, const Ruler &r) {
    return (double(t.ticks() - r.start.ticks()) / double(ticksPerSecond)) /
           (double(r.timePerUnit.ticks()) / double(ticksPerSecond));
}

Svg::Element mark(double x, double length, const Ruler &r) {
    std::vector<Svg::PathItem> items;
    if (r.form == Form::FullHeight) {
        items = {Svg::moveTo({x, 0.0}), Svg::vLineBy(r.height)};
    } else {
        items = {Svg::moveTo({x, 0.0}), Svg::vLineBy(length), Svg::moveTo({x, r.height - length}),
                 Svg::vLineBy(length)};
    }
    return {{Svg::strokeBlack(), Svg::strokeWidth1()}, Svg::Path{std::move(items)}};
}

}  // namespace

Drawing draw(const Ruler &r) {
    Drawing d;
    d.step = chooseStep(r.width, r.fontSize, r.duration);
    const std::vector<RealTime> majors = majorTimes(r.start, r.duration, d.step);
    // The labels form returns with text only, whatever majorTicks and minorTicks say.
    if (r.form == Form::Labels) {
        std::vector<Svg::Element> texts;
        for (RealTime t : majors)
            texts.push_back({{}, Svg::Text{{position(t, r) + r.fontSize / 5.0, r.height - labelBaselineSizes * r.fontSize},
                                           label(t, d.step)}});
        d.elements.push_back({{Svg::FontFamily{r.fontFamily}, Svg::fillBlack(), Svg::strokeNone(),
                               Svg::FontSize{r.fontSize},
                               Svg::Transform{{Svg::Translate{0.0, r.height}, Svg::flipY()}}},
                              Svg::Group{std::move(texts)}});
        return d;
    }
    if (r.majorTicks)
        for (RealTime t : majors) d.elements.push_back(mark(position(t, r), majorTickSizes * r.fontSize, r));
    if (r.minorTicks)
        for (RealTime t : minorTimes(majors, d.step)) d.elements.push_back(mark(position(t, r), minorTickSizes * r.fontSize, r));
    return d;
}

// Bottom is the larger of 1.2 and 0.25 + 1 font sizes.
Reach reach(double fontSize) {
    return {majorTickSizes * fontSize, std::max(majorTickSizes, labelBaselineSizes + 1.0) * fontSize};
}

}  // namespace render::TimeRuler
