/*
 * Writes the process's log lines. LOGLEVEL chooses which levels are shown and LOGCATS which
 * categories, and each category's choice is stored in categoryMemo_. A line is built from the
 * configured fields (message, elapsed time, process id, level) joined by the separator, then sent
 * to standard error. After setFileSink it goes instead to a file opened on the first line written.
 * A category's "[name] " prefix is built once and joined to the format text before the whole is
 * interpolated.
 */
#include "foundation/Log.h"

#include "foundation/Clock.h"
#include "foundation/StandardError.h"
#include "foundation/StringInterpolate.h"

#include <cstdlib>
#include <unistd.h>

namespace foundation {

namespace detail {
// constinit makes the logger statically initialized, so code running during other static
// initialization finds it already set up.
constinit Logger processLogger;
}

namespace {

// Indexed by a LogCategory's value, so the order of names must follow the enumeration's.
constexpr std::array<std::string_view, logCategoryCount> categoryNames = {
    "align",     "tuning-difference", "vectrogram", "tracked-detail", "app",          "rrloop",
    "dtw",       "waveform",          "cq",         "pitchpeak",      "component",    "summarytower",
    "randomaccess", "samplestream",   "signalbits", "timing",         "time-ruler",   "salient",
    "idle",
};

// Bits of the shown levels, indexed by LogLevel.
constexpr uint8_t bit(LogLevel level) { return static_cast<uint8_t>(1u << static_cast<unsigned>(level)); }
constexpr uint8_t errorOnly = bit(LogLevel::Error);
constexpr uint8_t errorAndWarning = bit(LogLevel::Error) | bit(LogLevel::Warning);
constexpr uint8_t everyLevel = errorAndWarning | bit(LogLevel::Info);

std::string elapsedText(int64_t reading, int64_t origin) {
    // The difference is taken in 128 bits so readings at the ends of the int64 range cannot
    // overflow; 1,500,000 ns after the origin prints "0.001500".
    const auto nanos = static_cast<__int128>(reading) - origin;
    char buf[64];
    const int len = std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(nanos) / 1000000000.0);
    return std::string(buf, static_cast<size_t>(len));
}

}  // namespace

std::string_view logLevelLabel(LogLevel level) {
    switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warning: return "WARNING";
    }
    return "INFO";
}

std::string_view logCategoryName(LogCategory category) { return categoryNames[static_cast<size_t>(category)]; }

void Logger::computeLevel() {
    // Without LOGLEVEL, or with an unknown value, errors and warnings are shown; "debug" shows the
    // same as "info", as there are only three levels.
    uint8_t mask = errorAndWarning;
    if (const char *value = std::getenv("LOGLEVEL")) {
        const std::string_view v(value);
        if (v == "warn") {
            mask = errorAndWarning;
        } else if (v == "error") {
            mask = errorOnly;
        } else if (v == "info" || v == "debug") {
            mask = everyLevel;
        } else {
            writeStandardError(
                "Logger: NOTE: Unknown log level in LOGLEVEL environment variable: supported values are "
                "error, warn, info, or debug\n");
        }
    }
    levelMask_ = static_cast<uint8_t>(mask | computedBit);
}

bool Logger::computeCategory(LogCategory category) {
    bool enabled = true;
    if (const char *value = std::getenv("LOGCATS")) {
        const std::string_view name = logCategoryName(category);
        const std::string_view v(value);
        bool listed = false, star = false, excluded = false;
        size_t start = 0;
        // The loop also runs with start equal to the size, so a trailing empty token is seen and
        // skipped; a set but empty LOGCATS lists nothing and disables every category.
        while (start <= v.size()) {
            size_t end = v.find(',', start);
            if (end == std::string_view::npos) end = v.size();
            const std::string_view token = v.substr(start, end - start);
            if (!token.empty()) {
                if (token == name) listed = true;
                if (token == "*") star = true;
                // "-name" only counts with "*": LOGCATS=*,-dtw shows every category but dtw, and a
                // name listed outright is shown even if also excluded.
                if (token.size() == name.size() + 1 && token[0] == '-' && token.substr(1) == name) excluded = true;
            }
            start = end + 1;
        }
        enabled = listed || (star && !excluded);
    }
    categoryMemo_[static_cast<size_t>(category)] = enabled ? 1 : 0;
    return enabled;
}

