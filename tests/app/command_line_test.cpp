#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Case {
    std::vector<std::string> args;
    std::optional<std::string> tempDir;
    bool binary;
    std::string listText;
};

void PrintTo(const Case &c, std::ostream *os) { *os << app::argumentListText(c.args); }

class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, ReadsTempDirAndBinaryFlag) {
    const Case &c = GetParam();
    app::CommandLine cl = app::parseCommandLine(c.args);
    EXPECT_EQ(cl.tempDir, c.tempDir);
    EXPECT_EQ(cl.binaryPayloads, c.binary);
    EXPECT_EQ(app::argumentListText(c.args), c.listText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        Case{{}, std::nullopt, false, "[]"},
        Case{{"--tempDir", "/x", "-b"}, "/x", true, "[--tempDir, /x, -b]"},
        Case{{"--tempDir"}, std::nullopt, false, "[--tempDir]"},
        // The argument after --tempDir is the directory even when it is -b,
        // and it still counts as the binary flag.
        Case{{"--tempDir", "-b"}, "-b", true, "[--tempDir, -b]"},
        Case{{"--tempDir", "a", "--tempDir", "b"}, "a", false, "[--tempDir, a, --tempDir, b]"},
        Case{{"-b", "-b"}, std::nullopt, true, "[-b, -b]"},
        Case{{"--tempdir", "x"}, std::nullopt, false, "[--tempdir, x]"},
        Case{{"--tempDir=x"}, std::nullopt, false, "[--tempDir=x]"},
        // An empty folder name is no temporary folder.
        Case{{"a b", "--tempDir", ""}, std::nullopt, false, "[a b, --tempDir, ]"}));

}  // namespace
