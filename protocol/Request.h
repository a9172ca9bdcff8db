// The twelve requests of the protocol and their decoding from a request line.
//
// A line is {"request-id": number, "body": {"request-type": text, ...fields}}.
// Decoding gives either an EnvelopeFailure (no usable id or no body: answered
// at once, without an id) or a ConvertedRequest with the id and either the
// decoded request or the failure text (answered in its turn, with the id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/RealTime.h"
#include "foundation/SessionChoices.h"
#include "protocol/IndexedJson.h"

namespace protocol {

// The session's choices, with the names the requests carry.
using foundation::AlignmentMethod;
using foundation::OverlayLevel;
using foundation::VisualMode;
using foundation::alignmentMethodFromName;
using foundation::alignmentMethodName;
using foundation::overlayLevelFromName;
using foundation::overlayLevelName;
using foundation::visualModeFromName;
using foundation::visualModeName;

// The tracked location of a recording.
struct TrackedLocation {
    foundation::RealTime time;
    double y = 0;
    friend bool operator==(const TrackedLocation &, const TrackedLocation &) = default;
};

// The view of one pane: the time at its centre and the time one unit of its
// width stands for.
struct PanePosition {
    foundation::RealTime centre;
    foundation::RealTime timePerUnit;
    friend bool operator==(const PanePosition &, const PanePosition &) = default;
};

struct SizeHint {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const SizeHint &, const SizeHint &) = default;
};

namespace request {
struct NewSession {
    friend bool operator==(const NewSession &, const NewSession &) = default;
};
struct LoadFiles {
    std::vector<std::string> filenames;
    friend bool operator==(const LoadFiles &, const LoadFiles &) = default;
};
struct SetReferenceTuningFrequency {
    double frequency = 0;
    friend bool operator==(const SetReferenceTuningFrequency &, const SetReferenceTuningFrequency &) = default;
};
struct SetVisualMode {
    VisualMode mode = VisualMode::Waveform;
    friend bool operator==(const SetVisualMode &, const SetVisualMode &) = default;
};
struct SetTrackedLocation {
    std::string recordingId;
    TrackedLocation location;
    friend bool operator==(const SetTrackedLocation &, const SetTrackedLocation &) = default;
};
struct ClearTrackedLocation {
    std::string recordingId;
    friend bool operator==(const ClearTrackedLocation &, const ClearTrackedLocation &) = default;
};
struct PlayReposition {
    foundation::RealTime time;
    friend bool operator==(const PlayReposition &, const PlayReposition &) = default;
};
struct PlayContinue {
    int64_t blocksize = 0;  // not checked: zero and negative sizes pass
    bool looping = false;
    friend bool operator==(const PlayContinue &, const PlayContinue &) = default;
};
struct SetOverlayLevel {
    OverlayLevel level = OverlayLevel::None;
    friend bool operator==(const SetOverlayLevel &, const SetOverlayLevel &) = default;
};
struct SetPositions {
    std::vector<PanePosition> positions;
    friend bool operator==(const SetPositions &, const SetPositions &) = default;
};
struct SetScene {
    SizeHint sizeHint;
    bool withAlignmentRegions = false;
    int64_t dpi = 0;
    friend bool operator==(const SetScene &, const SetScene &) = default;
};
struct SetAlignmentReference {
    std::string filename;
    AlignmentMethod method = AlignmentMethod::TimewarpWithTuning;
    friend bool operator==(const SetAlignmentReference &, const SetAlignmentReference &) = default;
};
}  // namespace request

// One decoded request. The alternatives are in RequestType order.
using Request = std::variant<request::NewSession, request::LoadFiles, request::SetReferenceTuningFrequency,
                             request::SetVisualMode, request::SetTrackedLocation, request::ClearTrackedLocation,
                             request::PlayReposition, request::PlayContinue, request::SetOverlayLevel,
                             request::SetPositions, request::SetScene, request::SetAlignmentReference>;

enum class RequestType : uint8_t {
    NewSession,
    LoadFiles,
    SetReferenceTuningFrequency,
    SetVisualMode,
    SetTrackedLocation,
    ClearTrackedLocation,
    PlayReposition,
    PlayContinue,
    SetOverlayLevel,
    SetPositions,
    SetScene,
    SetAlignmentReference,
};

inline RequestType requestType(const Request &r) { return static_cast<RequestType>(r.index()); }
// The "request-type" text: "new-session", "load-files", ...
const char *requestTypeName(RequestType type);

// The text of a request whose decoding failed after its id was known.
struct RequestFailure {
    std::string text;
    friend bool operator==(const RequestFailure &, const RequestFailure &) = default;
};

struct ConvertedRequest {
    int64_t requestId = 0;
    std::variant<Request, RequestFailure> result;

    bool failed() const { return std::holds_alternative<RequestFailure>(result); }
    // The decoded request, or null when decoding failed.
    const Request *decoded() const { return std::get_if<Request>(&result); }
    Request *decoded() { return std::get_if<Request>(&result); }
    // The failure text, or null when the request decoded.
    const std::string *failure() const {
        auto *f = std::get_if<RequestFailure>(&result);
        return f ? &f->text : nullptr;
    }
};

// A line without a usable request id or without a body.
struct EnvelopeFailure {
    std::string text;
};

using RequestConversion = std::variant<EnvelopeFailure, ConvertedRequest>;

// Decodes one parsed request line. Never raises for a malformed request;
// every failure is logged (WARNING, category "app") and returned as a text.
RequestConversion requestFromJson(const IndexedJson &line);

}  // namespace protocol
