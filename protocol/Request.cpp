/*
 * Decodes one parsed request line into a ConvertedRequest or an EnvelopeFailure. requestFromJson
 * checks the envelope itself (an object, then request-id, then body), looks up the request-type
 * name in requestTypeNames, and hands the body to decodeBody. decodeBody runs the informational
 * surplus check and then the one decoder for that type. Each decoder returns a Decoded holding
 * either the request or a failure text. requestFromJson logs every failure and attaches the id to
 * it once the id is known; the shared text helpers keep the same wording across types.
 */
#include "protocol/Request.h"

#include "foundation/Log.h"
#include "foundation/Real.h"
#include "protocol/RealTimeText.h"

namespace protocol {

namespace {

// Indexed by RequestType: fromName casts a position to the enum and requestTypeName reads by the
// enum's value, so this order must follow the enum's declaration order exactly.
const char *const requestTypeNames[] = {
    "new-session",   "load-files",    "set-reference-tuning-frequency", "set-visual-mode",
    "set-tracked-location", "clear-tracked-location", "play-reposition", "play-continue",
    "set-overlay-level",    "set-positions",          "set-scene",       "set-alignment-reference",
};

// Exact, case-sensitive linear search. The position of the first equal name becomes the enum
// value, e.g. "play-reposition" at index 6 gives RequestType::PlayReposition; an unknown name
// gives nothing.
template <typename E, size_t N>
std::optional<E> fromName(const char *const (&names)[N], std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) return static_cast<E>(i);
    return std::nullopt;
}

// Joins with ", ": {"centre", "timePerUnit"} gives "centre, timePerUnit", and an empty list gives
// an empty string.
std::string joined(const std::vector<std::string> &names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += names[i];
    }
    return s;
}

// E.g. {"dpi"} gives: expected fields [dpi] are missing or wrongly-typed. It is used both for an
// absent field and for one whose type or RealTime text is wrong.
std::string missingOrWrong(const std::vector<std::string> &names) {
    return "expected fields [" + joined(names) + "] are missing or wrongly-typed";
}

// Rounds to the nearest integer, ties to even. Nothing when the result is not
// finite or lies outside the signed 64-bit range (compared as doubles, so no
// out-of-range cast is ever made).
std::optional<int64_t> roundedInteger(double x) {
    // 2^63 is exact as a double. The upper bound is exclusive because 2^63 exceeds INT64_MAX,
    // while -2^63 is INT64_MIN and is kept. NaN fails both comparisons and gives nothing; e.g.
    // 1e19 gives nothing and 1024.5 gives 1024.
    constexpr double two63 = 9223372036854775808.0;
    double r = foundation::Real::roundHalfEven(x);
    if (!(r >= -two63 && r < two63)) return std::nullopt;
    return static_cast<int64_t>(r);
}

std::string outOfRange(const char *field) { return std::string("integer out of range for \"") + field + "\""; }

// The outcome of decoding one body: the request, or the failure text.
using Decoded = std::variant<Request, std::string>;

// The body fields that the types with a surplus check expect.
const std::vector<std::string> *expectedFields(RequestType type) {
    // Function-local statics, so the returned pointers stay valid for the rest of the program.
    static const std::vector<std::string> none, loadFiles{"filenames"}, tracked{"recording-id", "time", "y"},
        playContinue{"blocksize", "looping"}, reposition{"time"}, clear{"recording-id"},
        alignment{"filename", "method"}, scene{"with-alignment-regions", "size-hint", "dpi"};
    // Only these types are checked; the rest return null and skip the check. NewSession expects
    // nothing, so any member of its body besides "request-type" is reported.
    switch (type) {
    case RequestType::NewSession: return &none;
    case RequestType::LoadFiles: return &loadFiles;
    case RequestType::SetTrackedLocation: return &tracked;
    case RequestType::PlayContinue: return &playContinue;
    case RequestType::PlayReposition: return &reposition;
    case RequestType::ClearTrackedLocation: return &clear;
    case RequestType::SetAlignmentReference: return &alignment;
    case RequestType::SetScene: return &scene;
    default: return nullptr;
    }
}

