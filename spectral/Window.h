// Analysis windows: the kinds callers name, their evaluable shapes for one
// length, tabulation into real vectors, the time-weighted (ramped) form used
// for time reassignment, and the descriptive names that order the constant-Q
// kernel cache and appear in log texts.
//
//   std::vector<double> w = Window::periodic(1024, Window::hann());   // 1024 points
//   std::vector<double> s = Window::symmetric(2048, Window::gaussian(p));
//   std::string n = Window::periodicName(Window::hann());            // "Hann [periodic]"
//
// A periodic window of N points is the (N + 1)-point symmetric shape
// tabulated over its first N points; a symmetric one is the N-point shape.
// All arithmetic is in doubles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace spectral {

// The shape of a window kind for one length n (the points of the symmetric
// window), evaluable at any integer index.
struct WindowShape {
    enum class Variant { ConstantOne, ConstantZero, CosineSum, CosineSumDerivative, Gaussian, Scaled, Differenced };

    Variant variant = Variant::ConstantOne;
    // CosineSum: a0 - a1 cos(2 pi k/N) + a2 cos(4 pi k/N) - a3 cos(6 pi k/N);
    // CosineSumDerivative: its derivative in k (a0 unused).
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, N = 0.0;
    // Gaussian: p exp(-c (k - m)^2), or its derivative when `derivative`.
    double p = 0.0, c = 0.0, m = 0.0;
    bool derivative = false;
    // Scaled: factor times the inner shape. Differenced: the numerical
    // derivative of the inner shape over `length` points.
    double factor = 1.0;
    int64_t length = 0;
    std::shared_ptr<const WindowShape> inner;

    double value(int64_t k) const;
};

// A window kind as callers state it: Hann, Blackman-Harris, a Gaussian of
// amplitude p, a scaled kind, or the time derivative of a kind.
struct Window {
    enum class Kind { Hann, BlackmanHarris, Gaussian, Scaled, TimeDerivative };

    Kind kind = Kind::Hann;
    double parameter = 0.0;  // the Gaussian's amplitude p, or the Scaled factor
    std::shared_ptr<const Window> inner;

    static Window hann() { return Window{Kind::Hann, 0.0, nullptr}; }
    static Window blackmanHarris() { return Window{Kind::BlackmanHarris, 0.0, nullptr}; }
    static Window gaussian(double p) { return Window{Kind::Gaussian, p, nullptr}; }
    static Window scaled(double factor, const Window &inner);
    static Window timeDerivative(const Window &inner);

    // The Gaussian's width coefficient 2^-15 (sigma = 128 samples) and the
    // amplitude sqrt(1 / (128 sqrt(pi))) that makes its square integrate to 1.
    static constexpr double gaussianWidth = 3.0517578125e-05;
    static double unitEnergyGaussianAmplitude();

    // The shape of `kind` for length n, or of its time derivative. A
    // TimeDerivative kind fails with "internal error" here.
    static WindowShape make(int64_t n, const Window &kind, bool derivative);
    // The shape callers use: time derivatives of Hann, Blackman-Harris and
    // Gaussian kinds are analytic, of other kinds numerical; a derivative of a
    // derivative fails with "internal error".
    static WindowShape forKind(int64_t n, const Window &kind);
    // [value(0), ..., value(count - 1)]; a negative count raises SizeFailure.
    static std::vector<double> tabulate(const WindowShape &shape, int64_t count);

    // Periodic and symmetric windows of n points, and their names.
    static std::vector<double> periodic(int64_t n, const Window &kind);
    static std::vector<double> symmetric(int64_t n, const Window &kind);
    static std::string periodicName(const Window &kind) { return name(kind) + " [periodic]"; }
    static std::string symmetricName(const Window &kind) { return name(kind) + " [symmetric]"; }

    // r[k] = window[k] (k - L/2) / timeUnit over the window's indices, and its
    // name "Ramped <window name> with time unit <timeUnit>".
    static std::vector<double> ramped(const std::vector<double> &window, double length, double timeUnit);
    static std::string rampedName(const std::string &windowName, double timeUnit);

    // "Hann", "Blackman-Harris", "Gaussian (p = ...)", "<inner> [scaled by
    // factor <f>]", "d/dt <inner>".
    static std::string name(const Window &kind);
};

}  // namespace spectral
