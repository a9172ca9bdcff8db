#include "render/DisplaySpectrum.h"

#include "foundation/Real.h"

namespace render::DisplaySpectrum {

using foundation::Rounding;
using foundation::Vector::Segment;

std::vector<Band> bands(bool topClosed) {
    return {Band{4, 4800.0, topClosed ? std::optional<double>(4800.0) : std::nullopt}, Band{3, 1600.0, 4800.0},
            Band{2, 700.0, 1600.0}, Band{1, 0.0, 700.0}};
}

std::vector<Segment> bandSegments(int64_t length, int64_t fftSize, double rate, bool topClosed) {
    const double binsPerHz = double(fftSize) / rate;
    std::vector<Segment> out;
    for (const Band &b : bands(topClosed)) {
        int64_t start = foundation::Real::toInt64(b.lower * binsPerHz, Rounding::Floor);
        if (start >= length) continue;
        std::optional<int64_t> count;
        if (b.upper) {
            int64_t end = foundation::Real::toInt64(*b.upper * binsPerHz + 1e-8, Rounding::Floor);
            int64_t n = foundation::Checked::sub(end, start);
            if (foundation::Checked::add(start, n) <= length) count = n;
        }
        out.push_back(Segment{start, b.number, count});
    }
    return out;
}

std::vector<foundation::ElementSlice<double>> bandSlices(const foundation::SharedVector<double> &bins, int64_t fftSize,
                                                         double rate, bool topClosed) {
    return foundation::Vector::sliceList(bins, bandSegments(int64_t(bins->size()), fftSize, rate, topClosed));
}

}  // namespace render::DisplaySpectrum
