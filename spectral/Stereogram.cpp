#include "spectral/Stereogram.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "spectral/FFTFrames.h"
#include "spectral/FrameStream.h"
#include "spectral/Spectrograms.h"

namespace spectral {

using foundation::RealMatrix;
using foundation::StorageOrder;

ComponentMatrix componentColumn(std::vector<ComponentSummary> &&column) {
    std::vector<std::vector<ComponentSummary>> one;
    one.push_back(std::move(column));
    return ComponentMatrix::fromVectorList(std::move(one), StorageOrder::ColumnMajor);
}

namespace Stereogram {

FrameStage stage(const streams::RandomAccess &audio, int64_t hop, RealTime origin) {
    return FrameStage::centred(audio, fftSize, hop, Window::hann(), origin);
}

std::unique_ptr<streams::BlockStream> magnitudes(const FrameStage &stage) {
    return magnitudeStream(stage, ChannelHandling::PerChannel, scale);
}

namespace {

// The bins of one column. Components are met in bin order k, and every sum
// and comparison is made in that order, so the figures do not depend on how
// the loops are arranged.
struct Bins {
    std::array<double, height + 1> total{};
    // Weight and value of the strongest component; a weight below 0 marks an
    // empty bin (every component weighs at least 5e-11).
    std::array<double, height + 1> strongest;
    std::array<double, height + 1> value{};

    Bins() { strongest.fill(-1.0); }

    // The components of a piece, in their order; those of bin -1 go to a
    // spare bin that is never read. No branches: which bin comes next is
    // as good as random.
    void add(const int32_t *bins, const double *weights, const double *values, int64_t n) {
        for (int64_t k = 0; k < n; ++k) {
            const auto b = static_cast<size_t>(bins[k] < 0 ? int32_t(height) : bins[k]);
            const double w = weights[k];
            total[b] += w;
            const bool stronger = strongest[b] < w;
            strongest[b] = stronger ? w : strongest[b];
            value[b] = stronger ? values[k] : value[b];
        }
    }

    // The non-empty bins by falling total weight (the lower bin first on
    // equal weight), padded with zero components.
    std::vector<ComponentSummary> column(int64_t position) const {
        std::array<int32_t, height> order;
        size_t used = 0;
        for (int32_t b = 0; b < int32_t(height); ++b) {
            if (strongest[size_t(b)] < 0.0) continue;
            size_t i = used++;
            for (; i > 0 && total[size_t(order[i - 1])] < total[size_t(b)]; --i) order[i] = order[i - 1];
            order[i] = b;
        }
        std::vector<ComponentSummary> out(static_cast<size_t>(height));
        for (size_t i = 0; i < used; ++i) {
            const auto b = size_t(order[i]);
            out[i] = ComponentSummary{value[b], position, total[b]};
        }
        return out;
    }
};

// Value, weight and bin of the components of n magnitude pairs; bin -1 for
// a pair that gives no component. Plain arithmetic, the same in every build.
__attribute__((target_clones("avx512f", "avx2", "default"))) void components(const double *left,
                                                                             const double *right, int64_t n,
                                                                             double *values, double *weights,
                                                                             int32_t *bins) {
    for (int64_t k = 0; k < n; ++k) {
        const double a = left[k], b = right[k], sum = a + b;
        const bool kept = std::isfinite(a) && std::isfinite(b) && sum >= 1e-10;
        const double v = b / sum;
        const double scaled = std::floor(v * double(height));
        const double clamped = !(scaled > 0.0) ? 0.0 : scaled >= double(height - 1) ? double(height - 1) : scaled;
        values[k] = v;
        weights[k] = sum / 2.0;
        bins[k] = kept ? int32_t(clamped) : -1;
    }
}

}  // namespace

std::vector<ComponentSummary> column(const RealMatrix &magnitudes, RealTime time) {
    std::vector<foundation::ElementSlice<double>> rows = RealMatrix::disassemble(magnitudes, StorageOrder::RowMajor);
    Bins bins;
    if (rows.empty()) return bins.column(time.ticks());
    const auto &left = rows[0];
    const auto &right = rows.size() > 1 ? rows[1] : rows[0];
    const int64_t n = std::min(left.length, right.length);
    // A piece of the bins at a time, in scratch on the stack.
    constexpr int64_t piece = 512;
    std::array<double, piece> values, weights;
    std::array<int32_t, piece> binOf;
    for (int64_t from = 1; from < n; from += piece) {
        const int64_t m = std::min(piece, n - from);
        components(left.data() + from, right.data() + from, m, values.data(), weights.data(), binOf.data());
        bins.add(binOf.data(), weights.data(), values.data(), m);
    }
    return bins.column(time.ticks());
}

}  // namespace Stereogram

std::unique_ptr<ComponentStream> StereogramStream::create(const streams::RandomAccess &audio, int64_t hop,
                                                          RealTime origin) {
    FrameStage stage = Stereogram::stage(audio, hop, origin);
    MagnitudeFrames magnitudes(stage.transform, Stereogram::scale);
    return std::make_unique<FrameStream<ComponentMatrix>>(
        stage, ChannelHandling::PerChannel, 0, [magnitudes](const Frame &frame, RealTime time) {
            return componentColumn(Stereogram::column(magnitudes(frame), time));
        });
}

}  // namespace spectral
