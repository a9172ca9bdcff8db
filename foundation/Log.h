// The process-wide logger: levels, categories, line formats and sinks.
//
// A message has a level (INFO, ERROR, WARNING) and a category. LOGLEVEL picks
// the levels shown ("error": ERROR; unset, "warn" or anything unknown: ERROR
// and WARNING; "info" or "debug": all), LOGCATS the categories (comma-separated
// names, "*" for all, "-name" to exclude a name from "*"; unset: all; empty:
// none). Both are read on first use and remembered for the life of the
// process, so a disabled call costs one load and a test.
//
// Call sites pass the message format (without the category prefix) and a
// callable that builds the argument texts; neither the format text nor the
// arguments are built unless the message is shown:
//
//   Log::info(LogCategory::App, "Command-line args are: %1",
//             [&] { return LogArgs{TextForm::list(args)}; });
//   Log::warning(LogCategory::RRLoop, "RRLoop: eof on input, stopping");
//
// info/warning/error/message test the category, then the level. A few
// messages are shown at their level whatever LOGCATS says; they use
// Log::messageByLevel. Where the texts are built by hand, test with
// Log::xxxEnabled() / Log::isCategoryEnabled and Log::isLevelEnabled, then
// call Log::emit with Log::prefix(category) + format.
//
// A line is its fields joined by ": ": the time since the first line
// ("0.000000", "1.500000"), the level and the message; after
// Log::setFormat(LogFormat::pidTimeLevelMessage) also "#<pid>" in front. Lines
// go to standard error, or only to the file given by Log::setFileSink /
// Log::configureFileSink (LOGFILE). Nothing is ever written to standard output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation {

enum class LogLevel : uint8_t { Info = 0, Error = 1, Warning = 2 };

// The label of a level in a log line: "INFO", "ERROR", "WARNING".
std::string_view logLevelLabel(LogLevel level);

enum class LogCategory : uint8_t {
    Align,             // "align"
    TuningDifference,  // "tuning-difference"
    Vectrogram,        // "vectrogram"
    TrackedDetail,     // "tracked-detail"
    App,               // "app"
    RRLoop,            // "rrloop"
    Dtw,               // "dtw"
    Waveform,          // "waveform"
    Cq,                // "cq"
    PitchPeak,         // "pitchpeak"
    Component,         // "component"
    SummaryTower,      // "summarytower"
    RandomAccess,      // "randomaccess"
    SampleStream,      // "samplestream"
    SignalBits,        // "signalbits"
    Timing,            // "timing"
    TimeRuler,         // "time-ruler"
    Salient,           // "salient"
    Idle,              // "idle"
};
inline constexpr size_t logCategoryCount = 19;

// The category's name as LOGCATS spells it.
std::string_view logCategoryName(LogCategory category);

enum class LogField : uint8_t { Message, Time, Pid, Level };

// The shape of a log line: its fields (at most four), joined by the separator
// (a view: give it text that lives as long as the format is in use).
struct LogFormat {
    std::string_view separator;
    std::array<LogField, 4> fields{};
    size_t fieldCount = 0;

    // time, level, message: in force from process start.
    static const LogFormat timeLevelMessage;
    // "#" and pid, time, level, message: in force from the start of the
    // request loop.
    static const LogFormat pidTimeLevelMessage;
};

inline constexpr LogFormat LogFormat::timeLevelMessage{": ", {LogField::Time, LogField::Level, LogField::Message}, 3};
inline constexpr LogFormat LogFormat::pidTimeLevelMessage{
    ": ", {LogField::Pid, LogField::Time, LogField::Level, LogField::Message}, 4};

// The argument texts of a message.
using LogArgs = std::vector<std::string>;

// One logger's state. The process has one (behind the Log functions below);
// tests make their own with a clock of their choice.
class Logger {
public:
    constexpr Logger() = default;
    // The time stamps' source is a plain function, not a foundation::ClockFn:
    // the process's logger is constant-initialised, which a std::function
    // member would prevent.
    constexpr explicit Logger(int64_t (*clock)()) : clock_(clock) {}
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;
    // Closes the log file, if one is open (flushing what is buffered).
    ~Logger();

