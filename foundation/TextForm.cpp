/*
 * Builds the message texts by joining items with fixed separators, formatting numbers through
 * Format or a caller's real formatter, and filling small templates through StringInterpolate. A
 * time is written as its tick count converted to seconds, and csvRow and writeCsv reuse that text
 * to write feature rows to a numbered CSV file. numberedName hands out consecutive file names from
 * a counter the caller holds.
 */
#include "foundation/TextForm.h"

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/StringInterpolate.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace foundation::TextForm {

namespace {

std::string join(const std::vector<std::string> &items, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// A null formatter falls back to Format::real, so every default nullptr argument means the
// standard real text.
std::string realText(double x, RealFormatter real) { return real != nullptr ? real(x) : Format::real(x); }

}  // namespace

std::string list(const std::vector<std::string> &items) { return "[" + join(items, ", ") + "]"; }

std::string intList(const std::vector<int64_t> &items) {
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (int64_t n : items) texts.push_back(Format::integer(n));
    return list(texts);
}

std::string block(const std::vector<std::string> &items) { return "[\n " + join(items, ",\n ") + "\n]"; }

std::string lines(const std::vector<std::string> &items) { return join(items, "\n"); }

std::string orNone(const std::optional<std::string> &text) { return text ? *text : "*none*"; }

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string hz(double frequency, RealFormatter real) { return realText(frequency, real) + " Hz"; }

std::string seconds(RealTime t, RealFormatter real) {
    // The RealTime range is symmetric, so the magnitude always exists.
    const int64_t ticks = t.ticks();
    // The sign is kept out of the formatter and added afterwards, so a caller's formatter only
    // ever sees values at or above zero.
    const int64_t magnitude = ticks < 0 ? -ticks : ticks;
    // Dividing by 1764000000 turns ticks into seconds; for example, -2646000000 ticks give a
    // magnitude of 1.5, then "-" in front.
    const std::string text = realText(static_cast<double>(magnitude) / 1764000000.0, real);
    return ticks < 0 ? "-" + text : text;
}

std::string duration(std::optional<RealTime> d, bool uncertain, RealFormatter real) {
    if (!d) return "??";
    return uncertain ? seconds(*d, real) + "?" : seconds(*d, real);
}

std::string size(int64_t width, int64_t height) {
    return StringInterpolate::interpolate("%1x%2", {Format::integer(width), Format::integer(height)});
}

std::string entry(const std::string &key, const std::string &value) {
    // Key and value are inserted as they are, so a '%' inside them is never read as a placeholder.
    return StringInterpolate::interpolate("%1: %2", {key, value});
}

std::string parameters(const std::vector<std::pair<std::string, double>> &params, RealFormatter real) {
    std::vector<std::string> items;
    items.reserve(params.size());
    for (const auto &[name, value] : params) items.push_back(name + " = " + realText(value, real));
    return join(items, ", ");
}

std::string enclosed(const std::string &opening, const std::string &parameterText) {
    return opening + parameterText + ")";
}

std::string scaled(const std::string &description, double factor, RealFormatter real) {
    return description + " [scaled by factor " + realText(factor, real) + "]";
}

std::string csvFileName(const std::optional<std::string> &directory, int64_t n) {
    const std::string name = "features-" + Format::integer(n) + ".csv";
    return directory ? *directory + "/" + name : name;
}

std::string csvRow(RealTime time, const std::vector<double> &values) {
    std::string row = seconds(time);
    row += ',';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) row += ',';
        row += Format::real(values[i]);
    }
    row += '\n';
    return row;
}

void writeCsv(const std::optional<std::string> &directory, int64_t n, double columnRate,
              const std::vector<std::vector<double>> &rows) {
    const std::string path = csvFileName(directory, n);
    // The unique_ptr closes the file if a write throws; on success it is released first, so that
    // fclose's own result can be checked.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file) throw SysErr(errno, "open " + path);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Each row's time comes from its index alone, so row i is always stamped as frame i,
        // starting at frame 0.
        const std::string row = csvRow(RealTime::fromFrames(columnRate, static_cast<int64_t>(i)), rows[i]);
        // A short fwrite counts as failure; the rows written before it stay in the file, and the
        // deleter closes it as the exception leaves.
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size()) throw SysErr(errno, "write " + path);
    }
    // release() hands the handle over before fclose, so the deleter does not close it a second
    // time.
    if (std::fclose(file.release()) != 0) throw SysErr(errno, "close " + path);
}

std::string numberedName(const std::string &directory, const std::string &a, const std::string &b,
                         const std::string &c, int64_t &counter, const std::optional<std::string> &extension) {
    // Testing before the increment keeps ++counter from overflowing; INT64_MAX itself never
    // appears in a name.
    if (counter == INT64_MAX) throw OverflowFailure();
    // The counter follows c with no separator; for example, directory "out", parts "a", "b", "c"
    // and counter 7 give "out/a-b-c7".
    std::string name = directory + "/" + a + "-" + b + "-" + c + Format::integer(counter);
    if (extension) name += "." + *extension;
    ++counter;
    return name;
}

}  // namespace foundation::TextForm

namespace foundation {

// A time's text is one of the shapes above; RealTime.cpp stays below them.
std::string RealTime::toSecondsText() const { return TextForm::seconds(*this); }

}  // namespace foundation
