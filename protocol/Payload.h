// Payloads: the rendered panes and playback audio that follow a response
// line on standard output. The JSON line only describes each payload
// ("data-size", "data-type", and for matrices and points "rows" and
// "columns"); the data follows the line in the order the payloads were met:
//
//   SVG text                      the text's bytes, then "\n"
//   matrix (base64 mode)          one base64 line of 32-bit floats, then "\n"
//   points (base64 mode)          one base64 line of 16-byte entries, then "\n"
//   matrix or points (binary)     exactly "data-size" raw bytes, then "\n"
//   no pane                       nothing at all
//
// Matrix values are little-endian floats in storage order (outer index by
// outer index, inner fastest). A points entry is its value and weight as
// floats followed by its position as a signed 64-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/ComponentSummary.h"
#include "foundation/Matrix.h"
#include "protocol/Json.h"
#include "protocol/ResponseOutput.h"

namespace protocol {

// One point of a points pane.
using ComponentSummary = foundation::ComponentSummary;

using RealMatrix = foundation::Matrix<double>;
using PointsMatrix = foundation::Matrix<ComponentSummary>;

struct SvgPane {
    std::string text;
};
struct MatrixPane {
    RealMatrix matrix;
};
struct PointsPane {
    PointsMatrix points;
};

// What a region renders to.
using RenderedPane = std::variant<SvgPane, MatrixPane, PointsPane>;

// A payload met while encoding a response, waiting to be written after the
// response line. Panes share their data, so holding one is cheap.
struct PendingPayload {
    int64_t dataSize = 0;
    std::string dataType;
    std::optional<RenderedPane> content;  // absent for "no-data"
};

// The "rows" and "columns" a matrix or points pane is described with. Raises
// an internal-error failure for a matrix that is not two-dimensional.
std::pair<int64_t, int64_t> payloadRowsColumns(const RenderedPane &pane);

// Adds "data-size" and "data-type" for the pane (0 and "no-data" without one)
// after the object's own members and queues the payload. Raises the failure
// "Internal error: json should be object type in attachPayloadData" when json
// is not an object.
Json attachPayloadData(const Json &json, const std::optional<RenderedPane> &pane,
                       std::vector<PendingPayload> &payloads);

// Writes the queued payloads in order after the response line (which the
// caller has put in the output's text buffer), then flushes.
void dumpPayloads(const std::vector<PendingPayload> &payloads, ResponseOutput &out);

}  // namespace protocol
