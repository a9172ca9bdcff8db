// The end of the process once it has tidied what it owns.
#pragma once

namespace foundation {

// Flushes the C streams (the log file among them) and ends the process with
// `status`, without running the exit handlers of the program and its
// libraries. Those handlers free nothing the system would not, and their code,
// untouched since the start, is often no longer in memory after a long
// session has written gigabytes of temporary files: each page of it is read
// back from a disk that is then busy freeing those files (the ten-take
// session's end took 0.6-1.2 s that way, 0.08 s of it its own work). Under
// the address sanitizer its leak check runs first, as at any exit.
[[noreturn]] void exitTidied(int status);

}  // namespace foundation
