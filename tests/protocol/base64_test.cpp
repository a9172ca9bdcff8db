/*
 * Checks Base64 encoding against the RFC 4648 vectors plus a four-byte input holding a zero byte,
 * through both encode and appendTo.
 */
#include <gtest/gtest.h>

#include "protocol/Base64.h"

namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF\x00", 4), "+/+/AA=="},
    };
    for (const auto &[in, out] : cases) {
        EXPECT_EQ(protocol::Base64::encode(in.data(), in.size()), out) << out;
        // Appended after text already there, which stays as it was.
        std::string line = "ab=";
        // appendTo returns the count of characters it added: 4 for "foo", the length of "Zm9v",
        // and 0 for empty input.
        EXPECT_EQ(protocol::Base64::appendTo(line, in.data(), in.size()), out.size()) << out;
        EXPECT_EQ(line, "ab=" + out);
    }
}

}  // namespace
