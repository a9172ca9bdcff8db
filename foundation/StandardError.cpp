/*
 * Writes the whole text to descriptor 2 with raw write calls, retrying after EINTR or a partial
 * write and stopping silently on any other error.
 */
#include "foundation/StandardError.h"

#include <cerrno>
#include <unistd.h>

namespace foundation {

void writeStandardError(std::string_view text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(2, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace foundation