    // Whether messages of this level are shown; reads LOGLEVEL on first call
    // (an unknown value writes one NOTE line to standard error).
    bool isLevelEnabled(LogLevel level) {
        if (!(levelMask_ & computedBit)) computeLevel();
        return (levelMask_ & (1u << static_cast<unsigned>(level))) != 0;
    }

    // Whether the category is enabled; reads LOGCATS on its first test.
    bool isCategoryEnabled(LogCategory category) {
        const int8_t memo = categoryMemo_[static_cast<size_t>(category)];
        if (memo >= 0) return memo != 0;
        return computeCategory(category);
    }

    // Builds one line from the format (which already begins with the category
    // prefix) and the arguments and writes it. Tests nothing.
    void emit(LogLevel level, std::string_view format, const LogArgs &arguments);

    // Category test, level test, then (only if both pass) the arguments are
    // built and the line written with the category's prefix.
    template <class BuildArgs>
    void message(LogLevel level, LogCategory category, std::string_view format, BuildArgs &&buildArgs) {
        if (!isCategoryEnabled(category) || !isLevelEnabled(level)) return;
        emitWithPrefix(level, category, format, std::forward<BuildArgs>(buildArgs)());
    }
    void message(LogLevel level, LogCategory category, std::string_view format) {
        message(level, category, format, [] { return LogArgs{}; });
    }

    // As message(), gated by the level alone (LOGCATS does not hide it).
    template <class BuildArgs>
    void messageByLevel(LogLevel level, LogCategory category, std::string_view format, BuildArgs &&buildArgs) {
        if (!isLevelEnabled(level)) return;
        emitWithPrefix(level, category, format, std::forward<BuildArgs>(buildArgs)());
    }
    void messageByLevel(LogLevel level, LogCategory category, std::string_view format) {
        messageByLevel(level, category, format, [] { return LogArgs{}; });
    }

    void setFormat(const LogFormat &format) { format_ = format; }
    // The clock reading (Clock::now) from which the time field counts; when
    // nobody sets it, the first line sets it.
    void setTimeOrigin(int64_t nanoseconds) {
        origin_ = nanoseconds;
        haveOrigin_ = true;
    }
    // Makes the file the only destination of later lines. It is created or
    // truncated at the next line; if it cannot be opened, one error text goes
    // to standard error and every later line is dropped.
    void setFileSink(std::string_view path);
    // setFileSink(LOGFILE) when LOGFILE is set (even to ""); nothing otherwise.
    void configureFileSink();

private:
    static constexpr uint8_t computedBit = 0x80;
    enum class SinkState : uint8_t { None, NotOpened, Open, Failed };

    static constexpr std::array<int8_t, logCategoryCount> unknownMemo() {
        std::array<int8_t, logCategoryCount> a{};
        for (auto &m : a) m = -1;
        return a;
    }

    void computeLevel();
    bool computeCategory(LogCategory category);
    void emitWithPrefix(LogLevel level, LogCategory category, std::string_view format, const LogArgs &arguments);
    void writeLine(std::string line);

    uint8_t levelMask_ = 0;
    std::array<int8_t, logCategoryCount> categoryMemo_ = unknownMemo();
    LogFormat format_ = LogFormat::timeLevelMessage;
    bool haveOrigin_ = false;
    int64_t origin_ = 0;
    int64_t (*clock_)() = nullptr;  // nullptr: Clock::now
    SinkState sinkState_ = SinkState::None;
    // Set with the sink; an optional, whose empty form a constant
    // initialiser can build with either compiler's library.
    std::optional<std::string> sinkPath_;
    std::FILE *sinkFile_ = nullptr;
};

namespace detail {
extern Logger processLogger;
}

