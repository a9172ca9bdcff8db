// Alignment, tuning and salient moments through the server process: a
// reference and a byte copy of it, aligned by the idle passes.
#include "tests/analysis/Signals.h"
#include "tests/app/ServerProcess.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using apptest::ServerProcess;

std::string request(int id, const std::string &body) {
    return R"({"request-id":)" + std::to_string(id) + R"(,"body":)" + body + "}\n";
}

std::optional<std::string> lineWith(ServerProcess &server, const std::string &needle) {
    while (auto line = server.readLine())
        if (line->find(needle) != std::string::npos) return line;
    return std::nullopt;
}

TEST(ServerAlignment, ACopyOfTheReferenceIsAlignedOnTheIdentityAndTheTuningReported) {
    testsupport::AudioTempDir files;
    testsupport::AudioTempDir temp;
    const std::string ref = files.file("ref.wav"), copy = files.file("copy.wav");
    std::vector<float> samples;
    for (double v : analysistest::melody({60, 64, 67, 72, 69, 65, 62, 57})) samples.push_back(static_cast<float>(v));
    const auto bytes = testsupport::wavFile(1, 1, 24000, 16, testsupport::pcm16(samples));
    testsupport::writeFile(ref, bytes);
    testsupport::writeFile(copy, bytes);

    ServerProcess server({"--tempDir", temp.path()});
    server.write(request(1, R"({"request-type":"load-files","filenames":[")" + ref + R"(",")" + copy + R"("]})"));
    ASSERT_TRUE(lineWith(server, "load-result"));
    server.write(request(2, R"({"request-type":"set-alignment-reference","method":"timewarp","filename":")" + ref +
                                R"("})"));
    // the alignment and the tuning come in either order
    std::optional<std::string> aligned, tuning;
    while (!aligned || !tuning) {
        const auto line = server.readLine();
        if (!line) break;
        if (line->find(R"("hopTime":"RTx+00000000021A5480")") != std::string::npos) aligned = line;
        if (line->find("estimated-reference-tuning-frequency") != std::string::npos) tuning = line;
    }
    ASSERT_TRUE(aligned);
    EXPECT_NE(aligned->find(R"("hopMap":["RTx+0000000000000000","RTx+00000000021A5480","RTx+000000000434A900",)"),
              std::string::npos)
        << *aligned;
    ASSERT_TRUE(tuning);
    const size_t at = tuning->find(R"("frequency":)");
    ASSERT_NE(at, std::string::npos) << *tuning;
    EXPECT_NEAR(std::strtod(tuning->c_str() + at + 12, nullptr), 440.0, 1.0) << *tuning;
    EXPECT_EQ(server.finish().exitStatus, 0);
}

}  // namespace
