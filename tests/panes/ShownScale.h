// A pane's vertical scale and its strokes read as a front end reads them
// (tests/render/svg_reader.h: every SVG region as shown): the note at a
// shown height, from a straight line through the scale's marks, and the
// points of a stroked path.
#pragma once

#include "panes/PaneTypes.h"
#include "tests/render/svg_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace panetest {

inline double noteOfHz(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

// note = a + b y at a shown height y.
struct ScaleReading {
    double a = 0.0, b = 0.0;
    double noteAt(double y) const { return a + b * y; }
};

// The least-squares line through (height, note) marks.
inline ScaleReading fittedScale(const std::vector<std::pair<double, double>> &marks) {
    EXPECT_GE(marks.size(), 2u);
    double sy = 0.0, sn = 0.0, syy = 0.0, syn = 0.0;
    const double n = double(marks.size());
    for (const auto &[y, note] : marks) sy += y, sn += note, syy += y * y, syn += y * note;
    const double b = (n * syn - sy * sn) / (n * syy - sy * sy);
    return {(sn - b * sy) / n, b};
}

// A value scale gives its labels ("128 Hz") at their ticks; a keyboard its
// C markers (grey 0.3), half a semitone below each C from C0 up.
inline ScaleReading readScale(const rendertest::ShownPane &scale) {
    std::vector<std::pair<double, double>> marks;
    for (const rendertest::ShownText &label : scale.texts) {
        const size_t hz = label.text.find(" Hz");
        if (hz == std::string::npos || label.text.rfind("A = ", 0) == 0) continue;
        EXPECT_TRUE(label.upright) << label.text;
        // Its tick: the mark nearest to the label's baseline.
        std::optional<double> tick;
        for (const rendertest::ShownPath &p : scale.paths)
            for (const auto &sub : p.subpaths)
                if (!sub.empty() && std::abs(sub.front().y - label.at.y) <= label.fontSize &&
                    (!tick || std::abs(sub.front().y - label.at.y) < std::abs(*tick - label.at.y)))
                    tick = sub.front().y;
        EXPECT_TRUE(tick.has_value()) << label.text;
        if (tick) marks.push_back({*tick, noteOfHz(std::stod(label.text.substr(0, hz)))});
    }
    if (marks.empty()) {
        std::vector<double> cMarkers;
        for (const rendertest::ShownPath &p : scale.paths)
            if (p.style.at("stroke") == "rgb(76,76,76)") cMarkers.push_back(p.subpaths.at(0).at(0).y);
        std::sort(cMarkers.rbegin(), cMarkers.rend());  // lowest (largest y) first
        for (size_t i = 0; i < cMarkers.size(); ++i) marks.push_back({cMarkers[i], 11.5 + 12.0 * double(i)});
    }
    return fittedScale(marks);
}

// The points of a path's strokes, at least one a unit of width: compacted
// lines keep a pen position only where they turn.
inline std::vector<rendertest::ShownPoint> strokePoints(const rendertest::ShownPath &p) {
    std::vector<rendertest::ShownPoint> out;
    for (const auto &sub : p.subpaths) {
        out.push_back(sub.front());
        for (size_t i = 1; i < sub.size(); ++i) {
            const rendertest::ShownPoint a = sub[i - 1], b = sub[i];
            const int steps = std::max(1, int(std::ceil(std::abs(b.x - a.x))));
            for (int k = 1; k <= steps; ++k) {
                const double q = double(k) / double(steps);
                out.push_back({a.x + q * (b.x - a.x), a.y + q * (b.y - a.y)});
            }
        }
    }
    return out;
}

// The recording's time shown at x in the pane.
inline double secondsAt(const panes::PaneValues &v, double x) {
    return (v.start() + foundation::RealTime::fromSeconds(x * v.position.timePerUnit.toSeconds())).toSeconds();
}

}  // namespace panetest
