// Cepstral analysis: each 2048-sample frame of a mono source becomes at most
// five pitch candidates (MIDI pitch and salience, strongest first), the
// observations of the sung-pitch tracker.
//
// Per frame: windowed magnitudes scaled by 1/2048; the cepstrum (inverse
// transform of ln(m + 1e-6)); the slice of quefrencies R/fmax .. R/fmin;
// its local peaks, each weighed by its mass (with the masses of its
// rahmonics at 2q, 3q, ... when they form a chain) and by a weight rising
// from 1.0 at 1 ms to 2.5 at 15 ms; the five heaviest become candidates,
// their pitch refined against the magnitude spectrum (those that no partial
// standing out of the spectrum's noise holds up dropped).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Matrix.h"
#include "foundation/Real.h"
#include "spectral/FFT.h"
#include "spectral/FrameStage.h"
#include "streams/BlockStream.h"
#include "streams/RandomAccess.h"

namespace spectral {

struct PitchCandidate {
    double pitch = 0.0;     // MIDI note number, 69 = 440 Hz
    double salience = 0.0;  // >= 0
};

// What the region wiring gives the stage.
struct CepstrumStage {
    static constexpr int64_t fftSize = 2048;
    static constexpr int64_t hop = 256;

    FFTHandle fft;
    WindowVector window;
    double rate = 0.0;
    // Quefrency bounds: q0 = R / maxFrequency rounded by q0Rounding, q1 = R /
    // minFrequency rounded by q1Rounding.
    double minFrequency = 0.0, maxFrequency = 0.0;
    foundation::Rounding q0Rounding = foundation::Rounding::Floor;
    foundation::Rounding q1Rounding = foundation::Rounding::Ceiling;
    // Refinement limits in Hz and the rounding of frequencies to bins.
    double refineLow = 0.0, refineHigh = 0.0;
    foundation::Rounding refineRounding = foundation::Rounding::Nearest;
};

// The frames of one block and the RMS of each.
struct CepstralFrames {
    std::vector<std::vector<double>> frames;
    std::vector<double> rms;
};

// The result of one frame.
struct CepstralColumn {
    double rms = 0.0;
    std::vector<PitchCandidate> candidates;
};

namespace Cepstrum {

// Reads up to blockSize frames, one at a time, with `readOne` (a read of
// one column): no column ends the block, more than one fails with
// "Internal error: read (s, 1) returned <count> more than one column".
CepstralFrames prepareColumns(const std::function<foundation::RealMatrix()> &readOne, int64_t blockSize);

// 1025 magnitudes of the windowed frame (padded or cut to 2048), / 2048.
std::vector<double> magnitudes(const std::vector<double> &frame, const std::vector<double> &window, const FFTHandle &fft);
// The N values of the cepstrum of N/2 + 1 magnitudes (LengthFailure for
// another count).
std::vector<double> cepstrum(const std::vector<double> &spectrum, const FFTHandle &fft);

// The first quefrency index and the slice length of a stage.
struct Slice {
    int64_t offset = 0;
    int64_t length = 0;
};
Slice sliceOf(const CepstrumStage &stage);

// The candidates of one slice v starting at quefrency index `offset`, before
// refinement: at most five, strongest first.
std::vector<PitchCandidate> candidates(const std::vector<double> &v, int64_t offset, double rate);

// A frame's candidates, each moved to the interpolated spectral peak of its
// note when that lies within the stage's limits: the largest peak near its
// frequency, or, when nothing sounds there, the first present partial at a
// multiple of it; then the octave below while that is the note's own
// fundamental. Only a bin above the frame's noise floor (2.5 times its
// median magnitude) counts as a partial; a candidate whose bin lies below
// it is dropped, as no partial holds its note up.
std::vector<PitchCandidate> refine(const std::vector<PitchCandidate> &candidates, const std::vector<double> &spectrum,
                                   const CepstrumStage &stage);

// Everything of one frame.
CepstralColumn analyse(const std::vector<double> &frame, const CepstrumStage &stage);

}  // namespace Cepstrum

using CepstralStream = streams::BasicBlockStream<CepstralColumn>;

// The stream of cepstral columns over a mono source: 2048-point frames
// centred on source frames 0, 256, 512, ... (channels mixed), each column
// stamped at its frame's centre.
std::unique_ptr<CepstralStream> cepstralStream(const streams::RandomAccess &source, const CepstrumStage &stage,
                                               RealTime origin = RealTime());

}  // namespace spectral
