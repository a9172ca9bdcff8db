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

#include "foundation/MatrixRep.h"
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

// The map is shared with the state that holds it (an arrangement of a long
// alignment holds over a million entries, and may be queued while it is
// written).
struct AlignmentHopMap {
    RealTime hopTime;
    foundation::SharedVector<RealTime> hopMap = foundation::emptyVector<RealTime>();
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

// The size of the parts in which long lines are made and written.
inline constexpr size_t linePartBytes = 1 << 16;

// The line of an arrangement, made a part at a time so that a sender can
// spread a long one (an hour's alignment makes a 31 MB line) over several
// turns of its loop. The parts put together are the bytes of `responseLine`.
//
//   ArrangementLine line(envelope);
//   std::string part;
//   while (!line.appendTo(part, 1 << 16)) { write(part); part.clear(); }
//   write(part);  // the last part, then "\n"
class ArrangementLine {
public:
    // The envelope's response must be an arrangement.
    explicit ArrangementLine(ResponseEnvelope envelope);

    // Appends the next part: whole entries until `out` has grown by at least
    // `bytes` (one entry at least), or the rest of the line. True once the
    // line is complete (without its "\n"); nothing more is appended then.
    bool appendTo(std::string &out, size_t bytes);

private:
    enum class Stage { Start, Alignments, Done };

    // Appends map entries from the cursor while `out` is shorter than `end`.
    void appendHops(std::string &out, size_t end);
    void appendTail(std::string &out) const;
    const response::Arrangement &arrangement() const;

    ResponseEnvelope envelope_;
    Stage stage_ = Stage::Start;
    size_t alignment_ = 0;  // the pane whose alignment comes next
    size_t hop_ = 0;        // within it, the next map entry
    bool inMap_ = false;    // its map's opening is written
};

}  // namespace protocol
