/*
 * Draws a recording's waveform pane from three summary towers. renderSummarisingWaveform turns the
 * pane into frames, asks each tower for a level, and lays columns of q level summaries each over
 * the visible frames with waveform::columns. readTogether reads those columns from the minimum,
 * maximum and RMS towers in interleaved pieces, and appendCombined folds each column's q summaries
 * into one value per channel. For each channel, mapped turns values into column coordinates,
 * outline and band build the black outline and the grey RMS band, and attributes scales both into
 * the channel's strip of the pane.
 */
#include "render/Waveform.h"

#include <algorithm>
#include <array>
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


// Whole rounds half-to-even to an integer; otherwise the value is rounded to hundredths, e.g.
// 3.14159 becomes 314.159, rounds to 314, and times 0.01 gives 3.14.
double rounded(double v, bool whole) {
    return whole ? foundation::Real::roundHalfEven(v) : foundation::Real::roundHalfEven(v * 100.0) * 0.01;
}

}  // namespace

// q (perColumn) is the integer number of level summaries in a column, e.g. framesPerUnit 1000 over
// span 256 gives q 3 and 768 frames a column. first is the column holding firstFrame, rounded down
// even for negative frames, and count rounds up so a partial last column is included: firstFrame
// 1000 and frameCount 2000 give first 1 (starting at frame 768), covered 3000 - 768 = 2232, and
// count ceil(2232 / 768) = 3, covering frames 768 to 3071.
Columns columns(int64_t framesPerUnit, int64_t span, int64_t firstFrame, int64_t frameCount) {
    Columns c;
    c.framesPerUnit = framesPerUnit;
    c.span = span;
    c.perColumn = Checked::div(framesPerUnit, span);
    c.framesPerColumn = c.perColumn == 1 ? span : Checked::mul(span, c.perColumn);
    c.first = Checked::floorDiv(firstFrame, c.framesPerColumn);
    const int64_t covered = Checked::sub(Checked::add(firstFrame, frameCount), Checked::mul(c.first, c.framesPerColumn));
    // Ceiling division, done as the negated floor of the negated value.
    c.count = -Checked::floorDiv(-covered, c.framesPerColumn);
    return c;
}

// 1 / (framesPerUnit / columnWidth) is columnWidth / framesPerUnit, so the grey sits just under
// 0.9 for narrow columns, e.g. 1000 and 0.768 give 0.9 - 0.000768; a ratio of 0.9 or more clamps
// to 0, black.
double greyLevel(double framesPerUnit, double columnWidth) {
    const double v = 0.9 - 1.0 / (framesPerUnit / columnWidth);
    return v < 0.0 ? 0.0 : v;
}

Extent mapped(double minimum, double maximum, double k, double c) {
    // A NaN or infinite extreme collapses the column to u = 0, which maps to c, the band's centre
    // line.
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) minimum = maximum = 0.0;
    const double lo = minimum * k + c, hi = maximum * k + c;
    // Whole-number rounding only when k is over 128 and the column spans at least 8, e.g. k
    // 162.76, c 125 and extremes -0.5 and 0.5 give lo 43.62 and hi 206.38, rounded to 44 and 206;
    // a column spanning under 8 keeps hundredths.
    const bool whole = k > 128.0 && hi - lo >= 8.0;
    return {rounded(lo, whole), rounded(hi, whole)};
}

