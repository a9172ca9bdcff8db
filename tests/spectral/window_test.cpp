/*
 * Checks window values against closed forms: Hann and Blackman-Harris in periodic and symmetric
 * form, and a Gaussian whose width is fixed in samples. Time derivatives are checked against
 * finite differences, either analytic or differenced from scaled windows. Failures, tabulation
 * counts and the names that nested kinds produce are checked too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"
#include "spectral/Window.h"

namespace spectral {
namespace {

// The sizes must match before any value is compared.
void expectValues(const std::vector<double> &got, const std::vector<double> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << "index " << i;
}

TEST(Window, PeriodicAndSymmetricHann) {
    // Periodic Hann divides by N: 0.5 − 0.5 cos(2πn/4) gives 0, 0.5, 1, 0.5. Symmetric divides by
    // N − 1, so n = 1 gives 0.5 − 0.5 cos(2π/3) = 0.75.
    expectValues(Window::periodic(4, Window::hann()), {0.0, 0.5, 1.0, 0.5});
    expectValues(Window::symmetric(4, Window::hann()), {0.0, 0.75, 0.75, 0.0});
    std::vector<double> w = Window::periodic(1024, Window::hann());
    ASSERT_EQ(w.size(), 1024u);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[512], 1.0);
}

TEST(Window, ShortCosineSumsAreOnesAndTheirDerivativesZeros) {
    for (const Window &kind : {Window::hann(), Window::blackmanHarris()}) {
        for (int64_t n : {1, 2}) {
            // For n = 2 the symmetric formula would land both points on the zero ends. The
            // expected values are ones with flat derivatives, so lengths 1 and 2 count as all-peak
            // windows.
            expectValues(Window::symmetric(n, kind), std::vector<double>(size_t(n), 1.0));
            expectValues(Window::symmetric(n, Window::timeDerivative(kind)), std::vector<double>(size_t(n), 0.0));
        }
    }
}

TEST(Window, BlackmanHarrisCoefficients) {
    std::vector<double> w = Window::symmetric(5, Window::blackmanHarris());
    // At n = 0 every cosine is 1. At the centre they are −1, 1 and −1, so the terms add up to
    // 0.35875 + 0.48829 + 0.14128 + 0.01168 = 1.
    EXPECT_NEAR(w[0], 0.35875 - 0.48829 + 0.14128 - 0.01168, 1e-15);
    EXPECT_NEAR(w[2], 1.0, 1e-15);
}

TEST(Window, GaussianWidthDoesNotDependOnLength) {
    const double p = Window::unitEnergyGaussianAmplitude();
    // The width is 128 samples at any length. p is chosen so that the sum of squares, about p² ·
    // 128 · √π, is 1.
    EXPECT_DOUBLE_EQ(p, std::sqrt(1.0 / (128.0 * std::sqrt(M_PI))));
    for (int64_t n : {2048, 4096}) {
        WindowShape s = Window::forKind(n, Window::gaussian(p));
        EXPECT_EQ(s.value(n / 2), p);
        EXPECT_NEAR(s.value(n / 2 + 128), p * std::exp(-0.5), 1e-16);
        EXPECT_NEAR(s.value(n / 2 - 128), p * std::exp(-0.5), 1e-16);
    }
    // The window's square sums to about 1.
    double energy = 0.0;
    for (double x : Window::symmetric(2048, Window::gaussian(p))) energy += x * x;
    EXPECT_NEAR(energy, 1.0, 1e-9);
}

TEST(Window, AnalyticDerivativesMatchDifferences) {
    for (const Window &kind : {Window::hann(), Window::blackmanHarris(), Window::gaussian(0.5)}) {
        WindowShape w = Window::forKind(2048, kind);
        WindowShape d = Window::forKind(2048, Window::timeDerivative(kind));
        for (int64_t k : {100, 700, 1024, 1500}) {
            // A central difference approximates the derivative per sample, hence the loose 1e-6
            // tolerance.
            double central = (w.value(k + 1) - w.value(k - 1)) / 2.0;
            EXPECT_NEAR(d.value(k), central, 1e-6) << Window::name(kind) << " at " << k;
        }
    }
}

TEST(Window, DifferencedShapeOfAScaledWindow) {
    Window scaled = Window::scaled(2.0, Window::hann());
    WindowShape d = Window::forKind(8, Window::timeDerivative(scaled));
    // The derivative of a scaled window is made by differencing the window's own values.
    ASSERT_EQ(d.variant, WindowShape::Variant::Differenced);
    WindowShape w = Window::forKind(8, scaled);
    EXPECT_EQ(d.value(0), 0.0);  // the window's own first value
    EXPECT_EQ(d.value(3), (w.value(4) - w.value(2)) / 2.0);
    // The last index has no right neighbour, so a backward difference is used there.
    EXPECT_EQ(d.value(7), w.value(7) - w.value(6));
}

TEST(Window, SecondDerivativeFails) {
    // A second derivative is refused when its shape is made, with the generic message.
    Window dd = Window::timeDerivative(Window::timeDerivative(Window::hann()));
    try {
        Window::forKind(16, dd);
        FAIL() << "no failure";
    } catch (const foundation::Fail &f) {
        EXPECT_EQ(f.message(), "internal error");
    }
    EXPECT_THROW(Window::make(16, Window::timeDerivative(Window::hann()), false), foundation::Fail);
}

TEST(Window, TabulationCounts) {
    // A negative count is a size failure; zero is allowed and yields an empty table.
    EXPECT_THROW(Window::tabulate(Window::forKind(4, Window::hann()), -1), foundation::SizeFailure);
    EXPECT_TRUE(Window::tabulate(Window::forKind(4, Window::hann()), 0).empty());
}

TEST(Window, Names) {
    EXPECT_EQ(Window::name(Window::hann()), "Hann");
    EXPECT_EQ(Window::name(Window::blackmanHarris()), "Blackman-Harris");
    // Names nest from the inside out: d/dt goes before the inner name and the scaling bracket
    // after it.
    EXPECT_EQ(Window::name(Window::scaled(2.0, Window::timeDerivative(Window::hann()))),
              "d/dt Hann [scaled by factor 2]");
    EXPECT_EQ(Window::name(Window::gaussian(0.25)), "Gaussian (p = 0.25)");
    EXPECT_EQ(Window::periodicName(Window::hann()), "Hann [periodic]");
    EXPECT_EQ(Window::rampedName(Window::symmetricName(Window::hann()), 128.0),
              "Ramped Hann [symmetric] with time unit 128");
}

TEST(Window, Ramped) {
    std::vector<double> w{1.0, 2.0, 3.0, 4.0};
    // Each value equals w[i] · (i − 2) / 2, for example 1 · (0 − 2) / 2 = −1 and 4 · (3 − 2) / 2 =
    // 2.
    expectValues(Window::ramped(w, 4.0, 2.0), {-1.0, -1.0, 0.0, 2.0});
}

}  // namespace
}  // namespace spectral
