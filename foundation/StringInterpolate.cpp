/*
 * Expands numbered placeholders in one left-to-right pass. Each percent sequence it cannot resolve
 * is copied as it stands and reported at once on standard error, bypassing the logger. escape
 * doubles every percent sign so that a text passes through interpolate unchanged.
 */
#include "foundation/StringInterpolate.h"

#include "foundation/StandardError.h"

namespace foundation::StringInterpolate {

namespace {

void warn(std::string_view what, std::string_view format) {
    std::string line;
    line.reserve(80 + format.size());
    line += "StringInterpolate: WARNING: ";
    line += what;
    line += " in string interpolation for \"";
    line += format;
    line += "\"\n";
    writeStandardError(line);
}

}  // namespace

std::string interpolate(std::string_view format, const std::vector<std::string> &arguments) {
    std::string out;
    out.reserve(format.size() + 16 * arguments.size());
    const size_t n = format.size();
    for (size_t i = 0; i < n; ++i) {
        char c = format[i];
        if (c != '%' || i + 1 == n) {
            out += c;
            continue;
        }
        char d = format[++i];
        if (d == '%') {
            out += '%';
        } else if (d >= '1' && d <= '9') {
            // Since k runs from 1 to 9, arguments[k - 1] is in range once k is at most the
            // argument count; with two arguments, "%3" gives k = 3 and takes the warning branch.
            size_t k = static_cast<size_t>(d - '0');
            if (k <= arguments.size()) {
                out += arguments[k - 1];
            } else {
                // Each unresolved placeholder warns separately, so a format with two of them
                // writes two warning lines.
                warn("Too few values", format);
                out += '%';
                out += d;
            }
        } else {
            warn("Numeric index missing", format);
            out += '%';
            out += d;
        }
    }
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace foundation::StringInterpolate
