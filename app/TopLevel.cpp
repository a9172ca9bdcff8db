#include "app/TopLevel.h"

#include "foundation/Failure.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace app {

namespace {

void writeAll(int fd, const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

}  // namespace

std::string topLevelReport(const std::exception_ptr &failure) {
    std::string description = "Unknown failure";
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            description = foundation::describeFailure(e);
        } catch (...) {
        }
    }
    return "Exception caught at top level: " + description + "\nNo stack trace available.\n";
}

void topLevelHandler() {
    writeAll(STDERR_FILENO, topLevelReport(std::current_exception()));
    // exit (not _exit) so that buffered log lines reach the log file; nothing
    // registered at exit removes files.
    std::exit(1);
}

void installTopLevelHandler() { std::set_terminate(topLevelHandler); }

}  // namespace app
