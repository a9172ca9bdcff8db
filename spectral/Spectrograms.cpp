/*
 * Builds magnitude spectrogram streams from frame stages. magnitudeStream is the shared path: a
 * MagnitudeFrames object turns each frame into a scaled magnitude matrix, and a FrameStream drives
 * it over the stage. The log-magnitude argument mixes the channels. The band arguments keep one
 * row per channel, cut to the bins of a frequency range. The melodic-range and pitch-track
 * variants differ only in the name and hop they pass to BandSpectrogramArg::create.
 */
#include "spectral/Spectrograms.h"

#include "audiofile/Precondition.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"

namespace spectral {

using foundation::RealMatrix;

std::unique_ptr<streams::BlockStream> magnitudeStream(const FrameStage &stage, ChannelHandling channels,
                                                      double factor, std::optional<BinBand> band) {
    MagnitudeFrames magnitudes(stage.transform, factor, band);
    // The lambda captures its own copy of the MagnitudeFrames object and ignores the block time
    // passed to it.
    return std::make_unique<FrameStream<RealMatrix>>(
        stage, channels, 0, [magnitudes](const Frame &frame, RealTime) { return magnitudes(frame); });
}

// ---- log magnitude -------------------------------------------------------

MagnitudeSpectrogramArg MagnitudeSpectrogramArg::create(const streams::RandomAccess &source, RealTime origin) {
    foundation::Log::info(foundation::LogCategory::App, "MagnitudeSpectrogramArg.new: source rate = %1",
                          [&] { return foundation::LogArgs{foundation::Format::real(source.rate)}; });
    // Only a log line comes before the stage: no rate or channel check is made here.
    return MagnitudeSpectrogramArg{FrameStage::centred(source, fftSize, hop, Window::hann(), origin)};
}

std::unique_ptr<streams::BlockStream> MagnitudeSpectrogramArg::stream() const {
    return magnitudeStream(stage, ChannelHandling::Mixed, scale);
}

RealTime MagnitudeSpectrogramArg::drawStart() const {
    // Half a hop before the origin, so 128 frames earlier for hop 256.
    return stage.origin + RealTime::fromFrames(stage.rate(), -(hop / 2));
}

// ---- band spectrograms -----------------------------------------------------

BinBand frequencyBand(double rate, int64_t N, double low, double high, foundation::Rounding lowRounding,
                      foundation::Rounding highRounding) {
    // s is bins per Hz. At rate 24000 and N 4096, s is about 0.1707, so 55 Hz gives 9.39 (floored
    // to 9) and 1760 Hz gives 300.4 (ceiled to 301).
    const double s = double(N) / rate;
    int64_t first = foundation::Real::toInt64(s * low, lowRounding);
    int64_t last = foundation::Real::toInt64(s * high, highRounding);
    // With the example's bins 9 and 301 the count is 301 - 9 + 1 = 293. The checked subtraction
    // and addition fail rather than wrap.
    int64_t count = foundation::Checked::add(foundation::Checked::sub(last, first), 1);
    return BinBand{first, count};
}

BandSpectrogramArg BandSpectrogramArg::create(const BandSpectrogramSpec &spec, const streams::RandomAccess &source,
                                              RealTime origin) {
    // The precondition and hop check run before the stage is made, so no FFT object exists if
    // either fails.
    audiofile::Precondition::mono24kHz(spec.name, source);
    checkHop(spec.hop);
    RealTime offset = RealTime::fromFrames(source.rate, -(spec.hop / 2));
    BinBand band = frequencyBand(source.rate, fftSize, spec.low, spec.high, spec.lowRounding, spec.highRounding);
    FrameStage stage = FrameStage::centred(source, fftSize, spec.hop, Window::hann(), origin);
    return BandSpectrogramArg{std::move(stage), offset, band.start, band.count};
}

std::unique_ptr<streams::BlockStream> BandSpectrogramArg::stream() const {
    return magnitudeStream(stage, ChannelHandling::PerChannel, scale, BinBand{firstBin, binCount});
}

BandSpectrogramArg MelodicRangeSpectrogramArg::create(const streams::RandomAccess &source, double low, double high,
                                                      foundation::Rounding lowRounding,
                                                      foundation::Rounding highRounding, RealTime origin) {
    // The spec takes its name and hop from this namespace, which keeps the precondition's reports
    // apart from the pitch-track variant's.
    return BandSpectrogramArg::create(BandSpectrogramSpec{name, hop, low, high, lowRounding, highRounding}, source,
                                      origin);
}

BandSpectrogramArg PitchTrackBackgroundSpectrogram::create(const streams::RandomAccess &source, double low,
                                                           double high, foundation::Rounding lowRounding,
                                                           foundation::Rounding highRounding, RealTime origin) {
    return BandSpectrogramArg::create(BandSpectrogramSpec{name, hop, low, high, lowRounding, highRounding}, source,
                                      origin);
}

}  // namespace spectral