// Reports body members that the type does not read. Informational only.
void surplusCheck(RequestType type, const IndexedJson &body) {
    const std::vector<std::string> *expected = expectedFields(type);
    // Gated by the INFO level alone; the line carries no category prefix.
    if (!expected || !foundation::Log::isLevelEnabled(foundation::LogLevel::Info) || !body.isObject()) return;
    std::vector<std::string> surplus;
    // "request-type" is always allowed, since the type name lives in the body. Surplus names are
    // listed in the order forEach visits them.
    body.asObject().forEach([&](const std::string &name, const IndexedJson &) {
        if (name == "request-type") return;
        for (const std::string &e : *expected)
            if (e == name) return;
        surplus.push_back(name);
    });
    if (!surplus.empty())
        foundation::Log::emit(foundation::LogLevel::Info, "Request: Surplus fields [%1] found in: %2",
                              {joined(surplus), foundation::Log::excerpt(body.text())});
}

const IndexedJson *field(const std::string &name, const IndexedJson &body) { return JsonObjectFields::lookup(name, body); }

Decoded decodeLoadFiles(const IndexedJson &body) {
    const IndexedJson *f = field("filenames", body);
    if (!f) return "mandatory field \"filenames\" not found";
    if (f->type() != Json::Type::Array) return "array expected for \"filenames\"";
    request::LoadFiles r;
    r.filenames.reserve(f->asArray().size());
    // The first non-string element fails the whole request; an empty array gives an empty file
    // list.
    for (const IndexedJson &e : f->asArray()) {
        if (e.type() != Json::Type::String) return "string expected for values in \"filenames\"";
        r.filenames.push_back(e.asString());
    }
    return r;
}

Decoded decodeTuningFrequency(const IndexedJson &body) {
    const IndexedJson *f = field("frequency", body);
    if (!f) return missingOrWrong({"frequency"});
    if (f->type() != Json::Type::Number) return "number expected for tuning frequency";
    // Any number is taken as it is; no range is checked here.
    return request::SetReferenceTuningFrequency{f->asNumber()};
}

Decoded decodeVisualMode(const IndexedJson &body) {
    const IndexedJson *f = field("mode", body);
    if (!f) return missingOrWrong({"mode"});
    if (f->type() != Json::Type::String) return "string expected for visual mode";
    auto mode = visualModeFromName(f->asString());
    if (!mode) return "unknown visual mode";
    return request::SetVisualMode{*mode};
}

Decoded decodeOverlayLevel(const IndexedJson &body) {
    const IndexedJson *f = field("level", body);
    if (!f) return missingOrWrong({"level"});
    if (f->type() != Json::Type::String) return "string expected for overlay level";
    auto level = overlayLevelFromName(f->asString());
    if (!level) return "unknown overlay level";
    return request::SetOverlayLevel{*level};
}

Decoded decodeTrackedLocation(const IndexedJson &body) {
    // found is false when a spec fails, and missing then lists the failed fields. values follow
    // the order of the specs, so index 1 is the time text and index 2 is y.
    auto g = JsonObjectFields::lookupTyped(
        {JsonFieldSpec::string("recording-id"), JsonFieldSpec::string("time"), JsonFieldSpec::number("y")}, body);
    if (!g.found) return missingOrWrong(g.missing);
    auto time = realTimeFromJsonText(g.values[1]->asString());
    // A string that is not RealTime text is reported in the same words as a missing time, unlike
    // decodePlayReposition, which has its own text.
    if (!time) return missingOrWrong({"time"});
    return request::SetTrackedLocation{g.values[0]->asString(), TrackedLocation{*time, g.values[2]->asNumber()}};
}

Decoded decodeClearTrackedLocation(const IndexedJson &body) {
    const IndexedJson *f = field("recording-id", body);
    if (!f) return missingOrWrong({"recording-id"});
    if (f->type() != Json::Type::String) return "string expected for \"recording-id\"";
    return request::ClearTrackedLocation{f->asString()};
}

Decoded decodePlayReposition(const IndexedJson &body) {
    const IndexedJson *f = field("time", body);
    if (!f) return "mandatory field \"time\" not found";
    if (f->type() != Json::Type::String) return "string expected for \"time\"";
    auto time = realTimeFromJsonText(f->asString());
    if (!time) return "RealTime string expected for \"time\"";
    return request::PlayReposition{*time};
}

