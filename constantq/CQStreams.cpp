/*
 * Builds the constant-Q streams the program reads and the parameter sets behind them.
 * SharedCQStream lets several copies share one mutable CQStream: each copy records the origin,
 * position and move count it last saw, and at() seeks the stream back to that place when another
 * copy moved it. Each read calls at() first, then moves the stream, then moved() to record the new
 * place. ScaledCQStream yields a column of scaled magnitudes per step, with -infinity for octaves
 * without a column, and HeldCQRows yields the joined complex rows of held stacking. Factories
 * build them over sources for the region spectrogram, tuning and centred features.
 */
#include "constantq/CQStreams.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audiofile/Precondition.h"
#include "foundation/ComplexVector.h"
#include "foundation/Failure.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "spectral/FFT.h"


namespace constantq {

// The region range runs from about 49.0 Hz to about 6272 Hz, 84 semitones apart around 440 Hz.
double regionMinFrequency() { return std::pow(2.0, -38.0 / 12.0) * 440.0; }
double regionMaxFrequency() { return std::pow(2.0, 46.0 / 12.0) * 440.0; }
// For example, atomHopFactor 0.0625 gives sqrt(16) / 8 = 0.5, and 0.25 gives 2 / 8 = 0.25.
double cqScale(double atomHopFactor) { return std::sqrt(1.0 / atomHopFactor) / 8.0; }

// About 65.4 Hz to 1046.5 Hz, four octaves apart, at 120 bins per octave with atoms hopped by
// half.
CQStreamParams tuningParams() {
    return CQStreamParams{120, 0.5, 440.0 * std::pow(2.0, -2.75), 440.0 * std::pow(2.0, 1.25)};
}

// Three octaves either side of the centre, six in all, at 12 bins per octave.
CQStreamParams centredParams(double centreFrequency, double atomHopFactor) {
    return CQStreamParams{12, atomHopFactor, centreFrequency / 8.0, centreFrequency * 8.0};
}

SharedCQStream::SharedCQStream(std::shared_ptr<CQStream> stream) : stream_(std::move(stream)) { moved(); }

// A move count other than the one recorded means another copy moved the stream, so it is seeked
// back to this copy's time at the exact step before use.
CQStream &SharedCQStream::at() {
    if (stream_->moves() != seen_) {
        if (!stream_->seek(time()))
            throw foundation::Fail("Internal error: constant-Q stream could not return to its position");
        moved();
    }
    return *stream_;
}

void SharedCQStream::moved() {
    seen_ = stream_->moves();
    origin_ = stream_->origin();
    position_ = stream_->position();
}

RealTime SharedCQStream::time() const { return stream_->timeAt(origin_, position_); }

ScaledCQStream::ScaledCQStream(std::shared_ptr<CQStream> stream, double scale)
    : shared_(std::move(stream)), scale_(scale), start_(shared_.time()) {}

std::unique_ptr<streams::BlockStream> ScaledCQStream::clone() const {
    return std::make_unique<ScaledCQStream>(*this);
}

// A vector still held elsewhere, such as by a matrix returned earlier or by a copy of this stream,
// is left alone and a fresh one is made, so earlier columns are never overwritten.
double *ScaledCQStream::ColumnStorage::take(int64_t n) {
    if (!v_ || v_.use_count() != 1) v_ = std::make_shared<std::vector<double>>();
    v_->resize(static_cast<size_t>(n));
    return v_->data();
}

std::optional<foundation::RealMatrix> ScaledCQStream::read() {
    CQStream &s = shared_.at();
    const bool stepped = s.advance();
    shared_.moved();
    if (!stepped) return std::nullopt;
    const int64_t bins = s.binsPerOctave();
    const int64_t height = s.height();
    // The rows of each octave that has a column this step are s x |c| of the
    // column where the octave keeps it (each product rounded once), the rows
    // of the others -infinity. Magnitudes are never -infinity, so an octave
    // whose first row is -infinity in a reused vector is so in all its rows.
    constexpr double missing = -std::numeric_limits<double>::infinity();
    // A freshly made vector is zero-filled by resize, so its first row is not -infinity and
    // missing octaves are filled in full.
    double *out = column_.take(height);
    for (const double *c : s.columns()) {
        if (c)
            spectral::FFTHandle::magnitudes(c, static_cast<int>(bins), scale_, out);
        else if (out[0] != missing)
            std::fill_n(out, bins, missing);
        out += bins;
    }
    return foundation::RealMatrix::fromFlat(foundation::StorageOrder::ColumnMajor, {1, height}, column_.shared());
}

// A seek under a deadline stops at the block boundary instead of reading and dropping the steps up
// to the target.
bool ScaledCQStream::seek(RealTime target, const streams::Deadline &deadline) {
    CQStream &s = shared_.at();
    const bool ok = s.seek(target, deadline ? CQStream::Cue::AtBoundary : CQStream::Cue::AtTime);
    shared_.moved();
    return ok;
}

// One block in steps, the most a seek can drop; for example, B = 8192 with hop 64 gives 128.
int64_t ScaledCQStream::readAheadLimit() const {
    const CQStream &s = shared_.stream();
    return foundation::Checked::div(s.overallBlockSize(), s.hop());
}

HeldCQRows::HeldCQRows(std::shared_ptr<CQStream> stream) : shared_(std::move(stream)), start_(shared_.time()) {}

std::unique_ptr<streams::RowStream<std::vector<double>>> HeldCQRows::clone() const {
    return std::make_unique<HeldCQRows>(*this);
}

std::optional<std::vector<double>> HeldCQRows::step() {
    CQStream &s = shared_.at();
    const StackedRow *row = s.step();
    shared_.moved();
    if (!row) return std::nullopt;
    return row->values;
}

// The time since this row stream was made, in frames at rate(), rounded to the nearest frame.
int64_t HeldCQRows::position() const {
    return (shared_.time() - start_).toFrames(rate(), foundation::Rounding::Nearest);
}

namespace CQSpectrogramArg {

namespace {

// The scale comes from the region atom hop factor, matching the parameters both create overloads
// build.
std::unique_ptr<ScaledCQStream> scaledOver(std::shared_ptr<CQStream> stream) {
    auto scaled = std::make_unique<ScaledCQStream>(std::move(stream), cqScale(regionAtomHopFactor));
    if (scaled->canSeek()) foundation::Log::info(foundation::LogCategory::Cq, "ScaledCQS is seekable, good");
    return scaled;
}

}  // namespace

std::unique_ptr<ScaledCQStream> create(std::unique_ptr<streams::SampleStream> source, double minFrequency,
                                       double maxFrequency, std::shared_ptr<KernelCache> kernels) {
    // The mono 24 kHz precondition is checked before the stream is built, as in the overload
    // below.
    audiofile::Precondition::mono24kHz("CQSpectrogramArg.new", source->rate(), source->channels());
    CQStreamParams p{regionBinsPerOctave, regionAtomHopFactor, minFrequency, maxFrequency};
    return scaledOver(std::make_shared<CQStream>(std::move(source), p, Stacking::Partial, std::move(kernels)));
}

std::unique_ptr<ScaledCQStream> create(std::unique_ptr<streams::SampleStream> source, double minFrequency,
                                       double maxFrequency, std::shared_ptr<CQKernelBuild> kernel) {
    audiofile::Precondition::mono24kHz("CQSpectrogramArg.new", source->rate(), source->channels());
    CQStreamParams p{regionBinsPerOctave, regionAtomHopFactor, minFrequency, maxFrequency};
    return scaledOver(std::make_shared<CQStream>(std::move(source), p, Stacking::Partial, std::move(kernel)));
}

}  // namespace CQSpectrogramArg

// Held stacking gives every row each octave's latest column, so a row ends only when some octave
// runs out.
std::unique_ptr<HeldCQRows> makeTuningRows(std::unique_ptr<streams::SampleStream> source,
                                           std::shared_ptr<KernelCache> kernels) {
    return std::make_unique<HeldCQRows>(
        std::make_shared<CQStream>(std::move(source), tuningParams(), Stacking::Held, std::move(kernels)));
}

// These are the same fields CQStream builds from region parameters, so a build made from them fits
// a region stream at the same rate.
CQKernelParams regionKernelParams(double rate, double maxFrequency) {
    return CQKernelParams{rate, maxFrequency, regionBinsPerOctave, regionAtomHopFactor,
                          spectral::Window::blackmanHarris()};
}

// The kernel build for tuningParams at this rate, with the same window CQStream uses.
CQKernelBuild tuningKernelBuild(double rate, std::shared_ptr<KernelCache> kernels) {
    const CQStreamParams p = tuningParams();
    return CQKernelBuild(
        CQKernelParams{rate, p.maxFrequency, p.binsPerOctave, p.atomHopFactor, spectral::Window::blackmanHarris()},
        std::move(kernels));
}

// Each held row is copied into a shared vector and turned into the magnitudes of its complex
// values, one per bin.
std::unique_ptr<streams::BlockStream> makeCentredFeatureStream(std::unique_ptr<streams::SampleStream> source,
                                                               std::shared_ptr<KernelCache> kernels,
                                                               double centreFrequency, double atomHopFactor) {
    auto rows = std::make_unique<HeldCQRows>(std::make_shared<CQStream>(
        std::move(source), centredParams(centreFrequency, atomHopFactor), Stacking::Held, std::move(kernels)));
    return streams::BlockStreamAdapters::fromRowStream<std::vector<double>>(
        std::move(rows), [](const std::vector<double> &row) {
            return *foundation::ComplexVector::magnitudes(foundation::share(std::vector<double>(row)));
        });
}

}  // namespace constantq
