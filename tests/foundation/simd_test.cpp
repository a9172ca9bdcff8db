// The instruction-set policy: the cap read from KS_SIMD_MAX, the level it
// leaves on a processor, and the choice of a kernel's form for a level.
#include "foundation/Simd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using foundation::simd::Level;
namespace simd = foundation::simd;

TEST(SimdPolicy, CapCapsTheProcessorsLevel) {
    struct Case {
        const char *value;
        Level processor;
        Level want;
        bool understood;
    } cases[] = {
        {nullptr, Level::Avx512, Level::Avx512, true},
        {"", Level::Avx2, Level::Avx2, true},
        {"native", Level::Avx512, Level::Avx512, true},
        {"native", Level::Scalar, Level::Scalar, true},
        {"avx2", Level::Avx512, Level::Avx2, true},
        {"avx2", Level::Scalar, Level::Scalar, true},  // a cap never raises the level
        {"scalar", Level::Avx512, Level::Scalar, true},
        {"AVX2", Level::Avx512, Level::Scalar, false},  // names are exact
        {"avx512", Level::Avx512, Level::Scalar, false},
        {"sse2 ", Level::Avx2, Level::Scalar, false},
    };
    for (const Case &c : cases) {
        const std::string label = c.value ? c.value : "(unset)";
        EXPECT_EQ(simd::readCap(c.value).understood, c.understood) << label;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(simd::levelFor(c.value, c.processor), c.want) << label;
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.understood)
            EXPECT_EQ(said, "") << label;
        else
            EXPECT_EQ(said, "KS_SIMD_MAX: unknown value \"" + label +
                                "\" (scalar, avx2 or native); using scalar kernels\n");
    }
}

int scalarForm() { return 0; }
int avx2Form() { return 2; }
int avx512Form() { return 512; }

TEST(SimdPolicy, PickTakesTheWidestFormNotAboveTheLevel) {
    using Form = int (*)();
    struct Case {
        Level at;
        Form avx2, avx512;
        int want;
    } cases[] = {
        {Level::Scalar, avx2Form, avx512Form, 0}, {Level::Avx2, avx2Form, avx512Form, 2},
        {Level::Avx512, avx2Form, avx512Form, 512}, {Level::Avx512, avx2Form, nullptr, 2},
        {Level::Avx512, nullptr, nullptr, 0},       {Level::Avx2, nullptr, avx512Form, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(simd::pick<Form>(c.at, scalarForm, c.avx2, c.avx512)(), c.want) << simd::name(c.at);
}

// The process's level never exceeds the processor's, and the levels a test
// runs are every one up to it, scalar first.
TEST(SimdPolicy, UsableLevelsRunFromScalarToTheProcesssLevel) {
    EXPECT_LE(simd::level(), simd::processorLevel());
    EXPECT_EQ(simd::level(), simd::levelFor(std::getenv("KS_SIMD_MAX"), simd::processorLevel()));
    const std::vector<Level> usable = simd::usable();
    ASSERT_FALSE(usable.empty());
    EXPECT_EQ(usable.front(), Level::Scalar);
    EXPECT_EQ(usable.back(), simd::level());
    EXPECT_EQ(usable.size(), size_t(simd::level()) + 1);
}

}  // namespace
