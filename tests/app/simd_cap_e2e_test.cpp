// The server under each value of KS_SIMD_MAX: the values it knows start it
// quietly; an unknown one is reported once, first thing on standard error,
// and the server runs on (at the scalar level).
#include "tests/app/ServerProcess.h"

#include <gtest/gtest.h>

namespace {

const std::string banner = "[Recording comparison back end]\n";
const std::string completeLine = R"({"complete":true,"response-type":"progress"})" "\n";

TEST(SimdCap, KnownValuesStartQuietlyAndAnUnknownOneIsReportedAtStartUp) {
    struct Case {
        const char *value;
        std::string error;
    } cases[] = {
        {"scalar", banner},
        {"avx2", banner},
        {"native", banner},
        {"avx9", "KS_SIMD_MAX: unknown value \"avx9\" (scalar, avx2 or native); using scalar kernels\n" + banner},
    };
    for (const Case &c : cases) {
        const auto r = apptest::runServer("", {}, {{"KS_SIMD_MAX", c.value}});
        EXPECT_EQ(r.exitStatus, 0) << c.value;
        EXPECT_EQ(r.error, c.error) << c.value;
        EXPECT_EQ(r.restOfOutput, completeLine) << c.value;
    }
}

}  // namespace
