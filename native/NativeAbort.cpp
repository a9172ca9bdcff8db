#include "native/NativeAbort.h"

#include <cstdlib>

namespace kestrum {

void abortOutOfMemory(const char *where) noexcept {
    std::fprintf(stderr, "%s: out of memory\n", where);
    std::fflush(stderr);
    std::abort();
}

void reportCaughtException(const char *where, const std::exception *e) noexcept {
    std::fprintf(stderr, "%s: caught exception: %s\n", where, e ? e->what() : "(not a standard exception)");
    std::fflush(stderr);
}

}  // namespace kestrum
