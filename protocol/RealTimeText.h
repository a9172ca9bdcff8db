// The text form in which a RealTime crosses the protocol.
//
// Written: "RTx", the sign ("+" for zero and positive values) and exactly 16
// upper-case hexadecimal digits of the magnitude. Read: "RTx" (hexadecimal)
// or "RTd" (decimal), a sign, then an integer of that radix, whose magnitude
// may not exceed the RealTime limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// The largest magnitude a RealTime text may carry: 5228668955 seconds.
inline constexpr int64_t realTimeTextLimit = 9223372036620000000LL;

// Raises the overflow failure for the one value whose magnitude has no
// 64-bit representation (INT64_MIN).
std::string realTimeToJsonText(int64_t ticks);

// The ticks of a RealTime text, or nothing when the text is not one.
std::optional<int64_t> realTimeFromJsonText(std::string_view text);

}  // namespace protocol
