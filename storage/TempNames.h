// The naming state of the temporary files made through one temporary folder
// and its copies (TempFolder::names): the stamp the names carry, the number
// of the next name in a named folder, and the source of the random suffixes
// of names under /tmp, seeded at the first such name. The server's folder
// has one for the process; the names it gives are described in
// TempBackingFile.h.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <random>

namespace storage {

// What tells a server's names from other servers' in a folder, written
// "P-S" in them: a process id and a start time in clock ticks after boot.
// Servers in other pid namespaces may have the same pair, so a server's
// stamp is its own only once it has claimed it with its mark
// (TempBackingFileFn::markServer, ServerMark.h).
struct Stamp {
    int64_t process = 0;
    int64_t start = 0;
    auto operator<=>(const Stamp &) const = default;
};

// This process's id and start time (field 22 of /proc/self/stat; 0 when it
// cannot be read). Defined beside the names, in TempBackingFile.cpp.
Stamp ownStamp();

struct TempNames {
    // The stamp of every name made through the folder (files, removal
    // folders): the process's own until the server claims one at start-up,
    // before its first name.
    Stamp stamp = ownStamp();
    int64_t counter = 0;                         // N of the next "T-P-S-N" name
    std::optional<std::mt19937_64> suffixes;     // none until the first name under /tmp
};

}  // namespace storage
