// Process set-up done before the server main runs: nothing here logs, reads
// standard input or writes standard output.
#pragma once

namespace app {

// Ignores SIGPIPE, so that a front end that goes away shows up as a write
// error on standard output instead of killing the process with its cache
// files left behind, and keeps freed memory in the process for reuse
// (foundation/HeapTuning.h). The limit on open files is left as it is: the
// stores keep their descriptors under a cap of their own.
void prepareProcess();

}  // namespace app
