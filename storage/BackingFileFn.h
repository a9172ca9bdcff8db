// Reads and writes runs of fixed-size elements in a backing file at element
// offsets: element k lies at byte k * Kind::bytesPerElem. This is the only code
// that moves bytes in and out of backing files, and where every seek, read and
// write failure of the storage layer is logged and turned into a short text:
//   "EOF during read", "Seek or read failed: <cause>",
//   "Failed to write file \"<path>\": <reason>", "Seek or write failed: <cause>".
// Kind is one of the element kinds of ElementKinds.h.
#pragma once

#include "foundation/Failure.h"
#include "foundation/Result.h"
#include "storage/BackingFile.h"
#include "storage/Checked.h"
#include "storage/ElementKinds.h"
#include "storage/StorageLog.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace storage {

template <class Kind>
class BackingFileFn {
public:
    using Value = typename Kind::Value;
    static constexpr int64_t bytesPerElem = Kind::bytesPerElem;

    // Reads count elements starting at element start. Raises "EOF during read"
    // when the file ends first, "Seek or read failed: <cause>" on any other
    // error, each after its log line: a general failure of kind
    // FileReadFailed.
    static std::vector<Value> read(BackingFile &file, int64_t start, int64_t count) {
        foundation::Result<std::vector<Value>> values = readResult(file, start, count);
        if (!values) foundation::raise(values.failure());
        return std::move(values).value();
    }

    // The same read, giving its failure (kind and text) as a value instead of
    // raising it.
    static foundation::Result<std::vector<Value>> readResult(BackingFile &file, int64_t start, int64_t count) {
        std::vector<Value> values;
        std::optional<foundation::Failed> error = readRun(file, start, count, [&](int64_t done, int64_t n) {
            // The vector grows with the data, so a count far beyond the end
            // of the file does not allocate for elements that are not there.
            constexpr int64_t firstChunk = (int64_t{1} << 24) / bytesPerElem;
            if (done + n > static_cast<int64_t>(values.size()))
                values.resize(static_cast<size_t>(std::min(count, std::max(firstChunk, 2 * done))));
            return std::span<Value>(values.data() + done,
                                    static_cast<size_t>(std::min(n, static_cast<int64_t>(values.size()) - done)));
        });
        if (error) return std::move(*error);
        return values;
    }

    // Reads count elements starting at element start in pieces of whole units
    // of `unit` elements, each piece at most about pieceBytes long (one unit at
    // least), and hands every piece to consume(first element index relative to
    // start, span of its values) in order. One small buffer serves every piece,
    // so reading a long run allocates little and touches each byte twice at
    // most. Raises as read does; pieces already consumed stay consumed.
    template <class Consume>
    static void readPieces(BackingFile &file, int64_t start, int64_t count, int64_t unit, Consume &&consume) {
        if (unit < 1) throw foundation::SizeFailure();
        const int64_t units = std::max<int64_t>(1, pieceBytes / detail::checkedMul(unit, bytesPerElem));
        const int64_t pieceElems = std::min(count, detail::checkedMul(units, unit));
        std::vector<Value> piece(static_cast<size_t>(std::max<int64_t>(pieceElems, 0)));
        int64_t held = 0;
        std::optional<foundation::Failed> error = readRun(file, start, count, [&](int64_t done, int64_t n) {
            if (held > 0) consume(done - held, std::span<const Value>(piece.data(), static_cast<size_t>(held)));
            held = std::min(n, pieceElems);
            return std::span<Value>(piece.data(), static_cast<size_t>(held));
        });
        if (error) foundation::raise(*error);
    }

    // Writes the elements of data starting at element start through the
    // file's buffer. A failed write of the buffer raises its own text
    // ("Failed to write file \"<path>\": <reason>") after the log line; any
    // other failure "Seek or write failed: <cause>".
    static void write(BackingFile &file, int64_t start, std::span<const Value> data) {
        const auto count = static_cast<int64_t>(data.size());
        int64_t b = 0;
        int64_t n = 0;
        try {
            b = detail::checkedMul(start, bytesPerElem);
            n = detail::checkedMul(count, bytesPerElem);
            if constexpr (Kind::storedAsIs) {
                file.write(b, reinterpret_cast<const unsigned char *>(data.data()), n);
            } else {
                std::vector<unsigned char> buffer(static_cast<size_t>(n), 0);
                for (int64_t i = 0; i < count; ++i) Kind::encode(data[i], buffer.data() + i * bytesPerElem);
                file.write(b, buffer.data(), n);
            }
        } catch (const foundation::Failure &e) {
            logError(LogCategory::SignalBits,
                     "BackingFileFn.write: Seek or write failed with start = %1, count = %2 [bytesPerElem = %3]",
                     [&] { return Args{num(start), num(count), num(bytesPerElem)}; });
            if (e.kind() == foundation::FailureKind::Fail) throw;
            throw foundation::Fail("Seek or write failed: " + foundation::describeFailure(e));
        }
        file.extent = std::max(file.extent, b + n);
    }

