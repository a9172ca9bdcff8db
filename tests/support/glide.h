// A test signal with detail in every column of every view: a gliding tone
// with six harmonics on the left, two steady tones one of which beats on the
// right, interleaved stereo at `rate`.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

namespace testsupport {

inline std::vector<float> glideFrames(double seconds, int rate) {
    const int frames = int(seconds * rate);
    std::vector<float> s(2 * size_t(frames));
    double phase = 0.0;
    for (int n = 0; n < frames; ++n) {
        const double t = double(n) / rate;
        phase += 2.0 * std::numbers::pi * (180.0 + 60.0 * t) / rate;
        double left = 0.0;
        for (int h = 1; h <= 6; ++h) left += 0.08 / h * std::sin(h * phase);
        const double right = 0.1 * std::sin(2.0 * std::numbers::pi * 330.0 * t) *
                                 (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) +
                             0.1 * std::sin(2.0 * std::numbers::pi * 440.5 * t);
        s[2 * size_t(n)] = float(left);
        s[2 * size_t(n) + 1] = float(right);
    }
    return s;
}

}  // namespace testsupport
