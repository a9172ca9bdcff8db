// Two processes running the same transforms write the same bytes: the test
// runs its own executable twice as a writer and compares what they wrote.
#include "native/ks_native.h"
#include "native/platform/RealFFT.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char *outputVariable = "KS_FFT_DETERMINISM_OUT";

std::vector<double> signal(int n) {
    std::vector<double> x(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) x[static_cast<size_t>(i)] = std::sin(0.013 * i * i) + 0.3 * std::cos(0.7 * i);
    return x;
}

template <typename T>
void append(std::string &bytes, const std::vector<T> &values) {
    bytes.append(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(T));
}

// Forward transforms of 1024, 2048 and 4096 points, in doubles through the
// C interface (aligned and offset input) and in floats through the layer.
std::string transformBytes() {
    std::string bytes;
    for (int n : {1024, 2048, 4096}) {
        const auto x = signal(n);
        std::vector<double> out(2 * static_cast<size_t>(n / 2 + 1));
        FFTHandle h = ks_fft_new(n);
        ks_fft_forward_interleaved(h, x.data(), 0, out.data());
        append(bytes, out);
        ks_fft_forward_interleaved(h, x.data(), 1, out.data());
        append(bytes, out);
        ks_fft_delete(h);
        kestrum::platform::RealFFT<float> f(n);
        std::vector<float> xf(x.begin(), x.begin() + n), outf(out.size());
        f.forward(xf.data(), outf.data());
        append(bytes, outf);
    }
    return bytes;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Run only as the child of the test below.
TEST(FFTDeterminism, DISABLED_WriteTransforms) {
    const char *path = std::getenv(outputVariable);
    ASSERT_NE(path, nullptr);
    std::ofstream(path, std::ios::binary) << transformBytes();
}

TEST(FFTDeterminism, TwoProcessesWriteIdenticalBytes) {
    testsupport::AudioTempDir dir;
    std::string outputs[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir.file("out" + std::to_string(i));
        const std::string command = std::string(outputVariable) + "='" + path +
                                    "' /proc/" + std::to_string(getpid()) + "/exe" +
                                    " --gtest_filter=FFTDeterminism.DISABLED_WriteTransforms"
                                    " --gtest_also_run_disabled_tests > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        outputs[i] = readFile(path);
    }
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[0] == outputs[1]) << "the two processes' transforms differ";
    EXPECT_TRUE(outputs[0] == transformBytes()) << "this process differs from its children";
}

}  // namespace
