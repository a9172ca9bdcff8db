/*
 * Sets up process-wide signal and heap behaviour before the server starts.
 */
#include "app/StartUp.h"

#include "foundation/HeapTuning.h"

#include <csignal>

namespace app {

void prepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    foundation::keepFreedMemoryForReuse();
}

}  // namespace app
