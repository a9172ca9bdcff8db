#include "foundation/StopSignal.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

namespace foundation::StopSignal {

namespace {

volatile std::sig_atomic_t receivedSignal = 0;
int wakeRead = -1;
int wakeWrite = -1;

void wake() {
    if (wakeWrite < 0) return;
    const char byte = 1;
    // A full pipe already wakes its reader; nothing to do when this fails.
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &byte, 1);
}

extern "C" void onStopSignal(int signal) {
    const int saved = errno;
    if (receivedSignal == 0) receivedSignal = signal;
    wake();
    errno = saved;
}

}  // namespace

void install() {
    if (wakeRead >= 0) return;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns EINTR, and the caller looks at
    // the record before it waits again.
    action.sa_flags = 0;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

int received() { return receivedSignal; }

int wakeDescriptor() { return wakeRead; }

void simulate(int signal) {
    receivedSignal = signal;
    wake();
}

void clear() {
    receivedSignal = 0;
    if (wakeRead < 0) return;
    char buffer[64];
    while (::read(wakeRead, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace foundation::StopSignal
