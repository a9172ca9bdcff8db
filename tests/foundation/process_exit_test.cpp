#include "foundation/ProcessExit.h"

#include "foundation/Log.h"
#include "foundation/StandardError.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::filesystem::path &path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The end keeps the log file's last lines (still in its stream's buffer) and
// runs no exit handler, so that nothing of the libraries' is read back from
// the disk at the end; the status is the one given.
TEST(ExitTidied, KeepsTheLogsLastLinesAndRunsNoExitHandler) {
    foundation_test::TempDir dir;
    const std::string path = (dir.path() / "server.log").string();
    EXPECT_EXIT(
        {
            std::atexit([] { foundation::writeStandardError("an exit handler ran\n"); });
            foundation::Log::setFileSink(path);
            foundation::Log::messageByLevel(foundation::LogLevel::Error, foundation::LogCategory::App, "the last line");
            foundation::exitTidied(3);
        },
        ::testing::ExitedWithCode(3), "^$");
    EXPECT_NE(readFile(path).find("ERROR: [app] the last line\n"), std::string::npos) << readFile(path);
}

}  // namespace
