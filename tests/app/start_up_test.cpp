#include "app/StartUp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST(StartUp, IgnoresSigpipeAndLeavesTheOpenFileLimit) {
    // Run in a child so that the test process keeps its own settings.
    EXPECT_EXIT(
        {
            rlimit lim{};
            ::getrlimit(RLIMIT_NOFILE, &lim);
            if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max > 16) {
                rlimit lowered = lim;
                lowered.rlim_cur = 16;
                ::setrlimit(RLIMIT_NOFILE, &lowered);
            }
            app::prepareProcess();
            rlimit after{};
            ::getrlimit(RLIMIT_NOFILE, &after);
            bool kept = lim.rlim_max == RLIM_INFINITY || lim.rlim_max <= 16 || after.rlim_cur == 16;
            struct sigaction sa{};
            ::sigaction(SIGPIPE, nullptr, &sa);
            bool ignored = sa.sa_handler == SIG_IGN;
            // A write to a pipe without reader must now fail with EPIPE
            // instead of killing the process.
            int fds[2];
            if (::pipe(fds) != 0) _exit(3);
            ::close(fds[0]);
            bool epipe = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
            _exit(kept && ignored && epipe ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
