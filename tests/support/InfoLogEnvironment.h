// Sets INFO lines with every category shown and no log file, before the
// logger's first use (it reads the settings once), so that the tests of log
// lines in one test executable see them. Include it from exactly one source
// file of that executable.
#pragma once

#include <stdlib.h>

namespace testsupport {

inline const bool infoLogEnvironmentSet = [] {
    ::setenv("LOGLEVEL", "info", 1);
    ::unsetenv("LOGCATS");
    ::unsetenv("LOGFILE");
    return true;
}();

}  // namespace testsupport
