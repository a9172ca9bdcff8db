// Small pieces the audio accesses share: their instance counters, the guard
// that deletes a native read stream on every way out, and the copying of
// names the native interface returns.
#pragma once

#include "foundation/MathUtil.h"
#include "native/ks_native.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace audiofile {

// A process-wide instance counter: each take gives the current value and
// counts on; taking the largest value raises Overflow.
struct InstanceCounter {
    int64_t next = 0;
    int64_t take() {
        const int64_t n = next;
        next = foundation::Checked::add(n, 1);
        return n;
    }
};

// Deletes the read stream when it goes, unless released first.
struct ReadStreamGuard {
    ReadStreamHandle *handle;
    ~ReadStreamGuard() {
        if (handle) ksar_delete_read_stream(handle);
    }
    ReadStreamHandle *release() { return std::exchange(handle, nullptr); }
};

// A track or artist name from the native interface, released there; an
// empty name is none.
std::optional<std::string> takeName(char *text, void (*release)(char *));

}  // namespace audiofile
