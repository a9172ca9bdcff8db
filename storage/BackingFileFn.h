// Reads and writes runs of fixed-size elements in a backing file at element
// offsets: element k lies at byte k * Kind::bytesPerElem. This is the only code
// that moves bytes in and out of backing files, and where every seek, read and
// write failure of the storage layer is logged and turned into a short text:
//   "EOF during read", "Seek or read failed: <cause>",
//   "Truncated write", "Seek or write failed: <cause>".
// Kind is one of the element kinds of ElementKinds.h.
#pragma once

#include "foundation/Failure.h"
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

// The outcome of a read for callers that handle errors themselves: the values,
// or the error text.
template <class T>
struct ReadOutcome {
    std::optional<std::vector<T>> values;
    std::string error;

    bool ok() const { return values.has_value(); }
};

template <class Kind>
class BackingFileFn {
public:
    using Value = typename Kind::Value;
    static constexpr int64_t bytesPerElem = Kind::bytesPerElem;

    // Reads count elements starting at element start. Raises "EOF during read"
    // when the file ends first, "Seek or read failed: <cause>" on any other
    // error, each after its log line.
    static std::vector<Value> read(BackingFile &file, int64_t start, int64_t count) {
        ReadOutcome<Value> outcome = readResult(file, start, count);
        if (!outcome.ok()) throw foundation::Fail(outcome.error);
        return std::move(*outcome.values);
    }

    // The same read, returning the error text instead of raising it.
    static ReadOutcome<Value> readResult(BackingFile &file, int64_t start, int64_t count) {
        int64_t b = 0;
        int64_t n = 0;
        std::vector<unsigned char> bytes;
        int64_t t = 0;
        try {
            b = detail::checkedMul(start, bytesPerElem);
            n = detail::checkedMul(count, bytesPerElem);
            if (file.position != b) file.seekInput(b);
            if (n < 0) throw foundation::SizeFailure();
            t = readUpTo(file, n, bytes);
        } catch (const foundation::Failure &e) {
            logError(LogCategory::SignalBits,
                     "BackingFileFn.read: Seek or read failed with start = %1, count = %2 [bytesPerElem = %3]",
                     [&] { return Args{num(start), num(count), num(bytesPerElem)}; });
            return {std::nullopt, "Seek or read failed: " + foundation::describeFailure(e)};
        }
        file.position = b + t;
        if (t < n) {
            logWarning(LogCategory::SignalBits,
                       "BackingFileFn.read: EOF during read with start = %1, count = %2 [bytesPerElem = %3] "
                       "after %4 of %5 bytes read [extent = %6]",
                       [&] {
                           return Args{num(start), num(count), num(bytesPerElem), num(t), num(n), num(file.extent)};
                       });
            return {std::nullopt, "EOF during read"};
        }
        std::vector<Value> values(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) values[i] = Kind::decode(bytes.data() + i * bytesPerElem);
        return {std::move(values), {}};
    }

    // Writes the elements of data starting at element start with one seek and
    // one write call. Raises "Truncated write" when fewer bytes were written,
    // "Seek or write failed: <cause>" on any other error, each after its log line.
    static void write(BackingFile &file, int64_t start, std::span<const Value> data) {
        const auto count = static_cast<int64_t>(data.size());
        int64_t b = 0;
        int64_t n = 0;
        int64_t w = 0;
        try {
            b = detail::checkedMul(start, bytesPerElem);
            n = detail::checkedMul(count, bytesPerElem);
            file.seekOutput(b);
            std::vector<unsigned char> buffer(static_cast<size_t>(n), 0);
            for (int64_t i = 0; i < count; ++i) Kind::encode(data[i], buffer.data() + i * bytesPerElem);
            w = file.writeBytes(buffer.data(), n);
        } catch (const foundation::Failure &e) {
            logError(LogCategory::SignalBits,
                     "BackingFileFn.write: Seek or write failed with start = %1, count = %2 [bytesPerElem = %3]",
                     [&] { return Args{num(start), num(count), num(bytesPerElem)}; });
            throw foundation::Fail("Seek or write failed: " + foundation::describeFailure(e));
        }
        file.extent = std::max(file.extent, b + w);
        if (w < n) {
            logWarning(LogCategory::SignalBits,
                       "BackingFileFn.write: Write truncated with start = %1, count = %2 [bytesPerElem = %3] "
                       "after %4 of %5 bytes written",
                       [&] { return Args{num(start), num(count), num(bytesPerElem), num(w), num(n)}; });
            throw foundation::Fail("Truncated write");
        }
    }

    static void write(BackingFile &file, int64_t start, const std::vector<Value> &data) {
        write(file, start, std::span<const Value>(data));
    }

private:
    // Reads until n bytes have arrived or the file ends; returns the count read.
    // The buffer grows with the data, so a count far beyond the end of the
    // file does not allocate for bytes that are not there.
    static int64_t readUpTo(BackingFile &file, int64_t n, std::vector<unsigned char> &bytes) {
        constexpr int64_t firstChunk = int64_t{1} << 24;
        bytes.resize(static_cast<size_t>(std::min(n, firstChunk)));
        int64_t t = 0;
        while (t < n) {
            if (t == static_cast<int64_t>(bytes.size())) {
                bytes.resize(static_cast<size_t>(std::min(n, 2 * t)));
            }
            const int64_t r = file.readBytes(bytes.data() + t, static_cast<int64_t>(bytes.size()) - t);
            if (r == 0) break;
            t += r;
        }
        return t;
    }
};

using FloatBackingFileFn = BackingFileFn<FloatElement>;
using ComponentBackingFileFn = BackingFileFn<ComponentElement>;

}  // namespace storage
