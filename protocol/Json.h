// JSON values as they arrive on a request line and leave on a response line.
//
// A Json is one of null, bool, number (a double), string (bytes, not checked
// as UTF-8), array or object. Objects keep their members in the order they
// were given, repeated names included; the keyed form with members sorted by
// name is IndexedJson. Values are immutable: arrays and objects are shared by
// reference, so copying a Json is cheap.
#pragma once

#include "foundation/Result.h"

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace protocol {

class Json;

struct JsonMember;

using JsonArray = std::vector<Json>;
using JsonMembers = std::vector<JsonMember>;

class Json {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Json() = default;  // null
    static Json null() { return Json(); }
    static Json boolean(bool b);
    static Json number(double x);
    static Json string(std::string s);
    static Json array(JsonArray elements);
    static Json object(JsonMembers members);

    Type type() const { return static_cast<Type>(value_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isNumber() const { return type() == Type::Number; }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }

    // Each raises an internal-error failure when the value has another type.
    bool asBool() const;
    double asNumber() const;
    const std::string &asString() const;
    const JsonArray &asArray() const;
    const JsonMembers &asObject() const;

    // Parses one line: the whole text must hold exactly one value. Never
    // raises; every failure is an error message (of kind Fail).
    static foundation::Result<Json> parse(std::string_view text);

    // Compact JSON text, no white space, members in the order held.
    std::string serialise() const;
    void serialiseTo(std::string &out) const;

    // Structural equality (numbers compare as doubles; member order counts).
    friend bool operator==(const Json &a, const Json &b);

private:
    std::variant<std::monostate, bool, double, std::string, std::shared_ptr<const JsonArray>,
                 std::shared_ptr<const JsonMembers>>
        value_;
};

struct JsonMember {
    std::string name;
    Json value;
    friend bool operator==(const JsonMember &a, const JsonMember &b) = default;
};

// Nesting deeper than this many arrays and objects is refused by the parser.
inline constexpr int jsonMaxNesting = 512;

// The text of one JSON number as the printer writes it: integral values of
// magnitude below 2^63 exactly as integers, other finite values with the
// general 12-significant-digit real text, and non-finite values as null.
void appendJsonNumber(std::string &out, double x);

// A string's JSON text: quoted, with the quotation mark, the backslash and the
// bytes below 0x20 escaped; every other byte copied unchanged.
void appendJsonString(std::string &out, std::string_view s);

}  // namespace protocol
