/*
 * Adapts summarise for one summary kind into the group summariser shape, capturing the kind.
 */
#include "streams/SummaryLevels.h"

namespace streams {

GroupSummariser<foundation::RealMatrix> columnSummariser(SummaryKind kind) {
    return [kind](int64_t N, const foundation::RealMatrix &block) { return summarise(N, block, kind); };
}

}  // namespace streams
