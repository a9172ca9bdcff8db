// The instance numbers of the audio accesses opened through one temporary
// folder and its copies (TempFolder::accesses): the number of the next
// decode-to-cache access and of the next direct access, each counted from 0,
// that their log lines show. The server's folder has one for the process, so
// the numbers run on across sessions; a folder from a bare path (tests) has
// its own, and a test that needs other numbers sets them there.
#pragma once

#include "foundation/MathUtil.h"

#include <cstdint>

namespace storage {

// Each take gives the current value and counts on; taking the largest value
// raises Overflow.
struct InstanceCounter {
    int64_t next = 0;
    int64_t take() {
        const int64_t n = next;
        next = foundation::Checked::add(n, 1);
        return n;
    }
};

struct AccessNumbers {
    InstanceCounter fileBacked;  // RandomAccessFileBackedFromAudioFile
    InstanceCounter direct;      // RandomAccessDirectFromSeekableAudioFile
};

}  // namespace storage
