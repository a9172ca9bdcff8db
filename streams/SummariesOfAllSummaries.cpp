/*
 * Helpers of the level builder: logLevel writes the one INFO line of each built level, and
 * takeLevelNumber hands out column level numbers from the recipe's shared counter, so one tower's
 * column levels get 0, 1, 2 in build order.
 */
#include "streams/SummariesOfAllSummaries.h"

#include "foundation/Failure.h"
#include "foundation/Format.h"

namespace streams::leveldetail {

void logLevel(foundation::LogCategory category, const std::string &name, int64_t sourceSpan, const LevelShape &shape,
              const std::optional<RealTime> &hint) {
    namespace Format = foundation::Format;
    foundation::Log::info(category,
                          "summariesOfAllSummaries[%1]: source span %2, summaries per summary %3, resulting span %4, "
                          "duration hint %5, summary duration hint %6",
                          [&] {
                              // Both hint fields show the same value, since a level keeps the
                              // duration hint of the level below.
                              return foundation::LogArgs{name,
                                                         Format::integer(sourceSpan),
                                                         Format::integer(shape.N),
                                                         Format::integer(shape.span),
                                                         Format::time(hint),
                                                         Format::time(hint)};
                          });
}

int64_t takeLevelNumber(int64_t &counter) {
    // Refusing at the largest value keeps counter++ from overflowing; from 5 it answers 5 and
    // leaves 6.
    if (counter == INT64_MAX) throw foundation::OverflowFailure();
    return counter++;
}

}  // namespace streams::leveldetail
