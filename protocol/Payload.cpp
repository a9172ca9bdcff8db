/*
 * Writes the payloads that follow a response line and computes the size, type, rows and columns
 * the line describes them with. attachPayloadData is called while the JSON is built: it appends
 * "data-size" and "data-type" and queues a PendingPayload. dumpPayloads is called after the line
 * is buffered, and writePayload writes each queued pane as SVG text, base64 or raw bytes according
 * to the output's mode. Every size product goes through checkedMul, so an extent too large for
 * int64_t raises OverflowFailure instead of wrapping.
 */
#include "protocol/Payload.h"

#include <bit>
#include <cstring>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/VectorKernels.h"

namespace protocol {

// Floats and the 64-bit position are memcpy'd in native order, so the little-endian wire format
// holds only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "payloads are written in the machine's byte order");

namespace {

constexpr int64_t floatBytes = 4;
constexpr int64_t pointBytes = 16;

int64_t checkedMul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw foundation::OverflowFailure();
    return r;
}

// Passes the extents through unchanged so callers can index d[0] and d[1] straight after the
// check.
const std::vector<int64_t> &dims2(const std::vector<int64_t> &dims) {
    if (dims.size() != 2) throw foundation::Fail("Internal error: payload matrix is not two-dimensional");
    return dims;
}

// Each entry is pointBytes long: the value as a float at offset 0, the weight as a float at 4 and
// the 8-byte position at 8.
void packPoint(const ComponentSummary &p, unsigned char *out) {
    const float value = static_cast<float>(p.value);
    const float weight = static_cast<float>(p.weight);
    std::memcpy(out, &value, 4);
    std::memcpy(out + 4, &weight, 4);
    std::memcpy(out + 8, &p.position, 8);
}

std::vector<unsigned char> packPoints(const ComponentSummary *points, int64_t n) {
    // For example, 81 points need 1296 bytes; the size is checked before allocation, so an
    // overflowing count throws instead of allocating a wrapped size.
    std::vector<unsigned char> bytes(static_cast<size_t>(checkedMul(n, pointBytes)));
    for (int64_t i = 0; i < n; ++i) packPoint(points[i], bytes.data() + i * pointBytes);
    return bytes;
}

// Writes one payload; returns its byte count for the running total.
int64_t writePayload(const RenderedPane &pane, ResponseOutput &out) {
    // The returned count excludes the trailing newline, matching the "data-size" attachPayloadData
    // gives an SVG pane.
    if (const auto *svg = std::get_if<SvgPane>(&pane)) {
        out.text(svg->text);
        out.text("\n");
        return static_cast<int64_t>(svg->text.size());
    }
    if (const auto *m = std::get_if<MatrixPane>(&pane)) {
        dims2(m->matrix.dims());
        // The base64 branches return what out.base64 reports rather than the raw byte count.
        if (out.mode() == PayloadMode::Base64) {
            auto values = RealMatrix::flatten(m->matrix.data.rep);
            std::vector<float> floats(values->size());
            foundation::vectors::narrow(floats.data(), values->data(), static_cast<int64_t>(values->size()));
            const int64_t length = out.base64(floats.data(), floats.size() * sizeof(float));
            out.text("\n");
            return length;
        }
        int64_t values = 0;
        // Writes the values one storage-order vector at a time, so the byte count is summed over
        // the vectors: 15 values give 60 bytes.
        for (const auto &v : RealMatrix::disassemble(m->matrix, m->matrix.order)) {
            out.dumpFloats(v.data(), v.size());
            values += v.size();
        }
        out.text("\n");
        return checkedMul(values, floatBytes);
    }
    const auto &p = std::get<PointsPane>(pane);
    dims2(p.points.dims());
    if (out.mode() == PayloadMode::Base64) {
        auto points = PointsMatrix::flatten(p.points.data.rep);
        auto bytes = packPoints(points->data(), static_cast<int64_t>(points->size()));
        const int64_t length = out.base64(bytes.data(), bytes.size());
        out.text("\n");
        return length;
    }
    // Every point in one write: a write per column costs a system call for
    // every 81 points.
    auto points = PointsMatrix::flatten(p.points.data.rep);
    const auto entries = static_cast<int64_t>(points->size());
    auto bytes = packPoints(points->data(), entries);
    out.dumpBuffer(bytes.data(), pointBytes, entries);
    out.text("\n");
    return checkedMul(entries, pointBytes);
}

}  // namespace