    static void write(BackingFile &file, int64_t start, const std::vector<Value> &data) {
        write(file, start, std::span<const Value>(data));
    }

private:
    static constexpr int64_t pieceBytes = int64_t{1} << 16;

    // Made while the failure it words is handled, it keeps that one's code.
    static foundation::Failed readFailure(std::string text) {
        return {foundation::FailureKind::FileReadFailed, std::move(text)};
    }

    // The one read loop: asks place(elements read so far, elements left)
    // for the span the next elements from element start go into and fills
    // it, until count elements have been read or the file ends. A piece is
    // filled whole before the next is asked for, so place(count, 0) is called
    // once at the end with the last piece full. Returns the failure ("EOF
    // during read" or "Seek or read failed: <cause>", with the code of the
    // cause: a read of bytes a full disk kept out of the file fails as that
    // write did) after its log line.
    template <class Place>
    static std::optional<foundation::Failed> readRun(BackingFile &file, int64_t start, int64_t count, Place &&place) {
        int64_t b = 0;
        int64_t n = 0;
        int64_t t = 0;
        // Called while `e` is handled: the failure keeps its code.
        auto failed = [&](const foundation::Failure &e) {
            logError(LogCategory::SignalBits,
                     "BackingFileFn.read: Seek or read failed with start = %1, count = %2 [bytesPerElem = %3]",
                     [&] { return Args{num(start), num(count), num(bytesPerElem)}; });
            return readFailure("Seek or read failed: " + foundation::describeFailure(e));
        };
        try {
            b = detail::checkedMul(start, bytesPerElem);
            n = detail::checkedMul(count, bytesPerElem);
            if (n < 0) throw foundation::SizeFailure();
        } catch (const foundation::Failure &e) {
            return failed(e);
        }
        for (bool ended = false; t < n && !ended;) {
            std::span<Value> dst = place(t / bytesPerElem, count - t / bytesPerElem);
            const int64_t want = static_cast<int64_t>(dst.size()) * bytesPerElem;
            int64_t got = 0;
            try {
                got = fill(file, b + t, dst);
            } catch (const foundation::Failure &e) {
                return failed(e);
            }
            t += got;
            ended = got < want;
        }
        if (t < n) {
            logWarning(LogCategory::SignalBits,
                       "BackingFileFn.read: EOF during read with start = %1, count = %2 [bytesPerElem = %3] "
                       "after %4 of %5 bytes read [extent = %6]",
                       [&] {
                           return Args{num(start), num(count), num(bytesPerElem), num(t), num(n), num(file.extent)};
                       });
            return readFailure("EOF during read");
        }
        if (count > 0) place(count, 0);
        return std::nullopt;
    }

    // Fills dst from byte offset `at` until it is full or the file ends;
    // returns the count of bytes read. Elements kept on disk as they are in
    // memory are read straight into dst; others go through a small byte
    // buffer and are decoded.
    static int64_t fill(BackingFile &file, int64_t at, std::span<Value> dst) {
        const int64_t n = static_cast<int64_t>(dst.size()) * bytesPerElem;
        if constexpr (Kind::storedAsIs) {
            return file.read(at, reinterpret_cast<unsigned char *>(dst.data()), n);
        } else {
            std::vector<unsigned char> bytes(static_cast<size_t>(std::min(n, pieceBytes)));
            const auto perBuffer = static_cast<int64_t>(bytes.size()) / bytesPerElem;
            int64_t t = 0;
            for (int64_t k = 0; k < static_cast<int64_t>(dst.size()); k += perBuffer) {
                const int64_t m = std::min(perBuffer, static_cast<int64_t>(dst.size()) - k);
                const int64_t got = file.read(at + t, bytes.data(), m * bytesPerElem);
                for (int64_t i = 0; i < got / bytesPerElem; ++i) dst[k + i] = Kind::decode(bytes.data() + i * bytesPerElem);
                t += got;
                if (got < m * bytesPerElem) break;
            }
            return t;
        }
    }
};

using FloatBackingFileFn = BackingFileFn<FloatElement>;
using ComponentBackingFileFn = BackingFileFn<ComponentElement>;

}  // namespace storage
