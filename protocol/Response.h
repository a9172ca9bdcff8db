// The eleven responses of the protocol and their sending.
//
// A response goes out as one JSON line with "response-type" (and
// "request-id" when it answers a request), its keys sorted by bytes at every
// depth, followed by its payloads (see Payload.h) and a flush.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/RealTime.h"
#include "protocol/Json.h"
#include "protocol/Payload.h"
#include "protocol/Request.h"
#include "protocol/ResponseOutput.h"

namespace protocol {

using foundation::RealTime;

enum class PaneRole : uint8_t { Scale = 0, Content = 1, Background = 2, Annotation = 3, Alignment = 4 };
enum class PaneDisposition : uint8_t { NonZoomable = 0, NonZoomableTransient = 1, Flexible = 2, NonScrollable = 3 };
enum class ColourmapStyle : uint8_t { Metadata = 0, Lines = 1, KeyMetadata = 2, Intensity = 3 };
// 0 is written "distinguished", every other value "blended".
enum class LineOverlayStyle : uint8_t { Distinguished = 0, Blended = 1 };

namespace layer {
struct AlignmentMark {
    bool visible = false;
};
struct TimeIntervals {
    std::optional<RealTime> majorInterval;
    std::optional<RealTime> minorInterval;
};
struct SampleGrid {
    RealTime hop;
    RealTime start;
    int64_t stride = 0;
    bool preferLogLevel = false;
    std::optional<std::pair<double, double>> yRange;  // (minimum, maximum)
};
struct Styling {
    bool expensive = false;
    ColourmapStyle colourmapStyle = ColourmapStyle::Metadata;
    LineOverlayStyle lineOverlay = LineOverlayStyle::Distinguished;
};
}  // namespace layer

using PaneLayer = std::variant<layer::AlignmentMark, layer::TimeIntervals, layer::SampleGrid, layer::Styling>;

// One rendered pane of one region.
struct RegionView {
    bool complete = false;
    PaneRole role = PaneRole::Content;
    PaneDisposition disposition = PaneDisposition::Flexible;
    std::string regionId;
    PanePosition position;
    std::vector<PaneLayer> layers;       // in drawing order
    std::optional<RenderedPane> pane;  // absent when there is nothing to send
};

struct FileLoaded {
    std::string filename;
    std::string recordingId;
};
struct FileLoadFailed {
    std::string error;
    std::string filename;
};
using FileLoadResult = std::variant<FileLoaded, FileLoadFailed>;

struct ArrangedPane {
    double proportion = 0;  // share of the height
    std::vector<std::string> regionIds;
    std::string recordingId;
};

struct AlignmentHopMap {
    RealTime hopTime;
    std::vector<RealTime> hopMap;
};

struct SalientMoment {
    RealTime time;
    double salience = 0;
};

namespace response {
struct PlaybackComplete {};
struct RequestPruned {};
struct Success {};
struct Regions {
    std::vector<RegionView> regions;
};
struct LoadResult {
    std::vector<FileLoadResult> files;  // written in the order given
};
struct EstimatedReferenceTuningFrequency {
    double frequency = 0;
};
struct Progress {
    bool complete = false;
    std::optional<std::string> activity;
    std::optional<double> progress;  // fraction done
};
struct Failure {
    std::string message;
};
struct Playback {
    RealTime startTime;
    int64_t channels = 0;
    int64_t frames = 0;
    double rate = 0;
    RealMatrix audio;  // sent as "matrix-row-major"
};
struct Arrangement {
    // One entry per pane; absent where the pane has no alignment (null).
    std::vector<std::optional<AlignmentHopMap>> alignments;
    std::optional<RealTime> extent;
    std::vector<ArrangedPane> panes;
    std::optional<std::vector<SalientMoment>> salientMoments;
};
struct Error {
    std::string message;
};
}  // namespace response

using Response = std::variant<response::PlaybackComplete, response::RequestPruned, response::Success,
                              response::Regions, response::LoadResult, response::EstimatedReferenceTuningFrequency,
                              response::Progress, response::Failure, response::Playback, response::Arrangement,
                              response::Error>;

struct ResponseEnvelope {
    Response response;
    std::optional<int64_t> requestId;  // absent when it answers no single request
};

// The "response-type" text of a response.
const char *responseTypeName(const Response &response);

// The response's JSON object (members in the order built, not yet sorted);
// the payloads met while encoding are appended to payloads, in order. Raises
// before anything is written when a payload matrix is not two-dimensional.
Json responseToJson(const ResponseEnvelope &envelope, std::vector<PendingPayload> &payloads);

// The line as sent: the object with its keys sorted at every depth and
// repeated keys reduced to the first, compact, without the newline.
std::string responseLine(const ResponseEnvelope &envelope, std::vector<PendingPayload> &payloads);

// Writes the line, "\n", the payloads, and flushes.
void sendResponse(const ResponseEnvelope &envelope, ResponseOutput &out);

}  // namespace protocol
