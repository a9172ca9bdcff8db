// A tone of twelve equal harmonics of 220 Hz, 3 s long with 1 s of silence
// around it, as the mono 24 kHz source of the pitch-track and vectrogram
// tests, and a pane over the whole of it.
#pragma once

#include "panes/RegionRendering.h"
#include "tests/spectral/sources.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace panetest {

constexpr double toneRate = 24000.0;

inline std::vector<double> harmonicTone() {
    const double R = toneRate;
    std::vector<double> s(size_t(5 * R), 0.0);
    for (size_t n = size_t(R); n < size_t(4 * R); ++n)
        for (int h = 1; h <= 12; ++h) s[n] += 0.05 * std::sin(2.0 * std::numbers::pi * 220.0 * h * double(n) / R);
    return s;
}

inline const streams::RandomAccess &toneSource() {
    static const streams::RandomAccess source = spectral_test::monoSource(harmonicTone(), toneRate);
    return source;
}

// The whole 5 s over 800 x 500.
inline panes::PaneValues wholePane() {
    panes::PaneValues v;
    v.width = 800, v.height = 500;
    v.position = panes::Position{foundation::RealTime::fromSeconds(2.5), foundation::RealTime::fromSeconds(5.0 / 800)};
    v.mode = streams::RenderMode::nonBlocking();
    return v;
}

}  // namespace panetest
