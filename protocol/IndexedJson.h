// The keyed form of a JSON value. Requests are read from it and responses
// are printed through it: every object holds its members in an ordered map
// keyed by name in unsigned byte order, and of repeated names the first is
// kept. Converting a Json to this form and back therefore sorts the members
// of every object and drops repeated names.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/RedBlackMap.h"
#include "protocol/Json.h"

namespace protocol {

class IndexedJson;
class JsonFieldMap;

class IndexedJson {
public:
    using Type = Json::Type;

    IndexedJson() = default;  // null

    static IndexedJson fromJson(const Json &json);
    Json toJson() const;
    // The compact JSON text of toJson() (members in name order).
    std::string text() const;
    // The same text as fromJson(json).text(), written straight from json
    // without building either form: members sorted by name, the first of
    // repeated names kept. Responses are printed this way.
    static std::string textOf(const Json &json);

    Type type() const { return static_cast<Type>(value_.index()); }
    bool isObject() const { return type() == Type::Object; }

    // Each raises an internal-error failure when the value has another type.
    bool asBool() const;
    double asNumber() const;
    const std::string &asString() const;
    const std::vector<IndexedJson> &asArray() const;
    const JsonFieldMap &asObject() const;

private:
    std::variant<std::monostate, bool, double, std::string, std::shared_ptr<const std::vector<IndexedJson>>,
                 std::shared_ptr<const JsonFieldMap>>
        value_;
};

// The members of an object in a persistent red-black map, keyed by name in
// unsigned byte order (a proper prefix first).
class JsonFieldMap {
public:
    // The value stored under the name, or null when there is none.
    const IndexedJson *find(const std::string &name) const { return map_.find(name); }

    // Calls f(name, value) for every member in ascending name order.
    template <typename F>
    void forEach(F &&f) const {
        map_.forEach(f);
    }

    bool empty() const { return map_.isEmpty(); }
    size_t size() const { return static_cast<size_t>(map_.count()); }

    // Adds a member unless its name is present already (then the first stays).
    void insertIfAbsent(const std::string &name, const IndexedJson &value) { map_ = map_.insertIfAbsent(name, value); }

private:
    foundation::RedBlackMap<std::string, IndexedJson> map_;
};

// One expected field of a group lookup: its name and the JSON type its value
// must have.
struct JsonFieldSpec {
    enum class Kind { Number, String };
    Kind kind;
    std::string name;

    static JsonFieldSpec number(std::string n) { return {Kind::Number, std::move(n)}; }
    static JsonFieldSpec string(std::string n) { return {Kind::String, std::move(n)}; }
};

// The result of a group lookup: every value (in spec order) when all were
// found with their types, otherwise the names of the specs that failed. The
// values point into the looked-up value and live as long as it does.
struct FieldLookupResult {
    bool found = false;
    std::vector<const IndexedJson *> values;  // when found
    std::vector<std::string> missing;         // when not found; may be empty
};

namespace JsonObjectFields {

// The member of that name when the value is an object that has it. On a
// value that is not an object logs the WARNING "JsonObjectFields: object
// expected when looking up field <name> in <text>" and gives null.
const IndexedJson *lookup(const std::string &name, const IndexedJson &value);

// Looks up a group of typed fields at once. On a value that is not an object
// logs the WARNING "JsonObjectFields: object expected in <text>" and gives a
// result with no names.
FieldLookupResult lookupTyped(const std::vector<JsonFieldSpec> &specs, const IndexedJson &value);

}  // namespace JsonObjectFields

}  // namespace protocol
