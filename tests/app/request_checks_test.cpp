/*
 * Runs app::requestValueError over a table of requests, each paired with the error it should give:
 * either none, or "value out of range for" a quoted field name. The cases sit on and just past
 * each limit, such as a height of 32768 passing and 32769 failing. Other cases cover an empty
 * position list, NaN and infinity, and a request kind that is not checked at all.
 */
#include "app/RequestChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace rq = protocol::request;

constexpr int64_t second = 1764000000;
// These are tick counts given to RealTime::fromTicks, so day is 86400 times the ticks of one
// second.
constexpr int64_t day = 86400 * second;
constexpr int64_t tenMillionSeconds = 10000000 * second;
const double inf = std::numeric_limits<double>::infinity();

struct CheckCase {
    const char *name;
    protocol::Request request;
    std::optional<std::string> error;
};

// Makes gtest print a failing case by its name rather than dumping the whole struct.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class RequestChecks : public ::testing::TestWithParam<CheckCase> {};

// An expected nullopt means the request must be accepted.
TEST_P(RequestChecks, FirstValueOutOfRange) { EXPECT_EQ(app::requestValueError(GetParam().request), GetParam().error); }

rq::SetScene scene(int64_t w, int64_t h, int64_t dpi) { return rq::SetScene{{w, h}, true, dpi}; }
// In each pair, the first value becomes the centre and the second the timePerUnit, as the expected
// field names show.
rq::SetPositions positions(std::vector<std::pair<int64_t, int64_t>> ticks) {
    rq::SetPositions out;
    for (auto [c, t] : ticks)
        out.positions.push_back({foundation::RealTime::fromTicks(c), foundation::RealTime::fromTicks(t)});
    return out;
}
// For example, bad("dpi") gives: value out of range for "dpi".
std::string bad(const char *field) { return std::string("value out of range for \"") + field + "\""; }

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestChecks,
    ::testing::Values(
        CheckCase{"SceneLimits", scene(1, 32768, 4800), std::nullopt},
        CheckCase{"SceneWidthZero", scene(0, 10, 96), bad("width")},
        CheckCase{"SceneHeightTooLarge", scene(10, 32769, 96), bad("height")},
        CheckCase{"SceneNegativeDpi", scene(10, 10, -1), bad("dpi")},
        CheckCase{"SceneDpiTooLarge", scene(10, 10, 4801), bad("dpi")},
        CheckCase{"SceneWidthReportedBeforeDpi", scene(-5, 10, 0), bad("width")},
        CheckCase{"PositionsLimits", positions({{-tenMillionSeconds, day}, {tenMillionSeconds, 1}}), std::nullopt},
        CheckCase{"PositionsEmpty", positions({}), std::nullopt},
        CheckCase{"TimePerUnitZero", positions({{0, second}, {0, 0}}), bad("timePerUnit")},
        CheckCase{"TimePerUnitNegative", positions({{0, -1}}), bad("timePerUnit")},
        CheckCase{"TimePerUnitOverADay", positions({{0, day + 1}}), bad("timePerUnit")},
        CheckCase{"CentreTooFar", positions({{-tenMillionSeconds - 1, second}}), bad("centre")},
        CheckCase{"TuningLimits", rq::SetReferenceTuningFrequency{100000.0}, std::nullopt},
        CheckCase{"TuningZero", rq::SetReferenceTuningFrequency{0.0}, bad("frequency")},
        CheckCase{"TuningTooHigh", rq::SetReferenceTuningFrequency{100000.5}, bad("frequency")},
        CheckCase{"TuningNaN", rq::SetReferenceTuningFrequency{std::nan("")}, bad("frequency")},
        CheckCase{"TrackedYInfinite", rq::SetTrackedLocation{"1/a", {foundation::RealTime(), inf}}, bad("y")},
        CheckCase{"TrackedYFine", rq::SetTrackedLocation{"1/a", {foundation::RealTime(), -3.5}}, std::nullopt},
        CheckCase{"OtherKindsPass", rq::PlayContinue{-5, false}, std::nullopt}));

}  // namespace
