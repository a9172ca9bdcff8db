/*
 * Turns a window kind into an evaluable shape and samples it. forKind maps a Window to a
 * WindowShape for one length, value(k) computes a single point from the stored coefficients, and
 * tabulate samples points 0 to count - 1. Hann and Blackman-Harris become cosine sums, and a
 * Gaussian becomes an exponential around the middle index. A time derivative is analytic where the
 * inner kind allows and otherwise a finite difference of the inner shape. periodic and symmetric
 * differ only in the length handed to forKind.
 */
#include "spectral/Window.h"

#include <cmath>
#include <numbers>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/StringInterpolate.h"
#include "foundation/Vector.h"

namespace spectral {

namespace {

constexpr double pi = std::numbers::pi;
const double twoPi = 2.0 * pi;
const double fourPi = 4.0 * pi;
const double sixPi = 6.0 * pi;

struct CosineCoefficients {
    double a0, a1, a2, a3;
};

CosineCoefficients coefficientsOf(Window::Kind kind) {
    if (kind == Window::Kind::Hann) return {0.5, 0.5, 0.0, 0.0};
    // Every kind other than Hann gets this four-term set; only BlackmanHarris reaches here,
    // through make.
    return {0.35875, 0.48829, 0.14128, 0.01168};
}

WindowShape constant(bool zero) {
    WindowShape s;
    s.variant = zero ? WindowShape::Variant::ConstantZero : WindowShape::Variant::ConstantOne;
    return s;
}

WindowShape cosineSum(int64_t n, Window::Kind kind, bool derivative) {
    // With n of 2 or fewer, N = n - 1 would be 0 (a division by zero) or 1, so the shape is flat
    // instead: 1 for the window, 0 for its derivative.
    if (n <= 2) return constant(derivative);
    CosineCoefficients c = coefficientsOf(kind);
    WindowShape s;
    s.variant = derivative ? WindowShape::Variant::CosineSumDerivative : WindowShape::Variant::CosineSum;
    s.a0 = derivative ? 0.0 : c.a0;
    s.a1 = c.a1;
    s.a2 = c.a2;
    s.a3 = c.a3;
    // N = n - 1 puts the sum's ends at k = 0 and k = n - 1; e.g. Hann with n = 5 gives N = 4 and
    // value(2) = 0.5 - 0.5 cos(pi) = 1.
    s.N = static_cast<double>(n - 1);
    return s;
}

WindowShape gaussianShape(int64_t n, double p, bool derivative) {
    WindowShape s;
    s.variant = WindowShape::Variant::Gaussian;
    s.p = p;
    s.c = Window::gaussianWidth;
    // Integer division rounds the centre down, e.g. 512 for both n = 1024 and n = 1025; unlike
    // cosineSum there is no small-n case.
    s.m = static_cast<double>(n / 2);
    s.derivative = derivative;
    return s;
}

bool hasAnalyticDerivative(Window::Kind kind) {
    return kind == Window::Kind::Hann || kind == Window::Kind::BlackmanHarris || kind == Window::Kind::Gaussian;
}

}  // namespace

double WindowShape::value(int64_t k) const {
    const double x = static_cast<double>(k);
    switch (variant) {
    case Variant::ConstantOne:
        return 1.0;
    case Variant::ConstantZero:
        return 0.0;
    case Variant::CosineSum:
        return a0 - a1 * std::cos(twoPi * x / N) + a2 * std::cos(fourPi * x / N) - a3 * std::cos(sixPi * x / N);
    case Variant::CosineSumDerivative:
        // Term by term the k-derivative of the CosineSum formula with 2 pi / N factored out, hence
        // the factors 2 and 3 on the higher harmonics.
        return (twoPi / N) *
               (a1 * std::sin(twoPi * x / N) - 2.0 * a2 * std::sin(fourPi * x / N) + 3.0 * a3 * std::sin(sixPi * x / N));
    case Variant::Gaussian: {
        const double d = x - m;
        const double e = std::exp(-c * (d * d));
        return derivative ? p * (-2.0 * c * d) * e : p * e;
    }
    case Variant::Scaled:
        return factor * inner->value(k);
    case Variant::Differenced:
        // Central difference inside the window; index 0 returns the inner value itself, as if the
        // point before it were 0, and the last index or beyond takes a one-sided backward
        // difference.
        if (k >= 1 && k + 1 < length) return (inner->value(k + 1) - inner->value(k - 1)) / 2.0;
        if (k == 0) return inner->value(0);
        return inner->value(k) - inner->value(k - 1);
    }
    return 0.0;
}

Window Window::scaled(double factor, const Window &inner) {
    return Window{Kind::Scaled, factor, std::make_shared<const Window>(inner)};
}

Window Window::timeDerivative(const Window &inner) {
    return Window{Kind::TimeDerivative, 0.0, std::make_shared<const Window>(inner)};
}

double Window::unitEnergyGaussianAmplitude() { return std::sqrt(1.0 / (128.0 * std::sqrt(pi))); }

WindowShape Window::make(int64_t n, const Window &kind, bool derivative) {
    switch (kind.kind) {
    case Kind::Hann:
    case Kind::BlackmanHarris:
        return cosineSum(n, kind.kind, derivative);
    case Kind::Gaussian:
        return gaussianShape(n, kind.parameter, derivative);
    case Kind::Scaled: {
        WindowShape s;
        s.variant = WindowShape::Variant::Scaled;
        s.factor = kind.parameter;
        // The inner kind goes through forKind, so a scaled time derivative gets a derivative
        // shape.
        s.inner = std::make_shared<const WindowShape>(forKind(n, *kind.inner));
        return s;
    }
    case Kind::TimeDerivative:
        // Falls through to the throw: forKind resolves derivatives by calling make with the inner
        // kind and the derivative flag.
        break;
    }
    throw foundation::Fail("internal error");
}

WindowShape Window::forKind(int64_t n, const Window &kind) {
    if (kind.kind != Kind::TimeDerivative) return make(n, kind, false);
    const Window &inner = *kind.inner;
    // Other inner kinds are differenced numerically: a Scaled inner kind works, but a nested
    // TimeDerivative makes make throw.
    if (hasAnalyticDerivative(inner.kind)) return make(n, inner, true);
    WindowShape s;
    s.variant = WindowShape::Variant::Differenced;
    s.length = n;
    s.inner = std::make_shared<const WindowShape>(make(n, inner, false));
    return s;
}

std::vector<double> Window::tabulate(const WindowShape &shape, int64_t count) {
    return foundation::Vector::tabulate<double>(count, [&shape](int64_t k) { return shape.value(k); });
}

std::vector<double> Window::periodic(int64_t n, const Window &kind) {
    // e.g. periodic(4, hann) evaluates the 5-point shape (N = 4) at k = 0..3, giving 0, 0.5, 1,
    // 0.5.
    return tabulate(forKind(foundation::Checked::add(n, 1), kind), n);
}

// e.g. symmetric(4, hann) has N = 3 and gives 0, 0.75, 0.75, 0.
std::vector<double> Window::symmetric(int64_t n, const Window &kind) { return tabulate(forKind(n, kind), n); }

std::vector<double> Window::ramped(const std::vector<double> &window, double length, double timeUnit) {
    std::vector<double> out(window.size());
    const double half = length / 2.0;
    // Weights each point by its offset from length / 2 in time units; e.g. four points, length 4
    // and timeUnit 1 give factors -2, -1, 0, 1.
    for (size_t k = 0; k < window.size(); ++k) out[k] = window[k] * (static_cast<double>(k) - half) / timeUnit;
    return out;
}

std::string Window::rampedName(const std::string &windowName, double timeUnit) {
    return foundation::StringInterpolate::interpolate("Ramped %1 with time unit %2",
                                                      {windowName, foundation::Format::real(timeUnit)});
}

std::string Window::name(const Window &kind) {
    switch (kind.kind) {
    case Kind::Hann:
        return "Hann";
    case Kind::BlackmanHarris:
        return "Blackman-Harris";
    case Kind::Gaussian:
        return "Gaussian (p = " + foundation::Format::realText(kind.parameter) + ")";
    case Kind::Scaled:
        return name(*kind.inner) + " [scaled by factor " + foundation::Format::realText(kind.parameter) + "]";
    case Kind::TimeDerivative:
        return "d/dt " + name(*kind.inner);
    }
    return "";
}

}  // namespace spectral