// Builds one polyline with x at each column index; each column gives one or two points, chosen by
// where the next column's midpoint lies, so the line passes through the column's extremes in the
// order that leads on toward its neighbour.
std::vector<Svg::PathItem> outline(const std::vector<Extent> &cols) {
    std::vector<Svg::Point> points;
    const auto mid = [&](size_t i) { return (cols[i].lo + cols[i].hi) / 2.0; };
    for (size_t i = 0; i < cols.size(); ++i) {
        const double x = double(i), lo = cols[i].lo, hi = cols[i].hi, m = mid(i);
        // The last column has no neighbour, so it ends with a vertical stroke from hi down to lo.
        if (i + 1 == cols.size()) {
            points.push_back({x, hi});
            points.push_back({x, lo});
        } else if (hi - lo < 1.0) {
            points.push_back({x, m});
        } else {
            const double next = mid(i + 1);
            // When the next midpoint lies strictly inside this column, the slope to the far
            // extreme ends half way to the next x rather than at it, e.g. lo 0, hi 10 and next
            // midpoint 4 give d 0.5.
            const double d = (lo < next && next < hi) ? 0.5 : 1.0;
            // Heading down, start at hi and slope to lo; heading up, the reverse; equal midpoints
            // give a vertical stroke from lo to hi at x.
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
    // Checked after the loop but before mid(0), which would index past an empty vector.
    if (cols.empty()) return {};
    return {Svg::moveTo({0.0, mid(0)}), Svg::lineTo(std::move(points))};
}

// Clamps each column's -rms and +rms into its [minimum, maximum], maps them like the outline and
// chains runs of drawable columns into subpaths; minima and maxima are read with at(), so either
// one shorter than rms throws.
std::vector<Svg::PathItem> band(const std::vector<double> &minima, const std::vector<double> &maxima,
                                const std::vector<double> &rms, double k, double c) {
    std::vector<Svg::PathItem> items;
    std::vector<Svg::Point> run;
    // Ends the current run as one subpath: a moveTo its first point and a lineTo through the rest.
    const auto flush = [&] {
        if (run.empty()) return;
        items.push_back(Svg::moveTo(run.front()));
        items.push_back(Svg::lineTo(std::vector<Svg::Point>(run.begin() + 1, run.end())));
        run.clear();
    };
    for (size_t i = 0; i < rms.size(); ++i) {
        double lo = minima.at(i), hi = maxima.at(i);
        // Non-finite extremes collapse to 0, so the clamp below yields an empty band at c.
        if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0.0;
        const double r = rms[i];
        // E.g. lo -0.2, hi 0.9 and r 0.5 clamp to -0.2 and 0.5 before mapping.
        const Extent e = mapped(std::min(hi, std::max(lo, -r)), std::min(hi, std::max(lo, r)), k, c);
        // Written as a negated comparison so a NaN width also ends the run; any column this thin
        // splits the band into separate subpaths.
        if (!(e.hi - e.lo >= 1e-6)) {
            flush();
            continue;
        }
        const double x = double(i);
        // Each column adds two points, so the run size goes 0, 2, 4, 6 and the test gives false,
        // true, false, true: the first column of a run goes lo to hi, the next hi to lo, and so
        // on.
        const bool down = run.size() % 4 != 0;  // alternate direction column by column
        run.push_back({x, down ? e.hi : e.lo});
        run.push_back({x, down ? e.lo : e.hi});
    }
    flush();
    return items;
}

}  // namespace waveform

// A null tower throws before any chooser exists; the lambda holds its own share of the tower, and
// each call asks levelForSpan afresh.
LevelChooser levelChooser(std::shared_ptr<const summary::SummaryTower> tower) {
    if (!tower) throw foundation::Fail("no summary tower");
    return [tower = std::move(tower)](int64_t requestedSpan) {
        const auto &level = tower->levelForSpan(requestedSpan);
        return WaveformLevel{level.span, level.source};
    };
}

namespace {

// One tower's combined values as read so far: rows grow column by column through appendCombined,
// and complete turns false once any read reports it is not complete.
struct Summaries {
    int64_t firstColumn = 0;              // index of the first column returned
    std::vector<std::vector<double>> rows;  // per channel, one value a column
    bool complete = true;
};

enum class Combine { Minimum, Maximum, Rms };

// Each column's q summaries of a read (its data from the first summary of a
// column) combined into one value a channel, appended to the rows.
void appendCombined(Summaries &s, Combine how, int64_t q, const streams::ReadResult &r) {
    // Splits the read's row-major data into one vector per channel; rows widens to the most
    // channels seen and never narrows.
    const auto rows = foundation::RealMatrix::disassembleVectors(r.data, foundation::StorageOrder::RowMajor);
    s.rows.resize(std::max(s.rows.size(), rows.size()));
    for (size_t c = 0; c < rows.size(); ++c) {
        const std::vector<double> &v = *rows[c];
        // Uses no more summaries than the read reports, even if the channel vector holds more.
        const int64_t n = std::min<int64_t>(r.count, int64_t(v.size()));
        std::vector<double> &out = s.rows[c];
        out.reserve(out.size() + size_t((n + q - 1) / q));
        // Each group of q consecutive summaries makes one column; a short last group is combined
        // over its own length, e.g. q 3 and n 7 give groups of 3, 3 and 1, three values.
        for (int64_t at = 0; at < n; at += q) {
            const int64_t end = std::min(n, at + q);
            double acc = how == Combine::Rms ? 0.0 : v[size_t(at)];
            for (int64_t j = at; j < end; ++j) {
                const double x = v[size_t(j)];
                if (how == Combine::Minimum) acc = std::min(acc, x);
                else if (how == Combine::Maximum) acc = std::max(acc, x);
                else acc += x * x;
            }
            // RMS combines as the square root of the mean of the squared RMS values, which is the
            // RMS over the joined spans when each summary covers the same number of frames;
            // minimum and maximum start from the group's first value.
            out.push_back(how == Combine::Rms ? std::sqrt(acc / double(end - at)) : acc);
        }
    }
}

// The drawing's columns are read in at most maxPieces pieces. A tower's
// level reads its base in blocks of about a thousandth of the file, so a
// piece of a drawing of the whole file spans a few blocks, fewer than the
// shared base keeps.
constexpr int64_t maxPieces = 256;

// One tower's part of the drawing: its level, how its columns combine, what
// has been read so far, and whether its reads still join up.
struct TowerRead {
    WaveformLevel level;
    Combine how;
    Summaries summaries;
    bool open = true;
};

// Reads columns [from, from + count) of the drawing from the tower's level
// and appends them; a read that is not final ends the tower's reads.
void readPiece(TowerRead &t, int64_t q, int64_t from, int64_t count, const RenderMode &mode, bool first) {
    // Asks for q summaries a column starting at column from; the source may start elsewhere or
    // return fewer.
    const auto r = streams::read(t.level.source, Checked::mul(from, q), mode, Checked::mul(count, q));
    // Only the first piece sets firstColumn, from where the read actually began, rounded down to a
    // whole column.
    if (first) t.summaries.firstColumn = Checked::floorDiv(r.start, q);
    if (r.count > 0) appendCombined(t.summaries, t.how, q, r);
    if (!r.complete) t.summaries.complete = false;
    // An incomplete or short read closes the tower, so later pieces cannot leave a gap in its
    // appended rows; the three towers' rows can therefore end at different lengths.
    if (!r.complete || r.count < Checked::mul(count, q)) t.open = false;
}

// The drawing's columns read from the three towers a piece at a time, the
// towers in turn, so that they summarise each block of audio one after
// another while their shared base still holds it, rather than one tower
// reading far ahead of the others. Once the mode's time is over the rest is
// only served from what the towers have stored.
void readTogether(std::array<TowerRead, 3> &towers, const waveform::Columns &g, const RenderMode &mode,
                  const foundation::ClockFn &clock) {
    const int64_t end = Checked::add(g.first, g.count);
    // Columns before column 0 are not read piece by piece; reading starts at column 0 or first,
    // whichever is later.
    const int64_t from = std::max<int64_t>(g.first, 0);
    // A piece is the column count divided by maxPieces, rounded down, and at least one column:
    // 1000 columns give pieces of 3, 100 columns pieces of 1.
    const int64_t piece = std::max<int64_t>(1, (end - from) / maxPieces);
    const streams::Deadline deadline = streams::deadlineOf(mode, clock);
    // With nothing from column 0 on, each tower makes one read of the whole requested range, still
    // marked first, so firstColumn and completeness are set all the same.
    if (from >= end) {
        for (TowerRead &t : towers) readPiece(t, g.perColumn, g.first, g.count, mode, true);
        return;
    }
    for (int64_t at = from; at < end; at = Checked::add(at, piece)) {
        const int64_t count = std::min(piece, end - at);
        // The first piece always reads with the requested mode; later pieces keep it only while
        // the deadline has not passed, then read non-blocking.
        const RenderMode now =
            at == from || streams::timeRemains(deadline, clock) ? mode : RenderMode::nonBlocking();
        // Every open tower reads the same piece before any tower moves on to the next.
        for (TowerRead &t : towers)
            if (t.open) readPiece(t, g.perColumn, at, count, now, at == from);
    }
}

// The inner translate shifts by k - c, so a mapped value u * k + c becomes k(u + 1); the scale
// multiplies by s and the outer translate places the result at x0 and bandBottom. With k = c / s,
// u from -1 to 1 lands between bandBottom and bandBottom + 2c, the whole band. Stroke width 1 / s
// is one pane unit after scaling.
std::vector<Svg::Attribute> attributes(double s, const Svg::Attribute &stroke, double x0, double bandBottom, double k,
                                       double c) {
    return {Svg::StrokeWidth{1.0 / s}, Svg::fillNone(), stroke, Svg::StrokeLinejoinBevel{},
            Svg::Transform{{Svg::Translate{x0, bandBottom}, Svg::Scale{s, s}, Svg::Translate{0.0, k - c}}}};
}

}  // namespace

WaveformDrawing renderSummarisingWaveform(const WaveformTowers &towers, const WaveformPane &pane,
                                          const foundation::ClockFn &clock) {
    // Frames per unit, first frame and visible frame count are rounded so the frames cover the
    // whole width: the first frame down, the count up.
    const int64_t fpu = pane.timePerUnit.toFrames(pane.rate, Rounding::Nearest);
    const int64_t firstFrame = pane.start.toFrames(pane.rate, Rounding::Floor);
    const RealTime shown = RealTime::fromTicks(
        Checked::mul(foundation::Real::toInt64(pane.width, Rounding::Nearest), pane.timePerUnit.ticks()));
    const int64_t frameCount = shown.toFrames(pane.rate, Rounding::Ceiling);
    // A scale under one frame per unit only logs a warning; drawing goes on.
    if (fpu <= 0)
        Log::warning(LogCategory::Waveform,
                     "SummarisingWaveformRenderer: We are being asked to render at a scale of <1 frame per unit - "
                     "should not be using a summarising renderer for this");
    RenderMode mode = pane.mode;
    // A budget becomes one deadline from now, so all pieces of all towers share it rather than
    // each read getting the budget afresh.
    if (mode.kind() == RenderMode::Kind::WithBudget) mode = RenderMode::withDeadline(clock() + mode.nanos());

    // Each tower is asked for a level with fpu as the requested span; the column geometry below
    // takes the minimum tower's span and is used for all three.
    std::array<TowerRead, 3> reads{TowerRead{towers.minimum(fpu), Combine::Minimum, {}},
                                   TowerRead{towers.maximum(fpu), Combine::Maximum, {}},
                                   TowerRead{towers.rms(fpu), Combine::Rms, {}}};
    const waveform::Columns geometry = waveform::columns(fpu, reads[0].level.span, firstFrame, frameCount);
    readTogether(reads, geometry, mode, clock);
    const Summaries &mins = reads[0].summaries, &maxs = reads[1].summaries, &rms = reads[2].summaries;

    WaveformDrawing out;
    out.document.size = {pane.width, pane.height};
    out.complete = mins.complete && maxs.complete && rms.complete;
    // Any tower with nothing read leaves an empty document of the pane's size.
    if (mins.rows.empty() || maxs.rows.empty() || rms.rows.empty()) {
        Log::warning(LogCategory::Waveform, "SummarisingWaveformRenderer: summary count is zero; this is unusual");
        return out;
    }
    // s is a column's width in pane units, e.g. 768 frames a column at 1000 frames per unit gives
    // 0.768.
    const double s = fpu == 0 ? 1.0 : double(geometry.framesPerColumn) / double(fpu);
    // The grey level uses frames per unit computed from time and rate without rounding, not fpu.
    const double fpuReal = pane.timePerUnit.toSeconds() * pane.rate;
    const double v = waveform::greyLevel(fpuReal, s);
    const Svg::Attribute black = Svg::Stroke{Svg::Rgb{0.0, 0.0, 0.0}}, grey = Svg::Stroke{Svg::Rgb{v, v, v}};
    // Frames from the start of the first column read to the first visible frame, turned into pane
    // units for x0: first column 1 of 768 frames and firstFrame 1000 give -232 frames, -0.232
    // units at 1000 frames per unit.
    const int64_t offset = Checked::sub(Checked::mul(mins.firstColumn, geometry.framesPerColumn), firstFrame);
    const double x0 = RealTime::fromFrames(pane.rate, offset).toSeconds() / pane.timePerUnit.toSeconds();

    const size_t nch = mins.rows.size();
    // Each channel gets a band w tall whose centre is c above its bottom, and k makes amplitude 1
    // reach the band's edge after scaling by s: height 500, two channels and s 0.768 give w 250, c
    // 125 and k about 162.76.
    const double w = pane.height / double(nch), c = w / 2.0, k = c / s;
    for (size_t t = 0; t < nch; ++t) {
        const std::vector<double> &lo = mins.rows[t], &hi = maxs.rows.at(t), &r = rms.rows.at(t);
        // The towers may have stopped at different columns, so only columns all three have are
        // drawn.
        const size_t n = std::min({lo.size(), hi.size(), r.size()});
        std::vector<waveform::Extent> extents;
        extents.reserve(n);
        for (size_t i = 0; i < n; ++i) extents.push_back(waveform::mapped(lo[i], hi[i], k, c));
        // Channel 0 gets the highest band bottom, (nch - 1) * w, and the last channel sits at 0.
        const double bandBottom = double(nch - 1 - t) * w;
        std::vector<Svg::PathItem> line = waveform::outline(extents);
        if (!line.empty()) line = PathCompaction::compact(1e-8, line);
        std::vector<Svg::PathItem> rmsBand = waveform::band(std::vector<double>(lo.begin(), lo.begin() + ptrdiff_t(n)),
                                                            std::vector<double>(hi.begin(), hi.begin() + ptrdiff_t(n)),
                                                            std::vector<double>(r.begin(), r.begin() + ptrdiff_t(n)), k, c);
        if (!rmsBand.empty()) rmsBand = PathCompaction::compact(1e-8, rmsBand);
        // The outline is pushed before the RMS band, so the grey band lies over the black outline.
        out.document.elements.push_back({attributes(s, black, x0, bandBottom, k, c), Svg::Path{std::move(line)}});
        out.document.elements.push_back({attributes(s, grey, x0, bandBottom, k, c), Svg::Path{std::move(rmsBand)}});
    }
    return out;
}

}  // namespace render
