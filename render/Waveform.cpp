#include "render/Waveform.h"

#include <algorithm>
#include <cmath>

#include "foundation/Failure.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/Real.h"
#include "render/PathCompaction.h"

namespace render {

namespace Checked = foundation::Checked;
using foundation::LogCategory;
using foundation::Rounding;
using streams::RenderMode;
namespace Log = foundation::Log;

namespace waveform {

namespace {


double rounded(double v, bool whole) {
    return whole ? foundation::Real::roundHalfEven(v) : foundation::Real::roundHalfEven(v * 100.0) * 0.01;
}

}  // namespace

Columns columns(int64_t framesPerUnit, int64_t span, int64_t firstFrame, int64_t frameCount) {
    Columns c;
    c.framesPerUnit = framesPerUnit;
    c.span = span;
    c.perColumn = Checked::div(framesPerUnit, span);
    c.framesPerColumn = c.perColumn == 1 ? span : Checked::mul(span, c.perColumn);
    c.first = Checked::floorDiv(firstFrame, c.framesPerColumn);
    const int64_t covered = Checked::sub(Checked::add(firstFrame, frameCount), Checked::mul(c.first, c.framesPerColumn));
    c.count = -Checked::floorDiv(-covered, c.framesPerColumn);
    return c;
}

double greyLevel(double framesPerUnit, double columnWidth) {
    const double v = 0.9 - 1.0 / (framesPerUnit / columnWidth);
    return v < 0.0 ? 0.0 : v;
}

Extent mapped(double minimum, double maximum, double k, double c) {
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) minimum = maximum = 0.0;
    const double lo = minimum * k + c, hi = maximum * k + c;
    const bool whole = k > 128.0 && hi - lo >= 8.0;
    return {rounded(lo, whole), rounded(hi, whole)};
}

std::vector<Svg::PathItem> outline(const std::vector<Extent> &cols) {
    std::vector<Svg::Point> points;
    const auto mid = [&](size_t i) { return (cols[i].lo + cols[i].hi) / 2.0; };
    for (size_t i = 0; i < cols.size(); ++i) {
        const double x = double(i), lo = cols[i].lo, hi = cols[i].hi, m = mid(i);
        if (i + 1 == cols.size()) {
            points.push_back({x, hi});
            points.push_back({x, lo});
        } else if (hi - lo < 1.0) {
            points.push_back({x, m});
        } else {
            const double next = mid(i + 1);
            const double d = (lo < next && next < hi) ? 0.5 : 1.0;
            if (next < m) {
                points.push_back({x, hi});
                points.push_back({x + d, lo});
            } else if (m < next) {
                points.push_back({x, lo});
                points.push_back({x + d, hi});
            } else {
                points.push_back({x, lo});
                points.push_back({x, hi});
            }
        }
    }
    if (cols.empty()) return {};
    return {Svg::moveTo({0.0, mid(0)}), Svg::lineTo(std::move(points))};
}

std::vector<Svg::PathItem> band(const std::vector<double> &minima, const std::vector<double> &maxima,
                                const std::vector<double> &rms, double k, double c) {
    std::vector<Svg::PathItem> items;
    std::vector<Svg::Point> run;
    const auto flush = [&] {
        if (run.empty()) return;
        items.push_back(Svg::moveTo(run.front()));
        items.push_back(Svg::lineTo(std::vector<Svg::Point>(run.begin() + 1, run.end())));
        run.clear();
    };
    for (size_t i = 0; i < rms.size(); ++i) {
        double lo = minima.at(i), hi = maxima.at(i);
        if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0.0;
        const double r = rms[i];
        const Extent e = mapped(std::min(hi, std::max(lo, -r)), std::min(hi, std::max(lo, r)), k, c);
        if (!(e.hi - e.lo >= 1e-6)) {
            flush();
            continue;
        }
        const double x = double(i);
        const bool down = run.size() % 4 != 0;  // alternate direction column by column
        run.push_back({x, down ? e.hi : e.lo});
        run.push_back({x, down ? e.lo : e.hi});
    }
    flush();
    return items;
}

}  // namespace waveform

LevelChooser levelChooser(std::shared_ptr<const summary::SummaryTower> tower) {
    if (!tower) throw foundation::Fail("no summary tower");
    return [tower = std::move(tower)](int64_t requestedSpan) {
        const auto &level = tower->levelForSpan(requestedSpan);
        return WaveformLevel{level.span, level.source};
    };
}