Decoded decodePlayContinue(const IndexedJson &body) {
    const IndexedJson *b = field("blocksize", body);
    if (!b) return "mandatory field \"blocksize\" not found";
    if (b->type() != Json::Type::Number) return "number expected for \"blocksize\"";
    bool looping = false;
    // Optional and false when absent. A wrongly typed looping is reported before an out-of-range
    // blocksize, because it is checked first.
    if (const IndexedJson *l = field("looping", body)) {
        if (l->type() != Json::Type::Bool) return "bool expected for \"looping\"";
        looping = l->asBool();
    }
    // Rounded half to even: 1024.5 gives 1024, and 1e19 gives the out-of-range text.
    auto blocksize = roundedInteger(b->asNumber());
    if (!blocksize) return outOfRange("blocksize");
    return request::PlayContinue{*blocksize, looping};
}

Decoded decodePositions(const IndexedJson &body) {
    const IndexedJson *f = field("positions", body);
    if (!f) return missingOrWrong({"positions"});
    if (f->type() != Json::Type::Array) return "array expected for \"positions\"";
    request::SetPositions r;
    // Each element needs both strings, and the first bad element ends decoding. An empty array is
    // accepted and gives no positions.
    for (const IndexedJson &e : f->asArray()) {
        auto g = JsonObjectFields::lookupTyped({JsonFieldSpec::string("centre"), JsonFieldSpec::string("timePerUnit")}, e);
        if (!g.found) return missingOrWrong(g.missing);
        auto centre = realTimeFromJsonText(g.values[0]->asString());
        auto timePerUnit = realTimeFromJsonText(g.values[1]->asString());
        // Both bad times are named in one text, e.g. "expected fields [centre, timePerUnit] are
        // missing or wrongly-typed".
        std::vector<std::string> bad;
        if (!centre) bad.push_back("centre");
        if (!timePerUnit) bad.push_back("timePerUnit");
        if (!bad.empty()) return missingOrWrong(bad);
        r.positions.push_back(PanePosition{*centre, *timePerUnit});
    }
    return r;
}

Decoded decodeScene(const IndexedJson &body) {
    // All three fields are read; their failures are reported in this order.
    std::string sizeFailure, regionsFailure, dpiFailure;
    request::SetScene r;
    if (const IndexedJson *s = field("size-hint", body)) {
        auto g = JsonObjectFields::lookupTyped({JsonFieldSpec::number("width"), JsonFieldSpec::number("height")}, *s);
        if (!g.found) {
            sizeFailure = missingOrWrong(g.missing);
        } else {
            auto w = roundedInteger(g.values[0]->asNumber());
            auto h = roundedInteger(g.values[1]->asNumber());
            // Width is tested first, so when both are out of range only width is named.
            if (!w)
                sizeFailure = outOfRange("width");
            else if (!h)
                sizeFailure = outOfRange("height");
            else
                r.sizeHint = SizeHint{*w, *h};
        }
    } else {
        sizeFailure = missingOrWrong({"size-hint"});
    }
    // Optional: when absent, withAlignmentRegions stays false and no failure is recorded, unlike
    // size-hint and dpi.
    if (const IndexedJson *a = field("with-alignment-regions", body)) {
        if (a->type() == Json::Type::Bool)
            r.withAlignmentRegions = a->asBool();
        else
            regionsFailure = "bool expected for \"with-alignment-regions\"";
    }
    if (const IndexedJson *d = field("dpi", body)) {
        if (d->type() != Json::Type::Number) {
            dpiFailure = "number expected for \"dpi\"";
        } else if (auto dpi = roundedInteger(d->asNumber())) {
            r.dpi = *dpi;
        } else {
            dpiFailure = outOfRange("dpi");
        }
    } else {
        dpiFailure = missingOrWrong({"dpi"});
    }
    // The first non-empty text wins; e.g. a missing size-hint together with a wrongly typed dpi
    // reports only the size-hint text.
    for (std::string *f : {&sizeFailure, &regionsFailure, &dpiFailure})
        if (!f->empty()) return std::move(*f);
    return r;
}

Decoded decodeAlignmentReference(const IndexedJson &body) {
    // The method is checked before the filename, so an unknown method is reported even when the
    // filename is missing too.
    const IndexedJson *m = field("method", body);
    if (!m) return "mandatory field \"method\" not found";
    if (m->type() != Json::Type::String) return "string expected for \"method\"";
    auto method = alignmentMethodFromName(m->asString());
    if (!method) return "unknown alignment method";
    const IndexedJson *f = field("filename", body);
    if (!f) return "mandatory field \"filename\" not found";
    if (f->type() != Json::Type::String) return "string expected for \"filename\"";
    return request::SetAlignmentReference{f->asString(), *method};
}

