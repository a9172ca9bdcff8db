#include "protocol/RealTimeText.h"


namespace protocol {

void appendRealTimeText(std::string &out, foundation::RealTime t) {
    // A RealTime lies within +-maxTicks, so its magnitude always has a 64-bit
    // representation.
    const int64_t ticks = t.ticks();
    static const char hex[] = "0123456789ABCDEF";
    const size_t at = out.size();
    out += "RTx+0000000000000000";
    char *s = out.data() + at;
    if (ticks < 0) s[3] = '-';
    uint64_t mag = ticks < 0 ? static_cast<uint64_t>(-ticks) : static_cast<uint64_t>(ticks);
    for (int i = 19; i >= 4; --i, mag >>= 4) s[i] = hex[mag & 0xF];
}

std::string realTimeToJsonText(foundation::RealTime t) {
    std::string s;
    appendRealTimeText(s, t);
    return s;
}

namespace {

int digitValue(char c, int radix) {
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return -1;
    return v < radix ? v : -1;
}

bool isScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Scans the whole of s as one integer of the radix: leading white space, an
// optional sign ("-" or "~" for negative), for radix 16 an optional "0x", at
// least one digit, nothing after. Digits accumulate as a negative number so
// that 2^63 in magnitude fits; any overflow fails.
std::optional<int64_t> scanInteger(std::string_view s, int radix) {
    size_t i = 0;
    while (i < s.size() && isScanSpace(s[i])) ++i;
    if (i >= s.size()) return std::nullopt;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-' || s[i] == '~') {
        negative = s[i] != '+';
        ++i;
    }
    if (radix == 16 && i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        digitValue(s[i + 2], 16) >= 0)
        i += 2;
    if (i >= s.size() || digitValue(s[i], radix) < 0) return std::nullopt;
    int64_t acc = 0;
    for (; i < s.size(); ++i) {
        int d = digitValue(s[i], radix);
        if (d < 0) return std::nullopt;  // nothing may follow the digits
        if (__builtin_mul_overflow(acc, static_cast<int64_t>(radix), &acc)) return std::nullopt;
        if (__builtin_sub_overflow(acc, static_cast<int64_t>(d), &acc)) return std::nullopt;
    }
    if (negative) return acc;
    if (acc == INT64_MIN) return std::nullopt;
    return -acc;
}

}  // namespace

std::optional<foundation::RealTime> realTimeFromJsonText(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    int radix;
    if (text.substr(0, 3) == "RTd")
        radix = 10;
    else if (text.substr(0, 3) == "RTx")
        radix = 16;
    else
        return std::nullopt;
    char sign = text[3];
    auto magnitude = scanInteger(text.substr(4), radix);
    if (!magnitude || *magnitude < 0 || *magnitude > foundation::RealTime::maxTicks) return std::nullopt;
    if (sign == '-') return foundation::RealTime::fromTicks(-*magnitude);
    if (sign == '+') return foundation::RealTime::fromTicks(*magnitude);
    return std::nullopt;
}

}  // namespace protocol
