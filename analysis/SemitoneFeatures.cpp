/*
 * Turns a source into per-frame columns of spectral magnitude summed into slots. Below a crossover
 * bin each FFT bin is its own slot; from the crossover on, bins are pooled by MIDI semitone.
 * SemitoneMap::make builds the bin-to-slot table once for a rate and reference pitch, and column
 * sums the bin magnitudes into slots through it. makeSemitoneFeatureStream frames the source with
 * a Hann window, transforms each frame into a shared scratch buffer and maps it to one column.
 */
#include "analysis/SemitoneFeatures.h"

#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/Real.h"
#include "spectral/FFTFrames.h"
#include "spectral/FrameStream.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace analysis {

namespace Log = foundation::Log;
namespace Format = foundation::Format;
using foundation::LogArgs;
using foundation::LogCategory;

namespace {

constexpr double lowestFrequency = 500.0;
constexpr double highestFrequency = 13000.0;
constexpr double defaultReference = 440.0;

// Flooring, so the note of a bin is the semitone at or below its frequency.
int64_t toInt(double x) { return foundation::Real::toInt64(x, foundation::Rounding::Floor); }

// The reference pitch is MIDI 69: with a reference of 440 Hz, 880 Hz gives 81.
double midiOf(double frequency, double reference) { return 12.0 * std::log(frequency / reference) / std::log(2.0) + 69.0; }

void logSetUp(const char *format, const std::function<LogArgs()> &args) {
    Log::info(LogCategory::SampleStream, format, args);
}

}  // namespace

SemitoneMap SemitoneMap::make(double rate, std::optional<double> referenceFrequency) {
    SemitoneMap m;
    const double ref = referenceFrequency.value_or(defaultReference);
    m.binWidth = rate / double(fftSize);
    logSetUp("SemitoneishFeatureBlockStreamFn: binWidth = %1", [&] { return LogArgs{Format::real(m.binWidth)}; });
    // One semitone at bin b spans b(2^(1/12) - 1) bins. Here 2 / 0.0595 ≈ 33.6 floors to 33, where
    // a semitone spans about 1.96 bins, so above it a semitone covers about two bins or more.
    m.crossoverBin = toInt(2.0 / (std::pow(2.0, 1.0 / 12.0) - 1.0));
    logSetUp("SemitoneishFeatureBlockStreamFn: crossoverBin = %1",
             [&] { return LogArgs{Format::integer(m.crossoverBin)}; });
    const double crossoverFrequency = double(m.crossoverBin) * m.binWidth;
    // For example, a crossover of 700 Hz with a 440 Hz reference gives 77.04, which floors to 77.
    m.crossoverMidi = toInt(midiOf(crossoverFrequency, ref));
    logSetUp("SemitoneishFeatureBlockStreamFn: crossoverMidi = %1 (%2 Hz with referenceFrequency = %3)", [&] {
        return LogArgs{Format::integer(m.crossoverMidi), Format::real(crossoverFrequency),
                       referenceFrequency ? Format::real(*referenceFrequency) : std::string("*none*")};
    });
    m.slotOfBin.assign(bins, -1);
    for (int64_t b = 0; b < bins; ++b) {
        const double f = double(b) * m.binWidth;
        // Bins outside 500 to 13000 Hz keep slot -1 and are left out of every column.
        if (f < lowestFrequency || f > highestFrequency) continue;
        if (b < m.crossoverBin) {
            m.slotOfBin[b] = b;
            continue;
        }
        // At the crossover bin the note is crossoverMidi, so the first semitone slot is
        // crossoverBin and follows the per-bin slots without a gap.
        const int64_t t = foundation::Checked::sub(foundation::Checked::add(m.crossoverBin, toInt(midiOf(f, ref))),
                                                   m.crossoverMidi);
        // The highest notes all share the last slot.
        m.slotOfBin[b] = std::min<int64_t>(t, slots - 1);
    }
    return m;
}

std::vector<double> SemitoneMap::column(const double *interleaved, int64_t pairs) const {
    std::vector<double> out(slots, 0.0);
    // Only the first pairs bins are read, and at most the table's length.
    const int64_t n = std::min<int64_t>(pairs, bins);
    for (int64_t b = 0; b < n; ++b) {
        const int64_t t = slotOfBin[b];
        if (t < 0) continue;
        // A slot past the column throws instead of writing out of range.
        if (t >= slots) throw foundation::SubscriptFailure();
        const double re = interleaved[2 * b], im = interleaved[2 * b + 1];
        out[t] += std::sqrt(re * re + im * im);
    }
    return out;
}

std::unique_ptr<streams::BlockStream> makeSemitoneFeatureStream(const streams::RandomAccess &source, int64_t hop,
                                                                std::optional<double> referenceFrequency) {
    constexpr int64_t n = SemitoneMap::fftSize;
    const spectral::FrameStage stage =
        spectral::FrameStage::centred(source, n, hop, spectral::Window::hann(), foundation::RealTime());
    auto map = std::make_shared<const SemitoneMap>(SemitoneMap::make(source.rate, referenceFrequency));
    auto spectrum = std::make_shared<spectral::InterleavedFrames>(stage.transform.fft, stage.transform.window,
                                                                 spectral::InterleavedFrames::Shift::None);
    // The buffer has n + 2 doubles, enough for the n / 2 + 1 complex bins of the transform,
    // interleaved.
    auto scratch = std::make_shared<std::vector<double>>(n + 2);
    return std::make_unique<spectral::FrameStream<foundation::RealMatrix>>(
        stage, spectral::ChannelHandling::Mixed, 0,
        [map, spectrum, scratch](const spectral::Frame &frame, foundation::RealTime) {
            spectrum->channel(frame.channels[0], frame.length, scratch->data());
            std::vector<double> column = map->column(scratch->data(), SemitoneMap::bins);
            // Each frame becomes a single column of slots values.
            return foundation::RealMatrix::fromVectorList({std::move(column)}, foundation::StorageOrder::ColumnMajor);
        });
}

}  // namespace analysis
