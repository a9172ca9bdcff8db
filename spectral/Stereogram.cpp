#include "spectral/Stereogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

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

struct Bins {
    std::array<double, height> total{};
    std::array<ComponentSummary, height> strongest{};
    std::array<bool, height> filled{};

    void add(const ComponentSummary &c) {
        double scaled = std::floor(c.value * double(height));
        size_t b = scaled <= 0.0 ? 0 : scaled >= double(height - 1) ? size_t(height - 1) : size_t(scaled);
        total[b] += c.weight;
        if (!filled[b] || strongest[b].weight < c.weight) strongest[b] = c;
        filled[b] = true;
    }

    std::vector<ComponentSummary> column() const {
        std::vector<size_t> order;
        for (size_t b = 0; b < size_t(height); ++b)
            if (filled[b]) order.push_back(b);
        std::stable_sort(order.begin(), order.end(), [this](size_t x, size_t y) { return total[x] > total[y]; });
        std::vector<ComponentSummary> out(static_cast<size_t>(height));
        for (size_t i = 0; i < order.size(); ++i) {
            const ComponentSummary &s = strongest[order[i]];
            out[i] = ComponentSummary{s.value, s.position, total[order[i]]};
        }
        return out;
    }
};

}  // namespace

std::vector<ComponentSummary> column(const RealMatrix &magnitudes, RealTime time) {
    std::vector<foundation::ElementSlice<double>> rows = RealMatrix::disassemble(magnitudes, StorageOrder::RowMajor);
    Bins bins;
    if (rows.empty()) return bins.column();
    const auto &left = rows[0];
    const auto &right = rows.size() > 1 ? rows[1] : rows[0];
    const int64_t n = std::min(left.length, right.length);
    for (int64_t k = 1; k < n; ++k) {
        double a = left.data()[k], b = right.data()[k];
        if (!std::isfinite(a) || !std::isfinite(b) || !(a + b >= 1e-10)) continue;
        bins.add(ComponentSummary{b / (a + b), time.ticks(), (a + b) / 2.0});
    }
    return bins.column();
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