namespace {

struct Summaries {
    int64_t firstColumn = 0;              // index of the first column returned
    std::vector<std::vector<double>> rows;  // per channel, one value a column
    bool complete = true;
};

enum class Combine { Minimum, Maximum, Rms };

// Reads the level for `fpu` frames a unit and combines each column's q
// summaries.
Summaries readColumns(const LevelChooser &choose, Combine how, int64_t fpu, int64_t firstFrame, int64_t frameCount,
                      const RenderMode &mode, waveform::Columns &geometry) {
    const WaveformLevel level = choose(fpu);
    geometry = waveform::columns(fpu, level.span, firstFrame, frameCount);
    const int64_t q = geometry.perColumn;
    const auto r = streams::read(level.source, Checked::mul(geometry.first, q), mode, Checked::mul(geometry.count, q));
    Summaries s;
    s.complete = r.complete;
    s.firstColumn = Checked::floorDiv(r.start, q);
    if (r.count < 1) return s;
    const auto rows = foundation::RealMatrix::disassembleVectors(r.data, foundation::StorageOrder::RowMajor);
    for (const auto &row : rows) {
        const std::vector<double> &v = *row;
        const int64_t n = std::min<int64_t>(r.count, int64_t(v.size()));
        std::vector<double> out;
        out.reserve(size_t((n + q - 1) / q));
        for (int64_t at = 0; at < n; at += q) {
            const int64_t end = std::min(n, at + q);
            double acc = how == Combine::Rms ? 0.0 : v[size_t(at)];
            for (int64_t j = at; j < end; ++j) {
                const double x = v[size_t(j)];
                if (how == Combine::Minimum) acc = std::min(acc, x);
                else if (how == Combine::Maximum) acc = std::max(acc, x);
                else acc += x * x;
            }
            out.push_back(how == Combine::Rms ? std::sqrt(acc / double(end - at)) : acc);
        }
        s.rows.push_back(std::move(out));
    }
    return s;
}


std::vector<Svg::Attribute> attributes(double s, const Svg::Attribute &stroke, double x0, double bandBottom, double k,
                                       double c) {
    return {Svg::StrokeWidth{1.0 / s}, Svg::fillNone(), stroke, Svg::StrokeLinejoinBevel{},
            Svg::Transform{{Svg::Translate{x0, bandBottom}, Svg::Scale{s, s}, Svg::Translate{0.0, k - c}}}};
}

}  // namespace

WaveformDrawing renderSummarisingWaveform(const WaveformTowers &towers, const WaveformPane &pane,
                                          const streams::ClockFn &clock) {
    const int64_t fpu = pane.timePerUnit.toFrames(pane.rate, Rounding::Nearest);
    const int64_t firstFrame = pane.start.toFrames(pane.rate, Rounding::Floor);
    const RealTime shown = RealTime::fromTicks(
        Checked::mul(foundation::Real::toInt64(pane.width, Rounding::Nearest), pane.timePerUnit.ticks()));
    const int64_t frameCount = shown.toFrames(pane.rate, Rounding::Ceiling);
    if (fpu <= 0)
        Log::warning(LogCategory::Waveform,
                     "SummarisingWaveformRenderer: We are being asked to render at a scale of <1 frame per unit - "
                     "should not be using a summarising renderer for this");
    RenderMode mode = pane.mode;
    if (mode.kind() == RenderMode::Kind::WithBudget) mode = RenderMode::withDeadline(clock() + mode.nanos());

    waveform::Columns geometry;
    const Summaries mins = readColumns(towers.minimum, Combine::Minimum, fpu, firstFrame, frameCount, mode, geometry);
    const Summaries maxs = readColumns(towers.maximum, Combine::Maximum, fpu, firstFrame, frameCount, mode, geometry);
    const Summaries rms = readColumns(towers.rms, Combine::Rms, fpu, firstFrame, frameCount, mode, geometry);

    WaveformDrawing out;
    out.document.size = {pane.width, pane.height};
    out.complete = mins.complete && maxs.complete && rms.complete;
    if (mins.rows.empty() || maxs.rows.empty() || rms.rows.empty()) {
        Log::warning(LogCategory::Waveform, "SummarisingWaveformRenderer: summary count is zero; this is unusual");
        return out;
    }
    const double s = fpu == 0 ? 1.0 : double(geometry.framesPerColumn) / double(fpu);
    const double fpuReal = pane.timePerUnit.toSeconds() * pane.rate;
    const double v = waveform::greyLevel(fpuReal, s);
    const Svg::Attribute black = Svg::Stroke{Svg::Rgb{0.0, 0.0, 0.0}}, grey = Svg::Stroke{Svg::Rgb{v, v, v}};
    const int64_t offset = Checked::sub(Checked::mul(mins.firstColumn, geometry.framesPerColumn), firstFrame);
    const double x0 = RealTime::fromFrames(pane.rate, offset).toSeconds() / pane.timePerUnit.toSeconds();

    const size_t nch = mins.rows.size();
    const double w = pane.height / double(nch), c = w / 2.0, k = c / s;
    for (size_t t = 0; t < nch; ++t) {
        const std::vector<double> &lo = mins.rows[t], &hi = maxs.rows.at(t), &r = rms.rows.at(t);
        const size_t n = std::min({lo.size(), hi.size(), r.size()});
        std::vector<waveform::Extent> extents;
        extents.reserve(n);
        for (size_t i = 0; i < n; ++i) extents.push_back(waveform::mapped(lo[i], hi[i], k, c));
        const double bandBottom = double(nch - 1 - t) * w;
        std::vector<Svg::PathItem> line = waveform::outline(extents);
        if (!line.empty()) line = PathCompaction::compact(1e-8, line);
        std::vector<Svg::PathItem> rmsBand = waveform::band(std::vector<double>(lo.begin(), lo.begin() + ptrdiff_t(n)),
                                                            std::vector<double>(hi.begin(), hi.begin() + ptrdiff_t(n)),
                                                            std::vector<double>(r.begin(), r.begin() + ptrdiff_t(n)), k, c);
        if (!rmsBand.empty()) rmsBand = PathCompaction::compact(1e-8, rmsBand);
        out.document.elements.push_back({attributes(s, black, x0, bandBottom, k, c), Svg::Path{std::move(line)}});
        out.document.elements.push_back({attributes(s, grey, x0, bandBottom, k, c), Svg::Path{std::move(rmsBand)}});
    }
    return out;
}

}  // namespace render
