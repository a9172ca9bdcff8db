// The text form in which a RealTime crosses the protocol.
//
// Written: "RTx", the sign ("+" for zero and positive values) and exactly 16
// upper-case hexadecimal digits of the magnitude. Read: "RTx" (hexadecimal)
// or "RTd" (decimal), a sign, then an integer of that radix, whose magnitude
// may not exceed RealTime::maxTicks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/RealTime.h"

namespace protocol {

std::string realTimeToJsonText(foundation::RealTime t);
// The same text appended to `out` (no quotes).
void appendRealTimeText(std::string &out, foundation::RealTime t);

// The RealTime of a text, or nothing when the text is not a RealTime text.
std::optional<foundation::RealTime> realTimeFromJsonText(std::string_view text);

}  // namespace protocol
