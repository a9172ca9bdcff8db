#include "app/TopLevel.h"

#include "foundation/Failure.h"
#include "storage/FileCloseCallbacks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string reportFor(const std::exception_ptr &e) { return app::topLevelReport(e); }

TEST(TopLevelReport, DescribesEachKindOfFailure) {
    EXPECT_EQ(reportFor(std::make_exception_ptr(foundation::Fail("x"))),
              "Exception caught at top level: Fail: x\nNo stack trace available.\n");
    EXPECT_EQ(reportFor(std::make_exception_ptr(foundation::OverflowFailure())),
              "Exception caught at top level: Overflow\nNo stack trace available.\n");
    EXPECT_EQ(reportFor(std::make_exception_ptr(foundation::SysErr(ENOENT, "open"))),
              "Exception caught at top level: " +
                  foundation::describeFailure(foundation::SysErr(ENOENT, "open")) + "\nNo stack trace available.\n");
    EXPECT_EQ(reportFor(std::make_exception_ptr(42)),
              "Exception caught at top level: Unknown failure\nNo stack trace available.\n");
}

// A failure that nothing catches ends the process with the report and status
// 1, and the close callbacks remove the session's files on the way out.
TEST(TopLevelHandler, UncaughtFailureExitsWithStatusOneRemovingFiles) {
    char dir[] = "/tmp/ks_toplevel_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/cache.wav";
    EXPECT_EXIT(
        {
            app::installTopLevelHandler();
            const auto record = std::make_shared<storage::FileCloseCallbacks>();
            app::setExitRecord(record);
            int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
            ::close(fd);
            record->add([file] { ::unlink(file.c_str()); });
            // A thread: its failure is caught by nothing at all.
            std::thread([] { throw foundation::Fail("x"); }).join();
        },
        ::testing::ExitedWithCode(1), "^Exception caught at top level: Fail: x\nNo stack trace available.\n$");
    struct stat st{};
    EXPECT_NE(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
    ::unlink(file.c_str());
    ::rmdir(dir);
}

// Before the server has made its context there is nothing to close: the
// handler reports and ends all the same, and a record that has gone since it
// was given is not run.
TEST(TopLevelHandler, WithoutARecordItStillReportsAndExits) {
    EXPECT_EXIT(
        {
            app::installTopLevelHandler();
            {
                const auto record = std::make_shared<storage::FileCloseCallbacks>();
                record->add([] { std::fputs("closed\n", stderr); });
                app::setExitRecord(record);
            }
            std::thread([] { throw foundation::Fail("early"); }).join();
        },
        ::testing::ExitedWithCode(1), "^Exception caught at top level: Fail: early\nNo stack trace available.\n$");
}

}  // namespace