void Logger::emit(LogLevel level, std::string_view format, const LogArgs &arguments) {
    std::string line;
    for (size_t i = 0; i < format_.fieldCount; ++i) {
        if (i > 0) line += format_.separator;
        switch (format_.fields[i]) {
        case LogField::Message:
            line += StringInterpolate::interpolate(format, arguments);
            break;
        case LogField::Time: {
            // A clock set on the logger replaces Clock::now; the first reading taken becomes the
            // origin when none was set, so that line's time prints 0.000000.
            const int64_t reading = clock_ != nullptr ? clock_() : Clock::now();
            if (!haveOrigin_) setTimeOrigin(reading);
            line += elapsedText(reading, origin_);
            break;
        }
        case LogField::Pid:
            line += '#';
            line += std::to_string(static_cast<long long>(::getpid()));
            break;
        case LogField::Level:
            line += logLevelLabel(level);
            break;
        }
    }
    writeLine(std::move(line));
}

void Logger::emitWithPrefix(LogLevel level, LogCategory category, std::string_view format, const LogArgs &arguments) {
    const std::string &prefix = Log::prefix(category);
    std::string full;
    full.reserve(prefix.size() + format.size());
    full += prefix;
    full += format;
    emit(level, full, arguments);
}

void Logger::writeLine(std::string line) {
    // A line with no fields writes nothing, not even a newline.
    if (line.empty()) return;
    line += '\n';
    switch (sinkState_) {
    case SinkState::None:
        writeStandardError(line);
        return;
    case SinkState::Failed:
        return;
    case SinkState::NotOpened:
        // Opened, and truncated, on the first line after setFileSink; if that fails the sink
        // becomes Failed and every later line is dropped, not sent to standard error.
        sinkFile_ = std::fopen(sinkPath_->c_str(), "w");
        if (sinkFile_ == nullptr) {
            sinkState_ = SinkState::Failed;
            writeStandardError("ERROR: Unable to open log file \"" + *sinkPath_ + "\" for writing");
            return;
        }
        sinkState_ = SinkState::Open;
        [[fallthrough]];
    case SinkState::Open:
        std::fwrite(line.data(), 1, line.size(), sinkFile_);
        return;
    }
}

Logger::~Logger() {
    if (sinkFile_ != nullptr) std::fclose(sinkFile_);
    sinkFile_ = nullptr;
    // After destruction an open sink counts as Failed, so a line logged later is dropped instead
    // of written to the closed file.
    if (sinkState_ == SinkState::Open) sinkState_ = SinkState::Failed;
}

void Logger::setFileSink(std::string_view path) {
    // Closes any earlier file; the new path is opened only when the next line is written.
    if (sinkFile_ != nullptr) std::fclose(sinkFile_);
    sinkFile_ = nullptr;
    sinkPath_ = std::string(path);
    sinkState_ = SinkState::NotOpened;
}

void Logger::configureFileSink() {
    // Without LOGFILE the sink is left as it was.
    if (const char *path = std::getenv("LOGFILE")) setFileSink(path);
}

const std::string &Log::prefix(LogCategory category) {
    static const std::array<std::string, logCategoryCount> prefixes = [] {
        std::array<std::string, logCategoryCount> made;
        for (size_t i = 0; i < logCategoryCount; ++i) {
            // Built once, on first use: category dtw gives "[dtw] ", escaped because
            // emitWithPrefix joins it to the format text that is then interpolated as a whole.
            made[i] = StringInterpolate::escape(StringInterpolate::interpolate("[%1] ", {std::string(categoryNames[i])}));
        }
        return made;
    }();
    return prefixes[static_cast<size_t>(category)];
}

namespace Log {

std::string excerpt(std::string_view text) {
    // excerptBytes counts bytes, not characters.
    if (text.size() <= excerptBytes) return std::string(text);
    size_t cut = excerptBytes;
    // Back up over continuation bytes (10xxxxxx) to the start of the
    // sequence that crosses the limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // The result may be up to three bytes longer than excerptBytes, for the UTF-8 ellipsis that
    // marks the cut.
    return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace Log

}  // namespace foundation
