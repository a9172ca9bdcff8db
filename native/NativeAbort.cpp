/*
 * Writes failure reports for the C interface to standard error and flushes each one, so that the
 * line is out before std::abort ends the process or the caller carries on with its fallback.
 */
#include "native/NativeAbort.h"

#include "native/NativeExceptions.h"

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

void reportFailedConstruction(const std::exception *e) noexcept {
    const auto *native = dynamic_cast<const NativeException *>(e);
    // Only a NativeException whose kind has a construction code is printed by number. For example,
    // InvalidChannelCount prints "caught exception 1". A kind that maps to -1, or any other
    // std::exception, prints its what() text instead.
    const int code = native ? constructionCode(native->kind()) : -1;
    if (code >= 0)
        std::fprintf(stderr, "caught exception %d\n", code);
    else if (e)
        std::fprintf(stderr, "caught exception %s\n", e->what());
    else
        std::fputs("caught exception (unknown)\n", stderr);
    std::fflush(stderr);
}

}  // namespace kestrum
