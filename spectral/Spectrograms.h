// The magnitude spectrograms over the frame streams: the 1024-point
// log-magnitude spectrogram of a recording's audio (mono mix), the 4096-point
// band spectrograms of the mono 24 kHz analysis source (melodic range and
// pitch-track background), and the 4096-point per-channel streams behind the
// stereogram.
//
// Every stream stamps block k at its frame's start, origin + fromFrames(r,
// kH - N/2). A pane draws column k at origin + fromFrames(r, kH - H/2): the
// drawStart() of an argument is the time of column 0 there.
//
//   MagnitudeSpectrogramArg arg = MagnitudeSpectrogramArg::create(audio, origin);
//   std::unique_ptr<streams::BlockStream> s = arg.stream();  // 1 x 513 blocks
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Real.h"
#include "spectral/FFTFrames.h"
#include "spectral/FrameStage.h"
#include "streams/BlockStream.h"
#include "streams/RandomAccess.h"

namespace spectral {

// A magnitude stream over a stage: per-channel or mixed blocks of one row
// per channel, bins 0 .. N/2 (or the band) scaled by `factor`.
std::unique_ptr<streams::BlockStream> magnitudeStream(const FrameStage &stage, ChannelHandling channels,
                                                      double factor, std::optional<BinBand> band = std::nullopt);

// The 1024-point log-magnitude spectrogram of a recording's audio: periodic
// Hann, hop 256, the channels mixed to one, magnitudes scaled by 1/32; one
// 1 x 513 row-major block per column, bin k at k r / 1024 Hz.
struct MagnitudeSpectrogramArg {
    static constexpr int64_t fftSize = 1024;
    static constexpr int64_t hop = 256;
    static constexpr int64_t bins = fftSize / 2 + 1;
    static constexpr double scale = 1.0 / 32.0;

    FrameStage stage;

    // Logs "MagnitudeSpectrogramArg.new: source rate = <rate>" (INFO, "app")
    // and makes the stage; no rate or channel test.
    static MagnitudeSpectrogramArg create(const streams::RandomAccess &source, RealTime origin = RealTime());

    // The magnitude stage: a new stream at the first column.
    std::unique_ptr<streams::BlockStream> stream() const;
    RealTime drawStart() const;
};

// The parameters of one band spectrogram of the mono 24 kHz analysis source.
struct BandSpectrogramSpec {
    std::string name;  // the constructor's name, as the precondition reports it
    int64_t hop = 0;
    double low = 0.0, high = 0.0;  // Hz
    foundation::Rounding lowRounding = foundation::Rounding::Floor;
    foundation::Rounding highRounding = foundation::Rounding::Ceiling;
};

// The bins of [low, high] Hz for N-point frames at `rate`: firstBin =
// N/rate * low and lastBin = N/rate * high, each rounded as given;
// binCount = lastBin - firstBin + 1 (OverflowFailure beyond 64 bits,
// DomainFailure for NaN). A count of 0 or less is not refused here.
BinBand frequencyBand(double rate, int64_t N, double low, double high, foundation::Rounding lowRounding,
                      foundation::Rounding highRounding);

// A 4096-point magnitude spectrogram cut to the bins of a frequency band:
// periodic Hann, first frame -2048, magnitudes scaled by 1/64, one row of
// binCount values per block.
struct BandSpectrogramArg {
    static constexpr int64_t fftSize = 4096;
    static constexpr double scale = 1.0 / 64.0;

    FrameStage stage;
    RealTime columnTimeOffset;  // -hop/2 frames: where a pane draws column 0
    int64_t firstBin = 0;
    int64_t binCount = 0;

    // After the mono 24 kHz precondition (its ERROR line and failure; no FFT
    // object is made then), the band and the stage.
    static BandSpectrogramArg create(const BandSpectrogramSpec &spec, const streams::RandomAccess &source,
                                     RealTime origin = RealTime());

    std::unique_ptr<streams::BlockStream> stream() const;
    RealTime drawStart() const { return stage.origin + columnTimeOffset; }
    double frequencyOfBin(int64_t bin) const { return double(bin) * stage.rate() / double(fftSize); }
};

// The melodic range (A1 to A6) that the wiring gives both band spectrograms,
// the low end rounded down and the high end up: bins 9 .. 301 at 24 kHz.
inline constexpr double melodicLowHz = 55.0;
inline constexpr double melodicHighHz = 1760.0;

namespace MelodicRangeSpectrogramArg {
inline constexpr const char *name = "MelodicRangeSpectrogramArg.new";
inline constexpr int64_t hop = 256;
BandSpectrogramArg create(const streams::RandomAccess &source, double low, double high,
                          foundation::Rounding lowRounding, foundation::Rounding highRounding,
                          RealTime origin = RealTime());
}  // namespace MelodicRangeSpectrogramArg

namespace PitchTrackBackgroundSpectrogram {
inline constexpr const char *name = "PitchTrackBackgroundSpectrogram.new";
inline constexpr int64_t hop = 512;
BandSpectrogramArg create(const streams::RandomAccess &source, double low, double high,
                          foundation::Rounding lowRounding, foundation::Rounding highRounding,
                          RealTime origin = RealTime());
}  // namespace PitchTrackBackgroundSpectrogram

}  // namespace spectral
