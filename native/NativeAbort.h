// Failure handling at the edge of the native library: exhausted memory ends the
// process with a message, and no C++ exception crosses the C interface.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace kestrum {

// Writes "<where>: out of memory" to standard error and aborts the process.
[[noreturn]] void abortOutOfMemory(const char *where) noexcept;

// malloc that never returns null: count elements of T, or the process ends.
template <typename T>
T *allocateOrAbort(std::size_t count, const char *where) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) abortOutOfMemory(where);
    void *p = std::malloc(count == 0 ? sizeof(T) : count * sizeof(T));
    if (!p) abortOutOfMemory(where);
    return static_cast<T *>(p);
}

// Reports an exception caught at the C interface on standard error.
void reportCaughtException(const char *where, const std::exception *e) noexcept;

// Runs f for a C entry point: exhausted memory aborts, any other exception is
// reported and the fallback returned.
template <typename R, typename F>
R guardCall(const char *where, R fallback, F &&f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        abortOutOfMemory(where);
    } catch (const std::exception &e) {
        reportCaughtException(where, &e);
    } catch (...) {
        reportCaughtException(where, nullptr);
    }
    return fallback;
}

template <typename F>
void guardCall(const char *where, F &&f) noexcept {
    guardCall(where, 0, [&] {
        f();
        return 0;
    });
}

// Runs the construction f of a C entry point that returns a handle: a failure
// code of type Code is written to standard error as "caught exception <code>",
// any other exception as "caught exception <text>", and null returned;
// exhausted memory aborts.
template <typename Code, typename F>
auto guardConstruction(const char *where, F &&f) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (Code code) {
        std::fprintf(stderr, "caught exception %d\n", static_cast<int>(code));
    } catch (const std::bad_alloc &) {
        abortOutOfMemory(where);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "caught exception %s\n", e.what());
    } catch (...) {
        std::fputs("caught exception (unknown)\n", stderr);
    }
    std::fflush(stderr);
    return nullptr;
}

}  // namespace kestrum
