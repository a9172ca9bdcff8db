// The check every analysis makes of the source it is built on: one channel
// at exactly 24000 Hz, the analysis source that loading makes of every file.
#pragma once

#include "streams/RandomAccess.h"

#include <cstdint>
#include <string>

namespace audiofile::Precondition {

// Nothing when rate is 24000.0 and channels is 1. Otherwise logs the ERROR
// "<analysisName>: precondition failed: <reason> (rate = <rate>, channels =
// <channels>)" under "app" (shown whatever LOGCATS says), the reason being
// "unexpected sample rate" when only the rate is wrong and "unexpected
// channel count" otherwise, and raises Fail "sample rate or channel count
// internal condition failed".
void mono24kHz(const std::string &analysisName, double rate, int64_t channels);
void mono24kHz(const std::string &analysisName, const streams::RandomAccess &source);

}  // namespace audiofile::Precondition
