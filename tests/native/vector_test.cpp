/*
 * Tests the vector kernels through their shared argument shape: the output pointer, then each
 * input pointer followed by its start offset, then a count. Outputs are usually one element longer
 * than the count and prefilled with untouched, so a write past the count shows as a changed
 * sentinel. Parameterized suites group kernels that share a signature. Separate tests cover scalar
 * arguments, in-place use, counts below one, interleaving and complex and polar forms.
 */
#include "native/ks_native.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Vec = std::vector<double>;
// This sentinel differs from every expected result, so any stray write is visible.
constexpr double untouched = -777.0;

// Element-wise kernels with two inputs: a is read from offset 1, b from
// offset 2, three values each.
struct BinaryCase {
    friend void PrintTo(const BinaryCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    void (*kernel)(double *, const double *, int, const double *, int, int);
    Vec expected;
};

class BinaryKernel : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryKernel, CombinesSlicesAtTheirOffsets) {
    const Vec a = {100, 1, 2, 3, 100};
    const Vec b = {100, 100, 4, 5, 8};
    Vec out(4, untouched);
    // This reads a[1..3] = 1,2,3 and b[2..4] = 4,5,8. For add, that gives 5,7,11.
    GetParam().kernel(out.data(), a.data(), 1, b.data(), 2, 3);
    Vec expected = GetParam().expected;
    expected.push_back(untouched);
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryKernel,
    ::testing::Values(BinaryCase{"add", v_add, {5, 7, 11}}, BinaryCase{"subtract", v_subtract, {-3, -3, -5}},
                      BinaryCase{"multiply", v_multiply, {4, 10, 24}},
                      BinaryCase{"divide", v_divide, {0.25, 0.4, 0.375}},
                      BinaryCase{"mix", v_mix_2, {2.5, 3.5, 5.5}}),
    [](const auto &info) { return std::string(info.param.name); });

