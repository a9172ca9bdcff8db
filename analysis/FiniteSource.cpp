/*
 * Wraps a source's read function so that every block it returns has NaN and infinite samples
 * replaced by 0.0 and the rest clamped to ±largestSample; the height and other fields pass
 * through.
 */
#include "analysis/FiniteSource.h"

#include "streams/SampleStream.h"

#include <algorithm>
#include <cmath>

namespace analysis {

namespace {

// For example 1e6 reads as 1000 and -inf as 0.0.
double finite(double x) { return std::isfinite(x) ? std::clamp(x, -largestSample, largestSample) : 0.0; }

}  // namespace

streams::RandomAccess finiteSamples(streams::RandomAccess source) {
    streams::ReadFunction inner = std::move(source.read);
    const int64_t rows = source.height;
    source.read = [inner = std::move(inner), rows](int64_t start, const streams::RenderMode &mode, int64_t count) {
        streams::ReadResult r = inner(start, mode, count);
        // An empty block is returned unchanged.
        if (r.data.columns() == 0) return r;
        std::vector<std::vector<double>> channels = streams::channelVectors(r.data);
        for (auto &channel : channels) std::transform(channel.begin(), channel.end(), channel.begin(), finite);
        // Rebuilt with the source's height as the row count.
        r.data = streams::blockFromChannels(channels, rows);
        return r;
    };
    return source;
}

}  // namespace analysis
