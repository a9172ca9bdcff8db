/*
 * Implements the analysis-source check. The three-argument form decides, logs and raises; the
 * stream form passes the stream's rate and height in as rate and channel count, so both forms end
 * in the same log line and Fail.
 */
#include "audiofile/Precondition.h"

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

namespace audiofile::Precondition {

using foundation::LogArgs;
using foundation::LogCategory;
using foundation::LogLevel;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

void mono24kHz(const std::string &analysisName, double rate, int64_t channels) {
    if (rate == 24000.0 && channels == 1) return;
    // With one channel only the rate can be wrong; any other count is blamed on the channels, even
    // when the rate is off too.
    const char *reason = channels == 1 ? "unexpected sample rate" : "unexpected channel count";
    Log::messageByLevel(LogLevel::Error, LogCategory::App, "%1: precondition failed: %2 (rate = %3, channels = %4)",
                        [&] { return LogArgs{analysisName, reason, Format::real(rate), Format::integer(channels)}; });
    throw foundation::Fail("sample rate or channel count internal condition failed");
}

void mono24kHz(const std::string &analysisName, const streams::RandomAccess &source) {
    mono24kHz(analysisName, source.rate, source.height);
}

}  // namespace audiofile::Precondition
