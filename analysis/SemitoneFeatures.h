// Semitone-spaced features: the short-time spectrum of a frame of 1024
// samples folded into 84 slots. Below the crossover bin each bin has a slot
// of its own; from it on the bins are pooled one slot per equal-tempered
// semitone, everything from slot 83 up in slot 83. Bins below 500 Hz or above
// 13000 Hz are ignored. A slot holds the plain sum of its bins' magnitudes
// (nothing is normalised).
//
//   SemitoneMap m = SemitoneMap::make(24000.0, std::nullopt);  // logs the set-up
//   auto s = makeSemitoneFeatureStream(source, 480);           // 84-value columns
#pragma once

#include "spectral/FrameStage.h"
#include "streams/BlockStream.h"
#include "streams/RandomAccess.h"

#include <memory>
#include <optional>
#include <vector>

namespace analysis {

struct SemitoneMap {
    static constexpr int64_t fftSize = 1024;
    static constexpr int64_t bins = fftSize / 2 + 1;
    static constexpr int64_t slots = 84;

    double binWidth = 0.0;
    int64_t crossoverBin = 0;
    int64_t crossoverMidi = 0;
    std::vector<int64_t> slotOfBin;  // one per bin 0 .. 512; -1 for an ignored bin

    // The map of a stream over audio at `rate`, pitches relative to the
    // reference frequency (440.0 Hz when none is given). Logs binWidth,
    // crossoverBin and crossoverMidi under "samplestream". Real-to-integer
    // conversions round down (OverflowFailure out of range).
    static SemitoneMap make(double rate, std::optional<double> referenceFrequency);

    // The 84 slots of an interleaved spectrum of `pairs` (re, im) values.
    std::vector<double> column(const double *interleaved, int64_t pairs) const;
};

// The feature stream of a mono source: frames of 1024 samples `hop` apart,
// the first centred on sample 0, multiplied by a Hann window (the 1025-point
// shape over its first 1024 points); one 84-value column per block.
std::unique_ptr<streams::BlockStream> makeSemitoneFeatureStream(const streams::RandomAccess &source, int64_t hop,
                                                                std::optional<double> referenceFrequency = std::nullopt);

}  // namespace analysis
