/*
 * Keeps a sample index into a random-access source: reads advance it by the columns actually
 * delivered, and seeks set it to the index nearest the time.
 */
#include "analysis/SourceStream.h"

#include "foundation/MathUtil.h"

#include <algorithm>

namespace analysis {

foundation::RealMatrix SourceStream::read(int64_t n) {
    foundation::RealMatrix block = streams::read(source_, position_, std::max<int64_t>(n, 0));
    position_ = foundation::Checked::add(position_, block.columns());
    return block;
}

streams::RealTime SourceStream::seek(streams::RealTime t) {
    position_ = std::max<int64_t>(0, source_.indexOfTime(t, foundation::Rounding::Nearest));
    return time();
}

}  // namespace analysis
