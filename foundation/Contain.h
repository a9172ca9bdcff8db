// The one rule of containment, used by every place that keeps a failure from
// ending the session: the work of one recording (its decoding, analyses and
// regions, in the idle pass and in request steps), the drawing of one region
// and the opening of one audio file.
//
// A failure that is a standard exception is that work's failure: it is
// caught and handed back as a value, with its kind and its standard
// description (failedOf), for the caller to report and to end the work.
// Exhausted memory is not contained: std::bad_alloc goes on, unchanged, to
// the top-level failure path, which reports it and ends the process (the
// native library ends it at once where its own buffers cannot be had). Memory
// that could not be had for one piece of work says nothing about whether the
// next piece, or the answer to the failure, can have any, so no site goes on
// as if only that work had failed. Anything that is not a standard exception
// is not caught either.
#pragma once

#include "foundation/Result.h"

#include <exception>
#include <new>
#include <optional>
#include <utility>

namespace foundation {

// Runs work(); gives the failure it raised as a value, or nothing when it ran
// through.
template <typename Work>
std::optional<Failed> contain(Work &&work) {
    try {
        std::forward<Work>(work)();
        return std::nullopt;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        return failedOf(e);
    }
}

}  // namespace foundation
