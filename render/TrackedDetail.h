// The tracked-detail pane: the spectrum of the frame under the tracked
// location, drawn in the pane's right quarter over the analysis's frequency
// range, its strongest peaks labelled with frequency, note and level, and a
// crosshair at the tracked location with a readout of its frequency, note,
// time and frame.
//
// Vertical positions follow the pane convention: the drawing sits in one
// group flipped by translate(0, H) scale(1, -1), and a value v lies at
// H - (v - lo) H / (hi - lo) (logarithms of all three on a logarithmic axis).
//
//   auto a = TrackedDetail::analyse(frame, 24000.0, fft, {55.0, 1760.0, true});
//   Svg::Document d = TrackedDetail::draw(a, pane);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/RealTime.h"
#include "render/Svg.h"
#include "spectral/FFT.h"

namespace render::TrackedDetail {

using foundation::RealTime;

// The frequency axis: its bounds in hertz and whether it is logarithmic.
struct Axis {
    double lowest = 0.0, highest = 0.0;
    bool logarithmic = false;
};

// A spectral peak: its corrected frequency and its magnitude.
struct Peak {
    double frequency = 0.0;
    double magnitude = 0.0;
    friend bool operator==(const Peak &, const Peak &) = default;
};

// The spectrum of one frame: the level of every bin in dB (20 log10 of the
// magnitude, not below -120), the width of a bin in hertz, and the local
// peaks within the axis range of at least 1e-8, strongest first.
struct Spectrum {
    std::vector<double> decibels;
    double binHz = 0.0;
    std::vector<Peak> peaks;
};

inline constexpr double floorDecibels = -120.0;
inline constexpr double peakFloor = 1e-8;
inline constexpr size_t labelledPeaks = 8;

// The frame's spectrum through the display transform (frame.size() must be
// the FFT's size) under the Hann kernels: magnitudes |H|, and each peak's
// frequency corrected by the imaginary part of D / H.
Spectrum analyse(const std::vector<double> &frame, double rate, const spectral::FFTHandle &fft, const Axis &axis);

// What the pane needs besides the spectrum.
struct Pane {
    double width = 0.0, height = 0.0;
    int64_t dpi = 96;
    std::vector<std::string> fontFamily;
    std::optional<double> tuning;
    Axis axis;
    // The tracked location: its time and its height as a fraction of the
    // pane's; the pane's start and time per unit; the source's rate.
    RealTime trackedTime, start, timePerUnit;
    double trackedY = 0.0;
    double rate = 0.0;
};

// The position of a value along the axis (a value at or below 0 on a
// logarithmic axis takes the axis's lower end).
double positionOf(double value, const Axis &axis, double height);

// The peak nearest to `target` among `peaks` (strongest first): within the
// first 60 (logarithmic) or 120, above 0 Hz, at least 1e-8, and within a
// radius of H x 0.1 x its magnitude relative to the strongest (at least 2);
// the earlier of two equally near. None when no peak qualifies.
std::optional<size_t> nearestPeak(const std::vector<Peak> &peaks, double target, const Axis &axis, double height);

// The peaks that get labels, in drawing order: the strongest (up to 8) with
// the one nearest to the tracked location last.
std::vector<Peak> labelOrder(const std::vector<Peak> &peaks, std::optional<size_t> nearest);

// The three lines of a peak's label: frequency, note (empty when the
// frequency names none), level in dB (20 log10 of the magnitude, below the
// spectrum's -120 dB floor too: "-143.5 dB").
std::vector<std::string> labelLines(const Peak &p, std::optional<double> tuning);

// The four lines of the readout at the tracked location: frequency, note,
// time in seconds, frame.
std::vector<std::string> readoutLines(double frequency, std::optional<double> tuning, RealTime time, double rate);

// The frequency at a position along the axis.
double frequencyAt(double position, const Axis &axis, double height);

// The pane: the spectrum's path, the labels with their leader lines, the
// crosshair and the readout.
Svg::Document draw(const Spectrum &s, const Pane &pane);

}  // namespace render::TrackedDetail
