#include "protocol/Base64.h"

namespace protocol::Base64 {

size_t appendTo(std::string &out, const void *bytes, size_t n) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *b = static_cast<const unsigned char *>(bytes);
    // Grown once and filled through a pointer: a pane's payload is a megabyte.
    const size_t at = out.size(), length = (n + 2) / 3 * 4;
    out.resize(at + length, '=');
    char *to = out.data() + at;
    size_t i = 0;
    for (; i + 3 <= n; i += 3, to += 4) {
        const unsigned v = (unsigned(b[i]) << 16) | (unsigned(b[i + 1]) << 8) | b[i + 2];
        to[0] = alphabet[v >> 18];
        to[1] = alphabet[(v >> 12) & 63];
        to[2] = alphabet[(v >> 6) & 63];
        to[3] = alphabet[v & 63];
    }
    // One or two bytes left: two or three characters, the rest stays "=".
    if (i < n) {
        const unsigned v = (unsigned(b[i]) << 16) | (i + 1 < n ? unsigned(b[i + 1]) << 8 : 0u);
        to[0] = alphabet[v >> 18];
        to[1] = alphabet[(v >> 12) & 63];
        if (i + 1 < n) to[2] = alphabet[(v >> 6) & 63];
    }
    return length;
}

std::string encode(const void *bytes, size_t n) {
    std::string out;
    appendTo(out, bytes, n);
    return out;
}

}  // namespace protocol::Base64
