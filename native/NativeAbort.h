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

// Writes the line of a construction that failed: "caught exception " and the
// code of a native failure of construction (see constructionCode), or the
// text of any other exception, or "(unknown)" for a non-standard one.
void reportFailedConstruction(const std::exception *e) noexcept;

// Runs the construction f of an object that the caller holds as a handle
// (through the C interface, or a C++ owner of one): a failure is reported by
// reportFailedConstruction and null returned; exhausted memory aborts.
template <typename F>
auto guardConstruction(const char *where, F &&f) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        abortOutOfMemory(where);
    } catch (const std::exception &e) {
        reportFailedConstruction(&e);
    } catch (...) {
        reportFailedConstruction(nullptr);
    }
    return nullptr;
}

}  // namespace kestrum
