// The output loop of the raw payload writer, with the write call as a
// parameter so that its handling of partial and failed writes can be shown.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace kestrum {

using WriteCall = ssize_t (*)(int fd, const void *buffer, size_t length);

// Writes count elements of elementSize bytes to fd through write; returns the
// whole elements written. A write call that fails with ECANCELED (its caller
// gave the output up) ends the loop without the failure report.
int64_t writeElements(int fd, const void *buffer, int64_t elementSize, int64_t count, WriteCall write);

}  // namespace kestrum
