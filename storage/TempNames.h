// The naming state of the temporary files made through one temporary folder
// and its copies (TempFolder::names): the number of the next name in a named
// folder, and the source of the random suffixes of names under /tmp, seeded
// at the first such name. The server's folder has one for the process; the
// names it gives are described in TempBackingFile.h.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

namespace storage {

struct TempNames {
    int64_t counter = 0;                         // N of the next "T-P-S-N" name
    std::optional<std::mt19937_64> suffixes;     // none until the first name under /tmp
};

}  // namespace storage
