// Every audio file test runs with INFO lines and every category shown, so
// that the tests of log lines see them. The logger reads both settings at its
// first use, which comes after this.
#include <stdlib.h>

namespace {
const bool logEnvironmentSet = [] {
    ::setenv("LOGLEVEL", "info", 1);
    ::unsetenv("LOGCATS");
    ::unsetenv("LOGFILE");
    return true;
}();
}  // namespace
