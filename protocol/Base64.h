// Standard base64 (RFC 4648): the alphabet A-Z a-z 0-9 + /, "=" padding, no
// line breaks. n bytes give 4 * ((n + 2) / 3) characters.
#pragma once

#include <cstddef>
#include <string>

namespace protocol::Base64 {

std::string encode(const void *bytes, size_t n);
// The same characters appended to out; returns their count.
size_t appendTo(std::string &out, const void *bytes, size_t n);

}  // namespace protocol::Base64
