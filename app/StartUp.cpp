#include "app/StartUp.h"

#include "foundation/HeapTuning.h"

#include <csignal>
#include <sys/resource.h>

namespace app {

void prepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        // An unlimited hard limit cannot be taken as the soft one for open
        // files; the old soft limit then stays, which is only less roomy.
        (void)::setrlimit(RLIMIT_NOFILE, &raised);
    }
    foundation::keepFreedMemoryForReuse();
}

}  // namespace app