// The process-wide logger.
namespace Log {

inline Logger &process() { return detail::processLogger; }

inline bool isLevelEnabled(LogLevel level) { return process().isLevelEnabled(level); }
inline bool isCategoryEnabled(LogCategory category) { return process().isCategoryEnabled(category); }

// The category's prefix "[name] ", ready to go in front of a message format.
const std::string &prefix(LogCategory category);

// How much of a quoted text (a request line, a JSON value) a log message
// shows: the first excerptBytes bytes, followed by "…" when there is more,
// cut before a UTF-8 sequence that would not fit whole. One line of input
// costs a bounded amount of log, however long it is.
constexpr size_t excerptBytes = 1000;
std::string excerpt(std::string_view text);

inline void emit(LogLevel level, std::string_view format, const LogArgs &arguments) {
    process().emit(level, format, arguments);
}

// Category and level gate, then the line (arguments built only when shown).
template <class BuildArgs>
void message(LogLevel level, LogCategory category, std::string_view format, BuildArgs &&buildArgs) {
    process().message(level, category, format, std::forward<BuildArgs>(buildArgs));
}
inline void message(LogLevel level, LogCategory category, std::string_view format) {
    process().message(level, category, format);
}
template <class BuildArgs>
void info(LogCategory category, std::string_view format, BuildArgs &&buildArgs) {
    message(LogLevel::Info, category, format, std::forward<BuildArgs>(buildArgs));
}
inline void info(LogCategory category, std::string_view format) { message(LogLevel::Info, category, format); }
template <class BuildArgs>
void warning(LogCategory category, std::string_view format, BuildArgs &&buildArgs) {
    message(LogLevel::Warning, category, format, std::forward<BuildArgs>(buildArgs));
}
inline void warning(LogCategory category, std::string_view format) { message(LogLevel::Warning, category, format); }
template <class BuildArgs>
void error(LogCategory category, std::string_view format, BuildArgs &&buildArgs) {
    message(LogLevel::Error, category, format, std::forward<BuildArgs>(buildArgs));
}
inline void error(LogCategory category, std::string_view format) { message(LogLevel::Error, category, format); }

// Level gate only: for the messages shown whatever LOGCATS says.
template <class BuildArgs>
void messageByLevel(LogLevel level, LogCategory category, std::string_view format, BuildArgs &&buildArgs) {
    process().messageByLevel(level, category, format, std::forward<BuildArgs>(buildArgs));
}
inline void messageByLevel(LogLevel level, LogCategory category, std::string_view format) {
    process().messageByLevel(level, category, format);
}

inline void setFormat(const LogFormat &format) { process().setFormat(format); }
inline void setTimeOrigin(int64_t nanoseconds) { process().setTimeOrigin(nanoseconds); }
inline void setFileSink(std::string_view path) { process().setFileSink(path); }
inline void configureFileSink() { process().configureFileSink(); }

// The memoised category tests, one per category.
inline bool alignEnabled() { return isCategoryEnabled(LogCategory::Align); }
inline bool tuningDifferenceEnabled() { return isCategoryEnabled(LogCategory::TuningDifference); }
inline bool vectrogramEnabled() { return isCategoryEnabled(LogCategory::Vectrogram); }
inline bool trackedDetailEnabled() { return isCategoryEnabled(LogCategory::TrackedDetail); }
inline bool appEnabled() { return isCategoryEnabled(LogCategory::App); }
inline bool rrloopEnabled() { return isCategoryEnabled(LogCategory::RRLoop); }
inline bool dtwEnabled() { return isCategoryEnabled(LogCategory::Dtw); }
inline bool waveformEnabled() { return isCategoryEnabled(LogCategory::Waveform); }
inline bool cqEnabled() { return isCategoryEnabled(LogCategory::Cq); }
inline bool pitchpeakEnabled() { return isCategoryEnabled(LogCategory::PitchPeak); }
inline bool componentEnabled() { return isCategoryEnabled(LogCategory::Component); }
inline bool summarytowerEnabled() { return isCategoryEnabled(LogCategory::SummaryTower); }
inline bool randomaccessEnabled() { return isCategoryEnabled(LogCategory::RandomAccess); }
inline bool samplestreamEnabled() { return isCategoryEnabled(LogCategory::SampleStream); }
inline bool signalbitsEnabled() { return isCategoryEnabled(LogCategory::SignalBits); }
inline bool timingEnabled() { return isCategoryEnabled(LogCategory::Timing); }
inline bool timeRulerEnabled() { return isCategoryEnabled(LogCategory::TimeRuler); }
inline bool salientEnabled() { return isCategoryEnabled(LogCategory::Salient); }
inline bool idleEnabled() { return isCategoryEnabled(LogCategory::Idle); }

}  // namespace Log
}  // namespace foundation