// For a row-major 3x5 matrix this returns {3, 5}; column-major swaps it to {5, 3}. Points use the
// opposite test, so a column-major points matrix keeps its extents in stored order.
std::pair<int64_t, int64_t> payloadRowsColumns(const RenderedPane &pane) {
    using foundation::StorageOrder;
    if (const auto *m = std::get_if<MatrixPane>(&pane)) {
        const auto &d = dims2(m->matrix.dims());
        if (m->matrix.order == StorageOrder::RowMajor) return {d[0], d[1]};
        return {d[1], d[0]};
    }
    if (const auto *p = std::get_if<PointsPane>(&pane)) {
        // A column-major points matrix goes out as "points-row-major" with the
        // outer extent as its rows, and the other way round.
        const auto &d = dims2(p->points.dims());
        if (p->points.order == StorageOrder::ColumnMajor) return {d[0], d[1]};
        return {d[1], d[0]};
    }
    throw foundation::Fail("Internal error: an SVG pane has no rows and columns");
}

Json attachPayloadData(const Json &json, const std::optional<RenderedPane> &pane,
                       std::vector<PendingPayload> &payloads) {
    using foundation::StorageOrder;
    if (!json.isObject()) throw foundation::Fail("Internal error: json should be object type in attachPayloadData");
    // A payload is queued even when there is no pane; its content stays empty, so dumpPayloads
    // writes nothing for it.
    PendingPayload p;
    if (!pane) {
        p.dataType = "no-data";
    } else if (const auto *svg = std::get_if<SvgPane>(&*pane)) {
        p.dataSize = static_cast<int64_t>(svg->text.size());
        p.dataType = "svg";
    } else {
        auto [rows, columns] = payloadRowsColumns(*pane);
        if (const auto *m = std::get_if<MatrixPane>(&*pane)) {
            // For example, a 3x5 matrix gives 3*5*4 = 60 bytes, and a 3x5 points pane gives 3*5*16
            // = 240.
            p.dataSize = checkedMul(checkedMul(rows, columns), floatBytes);
            p.dataType = m->matrix.order == StorageOrder::RowMajor ? "matrix-row-major" : "matrix-column-major";
        } else {
            const auto &points = std::get<PointsPane>(*pane).points;
            p.dataSize = checkedMul(checkedMul(rows, columns), pointBytes);
            p.dataType = points.order == StorageOrder::ColumnMajor ? "points-row-major" : "points-column-major";
        }
    }
    p.content = pane;
    // The new members go after the object's existing ones, and a new object is returned; json
    // itself is left unchanged.
    JsonMembers members = json.asObject();
    members.push_back({"data-size", Json::number(static_cast<double>(p.dataSize))});
    members.push_back({"data-type", Json::string(p.dataType)});
    payloads.push_back(std::move(p));
    return Json::object(std::move(members));
}

void dumpPayloads(const std::vector<PendingPayload> &payloads, ResponseOutput &out) {
    for (const PendingPayload &p : payloads) {
        if (!p.content) continue;
        // The running total is added after each payload, so the log line shows the total so far,
        // not just this payload's size.
        out.addPayloadBytes(writePayload(*p.content, out));
        foundation::Log::info(foundation::LogCategory::App, "ResponseSupport.dump: Total payload bytes written: %1",
                              [&] { return foundation::LogArgs{foundation::Format::integer(out.payloadBytes())}; });
    }
    // A single flush after the loop sends the buffered response line and all payloads together.
    out.flush();
}

}  // namespace protocol