Decoded decodeBody(RequestType type, const IndexedJson &body) {
    // The surplus check runs before decoding, so surplus members are logged even for a body that
    // then fails.
    surplusCheck(type, body);
    switch (type) {
    case RequestType::NewSession: return request::NewSession{};
    case RequestType::LoadFiles: return decodeLoadFiles(body);
    case RequestType::SetReferenceTuningFrequency: return decodeTuningFrequency(body);
    case RequestType::SetVisualMode: return decodeVisualMode(body);
    case RequestType::SetTrackedLocation: return decodeTrackedLocation(body);
    case RequestType::ClearTrackedLocation: return decodeClearTrackedLocation(body);
    case RequestType::PlayReposition: return decodePlayReposition(body);
    case RequestType::PlayContinue: return decodePlayContinue(body);
    case RequestType::SetOverlayLevel: return decodeOverlayLevel(body);
    case RequestType::SetPositions: return decodePositions(body);
    case RequestType::SetScene: return decodeScene(body);
    case RequestType::SetAlignmentReference: return decodeAlignmentReference(body);
    }
    // Reached only for a value outside the enumerators, which fromName never yields.
    return std::string("unrecognised value for \"request-type\"");
}

void logFailure(const std::string &text, const IndexedJson &where) {
    foundation::Log::warning(foundation::LogCategory::App, "Request: Failed to convert JSON: %1 in: %2",
                             [&] { return foundation::LogArgs{text, foundation::Log::excerpt(where.text())}; });
}

// Logs the whole line, since the body may be absent. Failures found after the id is known log only
// the body.
RequestConversion envelopeFailure(std::string text, const IndexedJson &line) {
    logFailure(text, line);
    return EnvelopeFailure{std::move(text)};
}

}  // namespace

// Precondition: type is one of the enumerators, because its value indexes requestTypeNames without
// a bounds check.
const char *requestTypeName(RequestType type) { return requestTypeNames[static_cast<size_t>(type)]; }

RequestConversion requestFromJson(const IndexedJson &line) {
    // A line or a body that is there but is no object is of the wrong type,
    // not without its fields.
    if (!line.isObject()) return envelopeFailure("request line is of the wrong type: object expected", line);
    const IndexedJson *id = JsonObjectFields::lookup("request-id", line);
    const IndexedJson *body = JsonObjectFields::lookup("body", line);
    // A missing id is reported first. With a non-number id, a missing body outranks the type
    // error. Both kinds are answered without an id.
    if (!id) return envelopeFailure("mandatory field \"request-id\" not found", line);
    if (id->type() != Json::Type::Number) {
        if (!body) return envelopeFailure("mandatory field \"body\" not found", line);
        return envelopeFailure("number expected for \"request-id\"", line);
    }
    if (!body) return envelopeFailure("mandatory field \"body\" not found", line);
    // The id is rounded like other integers: 7.5 gives 8, and 1e20 is out of range and makes an
    // envelope failure.
    auto requestId = roundedInteger(id->asNumber());
    if (!requestId) return envelopeFailure(outOfRange("request-id"), line);

    // From here on the id is known, so failures come back with it as a RequestFailure and are
    // logged with the body's text.
    auto failed = [&](std::string text) -> RequestConversion {
        logFailure(text, *body);
        return ConvertedRequest{*requestId, RequestFailure{std::move(text)}};
    };

    if (!body->isObject()) return failed("field \"body\" is of the wrong type: object expected");

    // "request-type" belongs in the body; a line that carries it beside the
    // body instead is understood too.
    const IndexedJson *type = JsonObjectFields::lookup("request-type", *body);
    // The line has already passed the object check, so asObject is valid here. The body is
    // searched first, so its member wins when both carry one.
    if (!type) type = line.asObject().find("request-type");
    if (!type) return failed("mandatory field \"request-type\" not found");
    if (type->type() != Json::Type::String) return failed("string expected for \"request-type\"");
    auto kind = fromName<RequestType>(requestTypeNames, type->asString());
    if (!kind) return failed("unrecognised value for \"request-type\"");

    Decoded d = decodeBody(*kind, *body);
    if (auto *text = std::get_if<std::string>(&d)) return failed(std::move(*text));
    return ConvertedRequest{*requestId, std::move(std::get<Request>(d))};
}

}  // namespace protocol