struct UnaryCase {
    friend void PrintTo(const UnaryCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    void (*kernel)(double *, const double *, int, int);
    Vec in;
    Vec expected;
};

class UnaryKernel : public ::testing::TestWithParam<UnaryCase> {};

TEST_P(UnaryKernel, TransformsTheSliceFromItsOffset) {
    Vec in = GetParam().in;
    // If the kernel ignored the offset, this prepended value would reach the output.
    in.insert(in.begin(), 12345.0);  // read from offset 1
    Vec out(GetParam().expected.size() + 1, untouched);
    GetParam().kernel(out.data(), in.data(), 1, static_cast<int>(GetParam().expected.size()));
    Vec expected = GetParam().expected;
    expected.push_back(untouched);
    // EXPECT_DOUBLE_EQ allows a few ulps, since the log, exp and sqrt results are compared with
    // the M_E and M_SQRT2 constants.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(out[i], expected[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnaryKernel,
    ::testing::Values(UnaryCase{"square", v_square, {-3, 0.5}, {9, 0.25}},
                      UnaryCase{"abs", v_abs, {-3, 2, -0.0}, {3, 2, 0}},
                      UnaryCase{"log", v_log, {1, M_E}, {0, 1}}, UnaryCase{"exp", v_exp, {0, 1}, {1, M_E}},
                      UnaryCase{"sqrt", v_sqrt, {16, 2}, {4, M_SQRT2}},
                      UnaryCase{"fftshift_even", v_fftshift, {1, 2, 3, 4}, {3, 4, 1, 2}},
                      UnaryCase{"fftshift_odd", v_fftshift, {1, 2, 3, 4, 5}, {3, 4, 1, 2, 5}},
                      UnaryCase{"fftshift_one", v_fftshift, {7}, {7}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VectorKernels, ScalarArgumentsAndFusedGain) {
    const Vec in = {0, 1, 2};
    Vec out(2);
    // The arguments are output, input, offset, count and the scalar, so 0.5 is added to in[1..2].
    v_increment(out.data(), in.data(), 1, 2, 0.5);
    EXPECT_EQ(out, (Vec{1.5, 2.5}));
    v_scale(out.data(), in.data(), 1, 2, -2.0);
    EXPECT_EQ(out, (Vec{-2, -4}));
    // One rounding: (1 + 2^-30)(1 - 2^-30) - 1 is -2^-60 exactly.
    const Vec a = {-1.0};
    const Vec b = {1.0 - 0x1p-30};
    Vec g(1);
    // With a = -1, the exact result -2^-60 shows that b·gain is added to a without rounding the
    // product first.
    v_add_with_gain(g.data(), a.data(), 0, b.data(), 0, 1, 1.0 + 0x1p-30);
    EXPECT_EQ(g[0], -0x1p-60);
}

TEST(VectorKernels, CountBelowOneLeavesOutputUntouched) {
    const Vec a = {1, 2, 3};
    for (int n : {0, -3}) {
        Vec out(3, untouched);
        v_add(out.data(), a.data(), 0, a.data(), 0, n);
        v_scale(out.data(), a.data(), 0, n, 2.0);
        v_fftshift(out.data(), a.data(), 0, n);
        // Passing out as both the magnitude and the phase output still writes nothing for n below
        // one.
        v_cartesian_interleaved_to_polar(out.data(), out.data(), a.data(), 0, n);
        EXPECT_EQ(out, Vec(3, untouched)) << n;
    }
}

TEST(VectorKernels, WorkInPlaceWhenOutputIsTheFirstInput) {
    Vec v = {1, 2, 3, 4};
    v_scale(v.data(), v.data(), 0, 4, 3.0);
    EXPECT_EQ(v, (Vec{3, 6, 9, 12}));
    // In place, the halves swap from {3,6,9,12} to {9,12,3,6}, so no element is overwritten before
    // it is read.
    v_fftshift(v.data(), v.data(), 0, 4);
    EXPECT_EQ(v, (Vec{9, 12, 3, 6}));
    const Vec b = {1, 1, 1, 1};
    v_subtract(v.data(), v.data(), 0, b.data(), 0, 4);
    EXPECT_EQ(v, (Vec{8, 11, 2, 5}));
}

struct ReductionCase {
    friend void PrintTo(const ReductionCase &c, std::ostream *os) { *os << c.name; }
    const char *name;
    double (*kernel)(const double *, int, int);
    Vec in;
    double expected;
};

class Reduction : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(Reduction, ReducesTheSlice) {
    Vec in = GetParam().in;
    // If the offset were ignored, the two leading values would change every reduction's result.
    in.insert(in.begin(), {-1000.0, 1000.0});  // read from offset 2
    const double r = GetParam().kernel(in.data(), 2, static_cast<int>(GetParam().in.size()));
    // NaN never equals itself, so a NaN expectation is checked with isnan.
    if (std::isnan(GetParam().expected)) {
        EXPECT_TRUE(std::isnan(r));
    } else {
        EXPECT_EQ(r, GetParam().expected);
    }
}

const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, Reduction,
    ::testing::Values(ReductionCase{"sum", v_sum, {1, 2, 3.5}, 6.5}, ReductionCase{"sum_empty", v_sum, {}, 0.0},
                      // Added in index order: 1e16 + 1 + 1 loses both ones.
                      ReductionCase{"sum_in_order", v_sum, {1e16, 1, 1, -1e16}, 0.0},
                      ReductionCase{"min", v_min, {3, 1, 1, 2}, 1}, ReductionCase{"min_empty", v_min, {}, 0.0},
                      ReductionCase{"max_single", v_max, {-5}, -5},
                      ReductionCase{"min_nan_never_replaces", v_min, {2, nan, 1}, 1},
                      ReductionCase{"max_nan_first", v_max, {nan, 3}, nan},
                      ReductionCase{"mean", v_mean, {1, 2, 3, 4}, 2.5}, ReductionCase{"mean_empty", v_mean, {}, 0.0},
                      ReductionCase{"rms", v_rms, {3, 4}, std::sqrt(12.5)},
                      ReductionCase{"rms_empty", v_rms, {}, 0.0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VectorKernels, DotProduct) {
    const Vec a = {9, 1, 2};
    const Vec b = {3, 4, 9};
    // a is read from index 1 and b from index 0: 1*3 + 2*8 would be wrong, as it is 1*3 + 2*4 =
    // 11.
    EXPECT_EQ(v_multiply_and_sum(a.data(), 1, b.data(), 0, 2), 1 * 3 + 2 * 4);
    EXPECT_EQ(v_multiply_and_sum(a.data(), 1, b.data(), 0, 0), 0.0);
}

TEST(VectorKernels, InterleaveFromOffsets) {
    const Vec a = {0, 1, 2};
    const Vec b = {3, 4, 5};
    Vec out(5, untouched);
    // The output alternates a[1], b[0], a[2], b[1], and the fifth slot is untouched.
    v_interleave_2(out.data(), a.data(), 1, b.data(), 0, 2);
    EXPECT_EQ(out, (Vec{1, 3, 2, 4, untouched}));
}

TEST(VectorKernels, DeinterleaveFromOffset) {
    const Vec in = {1, 2, 3, 4, 5, 6};
    Vec a(3, untouched), b(3, untouched);
    // Here the offset counts doubles, so reading starts at in[2] and takes two pairs.
    v_deinterleave_2(a.data(), b.data(), in.data(), 2, 2);
    EXPECT_EQ(a, (Vec{3, 5, untouched}));
    EXPECT_EQ(b, (Vec{4, 6, untouched}));
}

TEST(VectorKernels, ComplexArithmeticOffsetsCountPairs) {
    const Vec a = {9, 9, 1, 2};   // pair 1 = 1 + 2i
    const Vec b = {0, 1};         // pair 0 = i
    Vec out(2);
    // For these complex kernels, offsets count pairs, so offset 1 selects a[2..3]. (1+2i)/i = 2 -
    // i and (1+2i)·i = -2 + i.
    v_divide_cartesian_interleaved(out.data(), a.data(), 1, b.data(), 0, 1);
    EXPECT_EQ(out, (Vec{2, -1}));
    v_multiply_cartesian_interleaved(out.data(), a.data(), 1, b.data(), 0, 1);
    EXPECT_EQ(out, (Vec{-2, 1}));
}

TEST(VectorKernels, PolarConversions) {
    const Vec z = {5, 0, -1, 3, 4};  // from offset 1: (0, -1), (3, 4)
    Vec mag(2), phase(2);
    // (0,-1) has magnitude 1 and phase -π/2, and (3,4) has magnitude 5.
    v_cartesian_interleaved_to_polar(mag.data(), phase.data(), z.data(), 1, 2);
    EXPECT_EQ(mag, (Vec{1, 5}));
    EXPECT_DOUBLE_EQ(phase[0], -M_PI / 2);
    EXPECT_DOUBLE_EQ(phase[1], std::atan2(4.0, 3.0));
    Vec m2(2);
    v_cartesian_interleaved_to_magnitudes(m2.data(), z.data(), 1, 2);
    EXPECT_EQ(m2, mag);

    const Vec re = {3, -1}, im = {4, 0};
    Vec m3(2), p3(2);
    v_cartesian_to_magnitudes(m3.data(), re.data(), 0, im.data(), 0, 2);
    EXPECT_EQ(m3, (Vec{5, 1}));
    v_cartesian_to_polar(m3.data(), p3.data(), re.data(), 0, im.data(), 0, 2);
    EXPECT_EQ(m3, (Vec{5, 1}));
    // The point (-1, +0) has phase π, following atan2.
    EXPECT_DOUBLE_EQ(p3[1], M_PI);

    Vec reOut(2), imOut(2), inter(4);
    // Converting back recovers the inputs within 1e-15. The interleaved form must hold exactly the
    // values of the separate outputs.
    v_polar_to_cartesian(reOut.data(), imOut.data(), m3.data(), 0, p3.data(), 0, 2);
    v_polar_to_cartesian_interleaved(inter.data(), m3.data(), 0, p3.data(), 0, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(reOut[i], re[i], 1e-15);
        EXPECT_NEAR(imOut[i], im[i], 1e-15);
        EXPECT_EQ(inter[2 * i], reOut[i]);
        EXPECT_EQ(inter[2 * i + 1], imOut[i]);
    }
}

}  // namespace
