// Failure handling at the edge of the native library: exhausted memory ends the
// process with a message, and no C++ exception crosses the C interface.
#pragma once

#include "foundation/Result.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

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

// Runs the construction f of an object for an owner: the object, or the
// failure that stopped it as a value, with its kind (a native failure's
// kind, Other for any other exception) and its standard description. The
// failure is reported by reportFailedConstruction first; exhausted memory
// aborts.
template <typename F>
auto constructed(const char *where, F &&f) -> foundation::Result<decltype(f())> {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        abortOutOfMemory(where);
    } catch (const std::exception &e) {
        reportFailedConstruction(&e);
        return foundation::failedOf(e);
    } catch (...) {
        reportFailedConstruction(nullptr);
    }
    return foundation::Failed{foundation::FailureKind::Other, "(unknown)"};
}

// The same for an object that the caller holds as a handle (through the C
// interface): null when it could not be made.
template <typename F>
auto guardConstruction(const char *where, F &&f) noexcept -> decltype(f()) {
    auto made = constructed(where, std::forward<F>(f));
    if (!made) return nullptr;
    return std::move(made).value();
}

// The same for a C++ owner that cannot go on without the object: a failure
// is raised as the general failure "Internal error: native object could not
// be created", of the kind the construction failed with.
template <typename F>
auto constructOrRaise(const char *where, F &&f) -> decltype(f()) {
    auto made = constructed(where, std::forward<F>(f));
    if (!made) throw foundation::Fail(made.kind(), "Internal error: native object could not be created");
    return std::move(made).value();
}

}  // namespace kestrum
