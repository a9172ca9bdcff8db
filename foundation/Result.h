// A value, or the failure that stopped it being made: the one form of "value
// or error text" in the program. The failure keeps its kind beside its text,
// so a caller that needs to can tell a missing file from a damaged one or
// from one of an unknown type, while the text shown for it stays the one the
// user always saw.
//
//   foundation::Result<Opened> r = open(path);
//   if (!r) return Failed{r.kind(), "Load of " + path + " failed: " + r.error()};
//   use(r.value());
#pragma once

#include "foundation/Failure.h"

#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace foundation {

// A failure held as a value: its kind, the text shown for it and the
// system's error code it carries (Failure::errnum; 0 when none). Made
// without a code while a failure is being handled, it keeps that one's, as
// a Failure does (handledErrnum).
struct Failed {
    FailureKind kind = FailureKind::Fail;
    std::string text;
    int errnum = handledErrnum();
};

// A caught exception as a value: the kind and code of a Failure (a native
// library failure included), Other and 0 for any other standard exception;
// the text is describeFailure's.
Failed failedOf(const std::exception &e);

// Raises a failure held as a value again: a general failure of its kind
// with its text and code.
[[noreturn]] void raise(const Failed &failure);

// A failure held as a value, worded anew (`text`: what was being done, and
// its text): of the same kind, with the same code.
Failed reworded(const Failed &failure, std::string text);

template <typename T>
class Result {
public:
    Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
    Result(Failed failure) : held_(std::in_place_index<1>, std::move(failure)) {}
    static Result failure(FailureKind kind, std::string text) { return Result(Failed{kind, std::move(text)}); }

    bool ok() const noexcept { return held_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // The value; asking a failed result for it is an internal error.
    T &value() & { return std::get<0>(checked(true)); }
    const T &value() const & { return std::get<0>(checked(true)); }
    T &&value() && { return std::get<0>(std::move(checked(true))); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    // The failure, its kind and its text; asking a result that holds a value
    // for them is an internal error.
    const Failed &failure() const { return std::get<1>(checked(false)); }
    FailureKind kind() const { return failure().kind; }
    const std::string &error() const { return failure().text; }

private:
    std::variant<T, Failed> &checked(bool wantValue) {
        if (ok() != wantValue) misuse(wantValue);
        return held_;
    }
    const std::variant<T, Failed> &checked(bool wantValue) const {
        if (ok() != wantValue) misuse(wantValue);
        return held_;
    }
    [[noreturn]] void misuse(bool wantValue) const {
        if (wantValue) throw Fail("Internal error: the value of a failed result was asked for: " + error());
        throw Fail("Internal error: the failure of a result that holds a value was asked for");
    }

    std::variant<T, Failed> held_;
};

}  // namespace foundation
