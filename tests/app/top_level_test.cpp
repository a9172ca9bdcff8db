#include "app/TopLevel.h"

#include "foundation/Failure.h"
#include "protocol/ResponseOutput.h"
#include "storage/FileCloseCallbacks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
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

// A file in a folder of its own, for an end to remove.
struct ScratchFile {
    ScratchFile() {
        EXPECT_NE(::mkdtemp(dir), nullptr);
        path = std::string(dir) + "/cache.wav";
        ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600));
        EXPECT_FALSE(gone());
    }
    ~ScratchFile() {
        ::unlink(path.c_str());
        ::rmdir(dir);
    }
    bool gone() const {
        struct stat st{};
        return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    }
    char dir[24] = "/tmp/ks_toplevel_XXXXXX";
    std::string path;
};

// In the child of a death test: the top-level handler installed, and the
// exit record given to the server's end, its one action removing `path`.
std::shared_ptr<storage::FileCloseCallbacks> recordRemoving(const std::string &path) {
    app::installTopLevelHandler();
    const auto record = std::make_shared<storage::FileCloseCallbacks>();
    app::setExitRecord(record);
    record->add([path] { ::unlink(path.c_str()); });
    return record;
}

// A failure that nothing catches ends the process with the report and status
// 1, and the close callbacks remove the session's files on the way out.
TEST(TopLevelHandler, UncaughtFailureExitsWithStatusOneRemovingFiles) {
    const ScratchFile file;
    EXPECT_EXIT(
        {
            const auto record = recordRemoving(file.path);
            // A thread: its failure is caught by nothing at all.
            std::thread([] { throw foundation::Fail("x"); }).join();
        },
        ::testing::ExitedWithCode(1), "^Exception caught at top level: Fail: x\nNo stack trace available.\n$");
    EXPECT_TRUE(file.gone());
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

// An output whose front end has gone, with no failure handler of its own,
// still ends the server through its one end: the record's files go, and
// the status is 1.
TEST(TopLevelHandler, ALostOutputWithoutAHandlerStillRemovesTheFiles) {
    const ScratchFile file;
    EXPECT_EXIT(
        {
            const auto record = recordRemoving(file.path);
            int fds[2];
            if (::pipe(fds) != 0) std::_Exit(2);
            ::close(fds[0]);
            std::signal(SIGPIPE, SIG_IGN);
            ::dup2(fds[1], 1);
            protocol::ResponseOutput output;
            output.text("{}\n");
            output.flush();
        },
        ::testing::ExitedWithCode(1), "standard output failed");
    EXPECT_TRUE(file.gone());
}

}  // namespace
