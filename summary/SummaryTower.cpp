/*
 * Implements the out-of-line steps of BasicSummaryTower::make and levelForSpan, plus the
 * base-counting helpers. make turns each higher source's rate into a span with inspectSources and
 * passes those spans to plan. plan decides, per requested span, whether an existing source
 * supplies it or a synthetic level must be built. make then builds the levels, calling
 * spanMismatch when the builder reaches another span, and ends with logLevels. Every failure path
 * logs its line first and then throws foundation::Fail.
 */
#include "summary/SummaryTower.h"

#include <algorithm>
#include <cmath>

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Real.h"

namespace summary {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Format = foundation::Format;
namespace Log = foundation::Log;

namespace towerdetail {

std::vector<int64_t> inspectSources(const std::string &name, double baseRate, const std::vector<double> &higherRates) {
    std::vector<int64_t> spans;
    for (double rate : higherRates) {
        // The span is how many base frames one summary of this source covers. For example, base
        // 48000 with rate 1500 gives 32 and a difference of 0. Rate 1000.5 rounds to 48, and 48000
        // - 48 * 1000.5 = -24 fails.
        double span = foundation::Real::roundHalfEven(baseRate / rate);
        double diff = baseRate - span * rate;
        // Written as a negated <= so that a NaN difference fails as well.
        if (!(std::fabs(diff) <= 1e-8)) {
            Log::warning(LogCategory::SummaryTower,
                         "SummaryTower[%1].inspectSources: source has rate %2 which does not divide into base rate %3 "
                         "(diff = %4)",
                         [&] {
                             return LogArgs{name, Format::real(rate), Format::real(baseRate), Format::real(diff)};
                         });
            throw foundation::Fail("Span");
        }
        // The span is already a whole number here, so this only converts it to an integer.
        spans.push_back(foundation::Real::toInt64(span, foundation::Rounding::Nearest));
    }
    return spans;
}

Plan plan(const std::string &name, double baseRate, bool columnar, const std::vector<int64_t> &higherSpans,
          const std::vector<int64_t> &requestedSpans) {
    Log::info(LogCategory::SummaryTower, "SummaryTower[%1].new: have base source at rate %2 and %3 higher sources",
              [&] {
                  return LogArgs{name, Format::real(baseRate),
                                 Format::integer(static_cast<int64_t>(higherSpans.size()))};
              });
    Log::info(LogCategory::SummaryTower, "SummaryTower[%1].new: identifying base source as %2",
              [&] { return LogArgs{name, columnar ? "columnar" : "not columnar"}; });
    Plan p;
    size_t cursor = 0;
    for (size_t i = 0; i < requestedSpans.size(); ++i) {
        int64_t requested = requestedSpans[i];
        // A leading span of 1 is the base level, which make already creates, so it gets no plan
        // entry. A 1 later in the list is not skipped.
        if (i == 0 && requested == 1) continue;
        // Sources finer than the requested span were passed: left over.
        while (cursor < higherSpans.size() && higherSpans[cursor] < requested) {
            ++cursor;
            ++p.leftOver;
        }
        // Each source is used at most once because the cursor moves past it on a match.
        if (cursor < higherSpans.size() && higherSpans[cursor] == requested) {
            p.levels.emplace_back(requested, static_cast<int64_t>(cursor++));
        } else {
            p.levels.emplace_back(requested, -1);
        }
    }
    // Sources coarser than the last requested span are also counted as left over.
    p.leftOver += static_cast<int64_t>(higherSpans.size() - cursor);
    return p;
}

void spanMismatch(const std::string &name, int64_t requested, int64_t reached) {
    Log::error(LogCategory::SummaryTower, "SummaryTower[%1].new: span %2 does not match generated summary span %3",
               [&] { return LogArgs{name, Format::integer(requested), Format::integer(reached)}; });
    throw foundation::Fail("summary span mismatch");
}

void logLevels(const std::string &name, const std::vector<std::pair<int64_t, bool>> &spansAndOrigins,
               int64_t leftOver) {
    if (leftOver > 0)
        Log::warning(LogCategory::SummaryTower,
                     "SummaryTower[%1].new: Not all sources used (requested spans don't encompass full range of "
                     "sources?) - %2 sources left over",
                     [&] { return LogArgs{name, Format::integer(leftOver)}; });
    Log::info(LogCategory::SummaryTower, "SummaryTower[%1].new: summaries will be: %2", [&] {
        std::string described;
        // Builds, for example, "span 1, origin source; span 32, origin synthetic".
        for (const auto &[span, synthetic] : spansAndOrigins) {
            if (!described.empty()) described += "; ";
            described += "span " + Format::integer(span) + ", origin " + (synthetic ? "synthetic" : "source");
        }
        return LogArgs{name, described};
    });
}

int64_t levelIndexForSpan(const std::string &name, const std::vector<int64_t> &spans, int64_t requestedSpan) {
    int64_t best = -1;
    for (size_t i = 0; i < spans.size(); ++i) {
        // Spans above the request are never chosen. For spans {1, 32, 256}, a request of 100 picks
        // index 1 and a request of 0 picks none.
        if (spans[i] > requestedSpan) continue;
        // The strict > keeps the first of several equal spans.
        if (best < 0 || spans[i] > spans[static_cast<size_t>(best)]) best = static_cast<int64_t>(i);
    }
    if (best >= 0) return best;
    Log::error(LogCategory::SummaryTower,
               "SummaryTower[%1]: No summaries available for span of %2 - we should have at least the original data "
               "at 1 frame per summary?!",
               [&] { return LogArgs{name, Format::integer(requestedSpan)}; });
    throw foundation::Fail("no summaries available");
}

void noSources() { throw foundation::Fail("Span"); }

}  // namespace towerdetail

// When clipRequest rejects the range, the result has the clipped start and zero frames. Otherwise
// it gives the frames from the clipped start to the end, capped at the wanted count and never
// negative. For example, 1000 frames, start 900, count 256 gives 100. Both results are marked
// complete.
WorkRead countsWithin(int64_t frames, int64_t start, int64_t count) {
    const auto clipped = streams::clipRequest(start, count);
    if (!clipped) return WorkRead{streams::clippedStart(start), 0, true};
    const auto [from, wanted] = *clipped;
    return WorkRead{from, std::clamp<int64_t>(frames - from, 0, wanted), true};
}

streams::ColumnSource towerSourceOf(const streams::RandomAccess &audio) {
    // Copies the audio's start time, rate, height and read function into a column source.
    return streams::ColumnSource{audio.startTime, audio.rate, audio.height, audio.read};
}

}  // namespace summary
