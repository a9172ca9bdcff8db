/*
 * Converts between the member-order Json and the keyed IndexedJson, and prints keyed text straight
 * from a Json. fromJson and toJson recurse element by element, and objects pass through
 * JsonFieldMap, whose insertIfAbsent keeps the first of a repeated name while forEach yields names
 * in ascending order, so a round trip sorts and deduplicates. textOf reaches the same text by
 * sorting pointers to a Json's members instead. The typed accessors raise a Fail on the wrong
 * type, while the two field lookups log a warning and give an empty answer.
 */
#include "protocol/IndexedJson.h"

#include <algorithm>

#include "foundation/Failure.h"
#include "foundation/Log.h"

namespace protocol {

namespace {
// Being noreturn, each accessor's std::get below runs only when the variant holds the wanted
// alternative, so a caller sees this internal-error Fail, not std::bad_variant_access.
[[noreturn]] void wrongType(const char *wanted) {
    throw foundation::Fail(std::string("Internal error: IndexedJson value is not ") + wanted);
}
}  // namespace

IndexedJson IndexedJson::fromJson(const Json &json) {
    IndexedJson r;
    switch (json.type()) {
    // Null leaves value_ as the default monostate.
    case Type::Null: break;
    case Type::Bool: r.value_ = json.asBool(); break;
    case Type::Number: r.value_ = json.asNumber(); break;
    case Type::String: r.value_ = json.asString(); break;
    case Type::Array: {
        std::vector<IndexedJson> elements;
        elements.reserve(json.asArray().size());
        for (const Json &e : json.asArray()) elements.push_back(fromJson(e));
        // The finished vector is frozen behind a shared const pointer, so copies of the result
        // share its elements.
        r.value_ = std::make_shared<const std::vector<IndexedJson>>(std::move(elements));
        break;
    }
    case Type::Object: {
        // For members b:1, a:2, b:3 the map ends as a:2, b:1; the second b's value is never
        // converted.
        JsonFieldMap map;
        for (const JsonMember &m : json.asObject()) {
            // A repeated name is skipped without converting its value.
            if (map.find(m.name)) continue;
            // The map is persistent: insertIfAbsent returns a new map, which JsonFieldMap stores
            // back into its member.
            map.insertIfAbsent(m.name, fromJson(m.value));
        }
        r.value_ = std::make_shared<const JsonFieldMap>(std::move(map));
        break;
    }
    }
    return r;
}

Json IndexedJson::toJson() const {
    switch (type()) {
    case Type::Null: return Json::null();
    case Type::Bool: return Json::boolean(asBool());
    case Type::Number: return Json::number(asNumber());
    case Type::String: return Json::string(asString());
    case Type::Array: {
        JsonArray elements;
        elements.reserve(asArray().size());
        for (const IndexedJson &e : asArray()) elements.push_back(e.toJson());
        return Json::array(std::move(elements));
    }
    case Type::Object: {
        JsonMembers members;
        members.reserve(asObject().size());
        // forEach walks in ascending name order, so the rebuilt Json object is sorted and holds no
        // repeated names.
        asObject().forEach([&](const std::string &name, const IndexedJson &v) { members.push_back({name, v.toJson()}); });
        return Json::object(std::move(members));
    }
    }
    // Reached only for a type() outside the enumeration.
    return Json::null();
}

// Builds the whole Json first; textOf skips that step.
std::string IndexedJson::text() const { return toJson().serialise(); }

namespace {

// Arrays and objects are written here, while scalars go to serialiseTo, so numbers and strings
// print exactly as Json::serialise prints them.
void appendKeyed(std::string &out, const Json &json) {
    switch (json.type()) {
    case Json::Type::Array: {
        out += '[';
        bool first = true;
        for (const Json &e : json.asArray()) {
            if (!first) out += ',';
            first = false;
            appendKeyed(out, e);
        }
        out += ']';
        return;
    }
    case Json::Type::Object: {
        const JsonMembers &members = json.asObject();
        std::vector<const JsonMember *> order;
        order.reserve(members.size());
        // Pointers avoid copying names and values; they stay valid while json lives.
        for (const JsonMember &m : members) order.push_back(&m);
        // Stable, so that of repeated names the first comes first.
        std::stable_sort(order.begin(), order.end(),
                         [](const JsonMember *a, const JsonMember *b) { return a->name < b->name; });
        out += '{';
        const std::string *previous = nullptr;
        for (const JsonMember *m : order) {
            // With order a:2, b:1, b:3, the b:3 entry is skipped, printing {"a":2,"b":1}, the same
            // as fromJson(json).text().
            if (previous != nullptr && *previous == m->name) continue;
            // A comma goes before every kept member but the first.
            if (previous != nullptr) out += ',';
            previous = &m->name;
            appendJsonString(out, m->name);
            out += ':';
            appendKeyed(out, m->value);
        }
        out += '}';
        return;
    }
    default: json.serialiseTo(out); return;
    }
}

}  // namespace

std::string IndexedJson::textOf(const Json &json) {
    std::string out;
    appendKeyed(out, json);
    return out;
}

bool IndexedJson::asBool() const {
    if (type() != Type::Bool) wrongType("a bool");
    return std::get<bool>(value_);
}

double IndexedJson::asNumber() const {
    if (type() != Type::Number) wrongType("a number");
    return std::get<double>(value_);
}

const std::string &IndexedJson::asString() const {
    if (type() != Type::String) wrongType("a string");
    return std::get<std::string>(value_);
}

const std::vector<IndexedJson> &IndexedJson::asArray() const {
    if (type() != Type::Array) wrongType("an array");
    return *std::get<std::shared_ptr<const std::vector<IndexedJson>>>(value_);
}

const JsonFieldMap &IndexedJson::asObject() const {
    if (type() != Type::Object) wrongType("an object");
    return *std::get<std::shared_ptr<const JsonFieldMap>>(value_);
}

namespace JsonObjectFields {

const IndexedJson *lookup(const std::string &name, const IndexedJson &value) {
    if (!value.isObject()) {
        // Shown at WARNING whatever LOGCATS says, and without a category prefix.
        if (foundation::Log::isLevelEnabled(foundation::LogLevel::Warning))
            foundation::Log::emit(foundation::LogLevel::Warning,
                                  "JsonObjectFields: object expected when looking up field %1 in %2",
                                  {name, foundation::Log::excerpt(value.text())});
        return nullptr;
    }
    return value.asObject().find(name);
}

FieldLookupResult lookupTyped(const std::vector<JsonFieldSpec> &specs, const IndexedJson &value) {
    FieldLookupResult r;
    if (!value.isObject()) {
        if (foundation::Log::isLevelEnabled(foundation::LogLevel::Warning))
            foundation::Log::emit(foundation::LogLevel::Warning, "JsonObjectFields: object expected in %1",
                                  {foundation::Log::excerpt(value.text())});
        // Not an object: found stays false and missing stays empty.
        return r;
    }
    const JsonFieldMap &map = value.asObject();
    for (const JsonFieldSpec &spec : specs) {
        const IndexedJson *v = map.find(spec.name);
        auto wanted = spec.kind == JsonFieldSpec::Kind::Number ? Json::Type::Number : Json::Type::String;
        // A present member of the wrong type counts as missing, just like an absent one.
        if (v && v->type() == wanted)
            r.values.push_back(v);
        else
            r.missing.push_back(spec.name);
    }
    // All or nothing: for specs number x and string y on {"x":1,"y":2}, y is missing, values is
    // cleared and found is false, so no caller gets a partial set.
    r.found = r.missing.empty();
    if (!r.found) r.values.clear();
    return r;
}

}  // namespace JsonObjectFields

}  // namespace protocol
