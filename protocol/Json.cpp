/*
 * Builds and reads Json values and prints them as compact JSON text. The factories store scalars
 * directly in the variant and arrays and objects in shared const vectors; the typed accessors
 * check the type before reading. serialiseTo walks a value recursively and hands numbers and
 * strings to appendJsonNumber and appendJsonString, which IndexedJson's keyed printer also calls,
 * so both forms print scalars alike.
 */
#include "protocol/Json.h"

#include <cmath>
#include <cstdio>

#include "foundation/Failure.h"
#include "foundation/Format.h"

namespace protocol {

Json Json::boolean(bool b) {
    Json j;
    j.value_ = b;
    return j;
}

Json Json::number(double x) {
    Json j;
    j.value_ = x;
    return j;
}

Json Json::string(std::string s) {
    Json j;
    j.value_ = std::move(s);
    return j;
}

Json Json::array(JsonArray elements) {
    Json j;
    // Shared and const, so copying the Json copies only the pointer.
    j.value_ = std::make_shared<const JsonArray>(std::move(elements));
    return j;
}

Json Json::object(JsonMembers members) {
    Json j;
    j.value_ = std::make_shared<const JsonMembers>(std::move(members));
    return j;
}

namespace {
[[noreturn]] void wrongJsonType(const char *wanted) {
    throw foundation::Fail(std::string("Internal error: Json value is not ") + wanted);
}
}  // namespace

bool Json::asBool() const {
    if (!isBool()) wrongJsonType("a bool");
    return std::get<bool>(value_);
}

double Json::asNumber() const {
    if (!isNumber()) wrongJsonType("a number");
    return std::get<double>(value_);
}

const std::string &Json::asString() const {
    if (!isString()) wrongJsonType("a string");
    return std::get<std::string>(value_);
}

const JsonArray &Json::asArray() const {
    if (!isArray()) wrongJsonType("an array");
    return *std::get<std::shared_ptr<const JsonArray>>(value_);
}

const JsonMembers &Json::asObject() const {
    if (!isObject()) wrongJsonType("an object");
    return *std::get<std::shared_ptr<const JsonMembers>>(value_);
}

bool operator==(const Json &a, const Json &b) {
    // Types are compared first, so the accessor calls below never raise.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Json::Type::Null: return true;
    case Json::Type::Bool: return a.asBool() == b.asBool();
    // A NaN number is unequal even to itself, by double comparison.
    case Json::Type::Number: return a.asNumber() == b.asNumber();
    case Json::Type::String: return a.asString() == b.asString();
    case Json::Type::Array: return a.asArray() == b.asArray();
    // JsonMember's defaulted equality makes member order and repeated names count.
    case Json::Type::Object: return a.asObject() == b.asObject();
    }
    // Reached only for a type() outside the enumeration.
    return false;
}

void appendJsonNumber(std::string &out, double x) {
    if (!std::isfinite(x)) {
        // inf and nan have no JSON text; the front end's parser would reject them.
        out += "null";
        return;
    }
    // 2^63 is exact in a double; every integral double below it in magnitude
    // converts to int64_t exactly.
    constexpr double two63 = 9223372036854775808.0;
    // Strictly below 2^63, since 2^63 itself does not fit in int64_t, while -2^63 does. For
    // example, 3.0 prints as 3, -0.0 prints as 0, and 2.5 or 1e20 fall through to the real text.
    if (std::nearbyint(x) == x && x < two63 && x >= -two63) {
        char buf[24];
        // At most 20 characters including the sign, so the 24-byte buffer is enough.
        int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(x));
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    out += foundation::Format::realText(x);
}

void appendJsonString(std::string &out, std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Appends into one buffer shared by every nested value, and prints object members in held order,
// repeats included.
void Json::serialiseTo(std::string &out) const {
    switch (type()) {
    case Type::Null: out += "null"; return;
    case Type::Bool: out += asBool() ? "true" : "false"; return;
    case Type::Number: appendJsonNumber(out, asNumber()); return;
    case Type::String: appendJsonString(out, asString()); return;
    case Type::Array: {
        out += '[';
        bool first = true;
        for (const Json &e : asArray()) {
            if (!first) out += ',';
            first = false;
            e.serialiseTo(out);
        }
        out += ']';
        return;
    }
    case Type::Object: {
        out += '{';
        bool first = true;
        for (const JsonMember &m : asObject()) {
            if (!first) out += ',';
            first = false;
            appendJsonString(out, m.name);
            out += ':';
            m.value.serialiseTo(out);
        }
        out += '}';
        return;
    }
    }
}

std::string Json::serialise() const {
    std::string out;
    serialiseTo(out);
    return out;
}

}  // namespace protocol
