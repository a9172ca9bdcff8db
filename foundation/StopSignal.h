// Orderly ends on SIGTERM, SIGINT and SIGHUP. The handler only records the
// signal and wakes any wait on the wake descriptor (both async-signal-safe);
// the request loop and the long steps (decode steps, idle passes) look at
// the record between steps, and the server then ends in order: it logs the
// signal, runs the file-close callbacks and exits with 128 + the signal
// number. SIGKILL cannot be caught: after it, cache files stay behind.
//
// The record is process-wide by nature: a signal handler reaches nothing
// else.
#pragma once

namespace foundation::StopSignal {

// Installs the handlers and creates the wake descriptor. Once per process;
// later calls do nothing.
void install();

// The number of the stop signal received, 0 while none has come.
int received();
inline bool requested() { return received() != 0; }

// Becomes readable once a stop signal has arrived; a blocking wait polls it
// beside its own descriptor. -1 before install().
int wakeDescriptor();

// For tests: record a signal as the handler would (wakes the descriptor),
// and forget it again.
void simulate(int signal);
void clear();

}  // namespace foundation::StopSignal
