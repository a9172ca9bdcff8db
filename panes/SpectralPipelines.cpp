/*
 * Builds the pipelines of the log-magnitude, melodic-range, stereogram and reassigning modes, and
 * the pitch-track background's region work. Each builder makes the mode's analysis stream, turns
 * its columns into a summary tower, and returns the tower's work with a drawing description, the
 * vertical scales and a tracked-detail range. realTower carries the shared path for real-valued
 * columns: a file column source, a spectrogram tower fed by it, and the finishing of that source
 * as the end action. The stereogram and reassigning builders make their towers directly from their
 * own column sources.
 */
#include "panes/SpectralPipelines.h"

#include "foundation/Failure.h"
#include "spectral/Reassigning.h"
#include "spectral/Spectrograms.h"
#include "spectral/Stereogram.h"
#include "streams/ColumnSources.h"
#include "summary/Towers.h"

namespace panes {

namespace {

// A tower over a column store, with the action that ends its stream.
struct StoredTower {
    // The tower's work, which is handed to the region work together with the drawing.
    summary::TowerWork work;
    // Finishing actions for the column sources behind the tower: one for each real tower, two for
    // the stereogram, and none for the reassigning tower.
    EndWork endWork;
};

// Fixes the renderer kind at compile time through the TowerPane type, and passes the end action to
// the region work beside the pane.
template <RendererKind K>
std::shared_ptr<RegionWork> workOf(StoredTower tower, SpectralDrawing drawing) {
    return std::make_shared<RegionWork>(TowerPane<K>{std::move(tower.work), std::move(drawing)},
                                        std::move(tower.endWork));
}

// The tower of a stream of real columns kept in a column file.
StoredTower realTower(const PipelineInputs &in, std::unique_ptr<streams::BlockStream> stream, int64_t height,
                      double columnRate, const std::vector<int64_t> &spans, std::optional<int64_t> limit) {
    // The spec keys the column file by the region's id and records `height` values per column at
    // `columnRate` columns per second.
    streams::ColumnSourceSpec<double> spec;
    spec.id = in.regionId;
    spec.height = height;
    spec.rate = columnRate;
    auto columns = streams::makeFileColumnSource<double>(spec, std::move(stream), in.tempDir);
    const std::optional<RealTime> hint = in.durationHint;
    // The spans and the optional limit pass through unchanged; only the log-magnitude mode sets a
    // limit.
    auto tower = summary::makeSpectrogramTower(in.regionName, columns.source, spans, limit, hint, in.tempDir);
    // The tower's base advances through the same source instance that the end action finishes.
    tower->setBaseAdvance(columns.instance);
    return {summary::towerWork(tower, in.regionId, true, hint), {finishing(columns.instance)}};
}

// `background` is true only for the pitch-track background's image.
SpectralDrawing imageDrawing(RealTime drawStart, bool background) {
    SpectralDrawing d;
    d.drawStart = drawStart;
    d.image.background = background;
    return d;
}

// Both variants take the same melodic limits over the mono 24 kHz source, with the lower limit
// rounded down and the upper one rounded up; only the class that builds the band differs.
spectral::BandSpectrogramArg melodicBand(const PipelineInputs &in, bool background) {
    using foundation::Rounding;
    const double lo = spectral::melodicLowHz, hi = spectral::melodicHighHz;
    return background ? spectral::PitchTrackBackgroundSpectrogram::create(in.framesMono24kHz, lo, hi, Rounding::Floor,
                                                                          Rounding::Ceiling)
                      : spectral::MelodicRangeSpectrogramArg::create(in.framesMono24kHz, lo, hi, Rounding::Floor,
                                                                     Rounding::Ceiling);
}

// The tower holds `bins` values per column at sample rate / hop columns per second; for example,
// at 48000 Hz with a hop of 512 that would be 93.75 columns per second. The scale runs from half
// the sample rate, the Nyquist frequency, down to 0 Hz.
ModePipeline buildMagnitude(const PipelineInputs &in) {
    using spectral::MagnitudeSpectrogramArg;
    const MagnitudeSpectrogramArg arg = MagnitudeSpectrogramArg::create(in.frames);
    const double rate = in.frames.rate;
    StoredTower tower = realTower(in, arg.stream(), MagnitudeSpectrogramArg::bins,
                                         rate / double(MagnitudeSpectrogramArg::hop), summary::spectrogramSpans,
                                         summary::logMagnitudeLimit);
    return {workOf<RendererKind::LogMagnitudeSpectrogram>(std::move(tower), imageDrawing(arg.drawStart(), false)),
            {VerticalScale{rate * 0.5, 0.0, 0, false, true, "Hz"}},
            TrackedDetailRange{false, 0.0, std::nullopt}};
}

ModePipeline buildMelodicRange(const PipelineInputs &in) {
    const spectral::BandSpectrogramArg arg = melodicBand(in, false);
    const double columnRate = arg.stage.rate() / double(spectral::MelodicRangeSpectrogramArg::hop);
    StoredTower tower =
        realTower(in, arg.stream(), arg.binCount, columnRate, summary::spectrogramSpans, std::nullopt);
    // These are the frequencies of the band's first and last kept bins. The image's y range, the
    // scale's ends and the tracked-detail range all use them, so all three line up.
    const double lowest = arg.frequencyOfBin(arg.firstBin), highest = arg.frequencyOfBin(arg.firstBin + arg.binCount - 1);
    SpectralDrawing drawing = imageDrawing(arg.drawStart(), false);
    drawing.image.yRange = std::pair{lowest, highest};
    return {workOf<RendererKind::MelodicRangeSpectrogram>(std::move(tower), std::move(drawing)),
            {VerticalScale{highest, lowest, 1, true, true, "Hz"}}, TrackedDetailRange{true, lowest, highest}};
}

// The same frames are analysed twice, at the fine and the coarse hop, each into its own column
// store. Both stores feed one tower, fine first, and the fine source drives the tower's base. Each
// store gets its own finishing action.
ModePipeline buildStereogram(const PipelineInputs &in) {
    using spectral::Stereogram::coarseHop;
    using spectral::Stereogram::fineHop;
    const double rate = in.frames.rate;
    auto fine = streams::makeStereogramColumns(in.regionId, rate / double(fineHop),
                                               spectral::StereogramStream::create(in.frames, fineHop), in.tempDir);
    auto coarse = streams::makeStereogramColumns(in.regionId, rate / double(coarseHop),
                                                 spectral::StereogramStream::create(in.frames, coarseHop), in.tempDir);
    const std::optional<RealTime> hint = in.durationHint;
    auto tower = summary::makeStereogramTower(in.regionName, {fine.source, coarse.source}, hint, in.tempDir);
    tower->setBaseAdvance(fine.instance);
    SpectralDrawing drawing;
    // Shifts the drawing back by half a fine hop; for example, a hop of 256 at 48000 Hz would
    // start 128 frames, about 2.67 ms, early.
    drawing.drawStart = RealTime::fromFrames(rate, -fineHop / 2);
    drawing.points = true;
    StoredTower stored{summary::towerWork(tower, in.regionId, true, hint),
                       {finishing(fine.instance), finishing(coarse.instance)}};
    // The scale runs from 1 down to -1 with no unit, and the stereogram has no tracked-detail
    // range.
    return {workOf<RendererKind::Stereogram>(std::move(stored), std::move(drawing)),
            {VerticalScale{1.0, -1.0, 0, false, true, ""}}, std::nullopt};
}

// No base advance is set and there is no end action, so this tower only fills as drawings read it.
// Its points are placed at their own times.
ModePipeline buildReassigning(const PipelineInputs &in) {
    auto columns = spectral::ReassigningSpectrogram::columns(in.framesMono24kHz, in.regionId);
    const std::optional<RealTime> hint = in.durationHint;
    auto tower = summary::makeReassigningTower(in.regionName, columns.source, hint);
    SpectralDrawing drawing;
    drawing.drawStart = columns.source.startTime;
    drawing.points = true;
    drawing.pointTime = render::PointTime::Own;
    return {workOf<RendererKind::ReassigningSpectrogram>({summary::towerWork(tower, in.regionId, true, hint), {}},
                                                             std::move(drawing)),
            {}, TrackedDetailRange{true, 0.0, 8000.0}};
}

}  // namespace

// Only the melodic-range constructor carries a name (the analysis's); the others pass an empty
// one.
PipelineConstructor magnitudeSpectrogramPipeline() { return {"", buildMagnitude}; }

PipelineConstructor melodicRangeSpectrogramPipeline() {
    return {spectral::MelodicRangeSpectrogramArg::name, buildMelodicRange};
}

PipelineConstructor stereogramPipeline() { return {"", buildStereogram}; }

PipelineConstructor reassigningSpectrogramPipeline() { return {"", buildReassigning}; }

// Follows the melodic-range path with the background band and spans. At 24 kHz with a hop of 512,
// the tower holds 46.875 columns per second. Only the region work is returned, with no scales and
// no tracked-detail range.
std::shared_ptr<RegionWork> pitchTrackBackgroundWork(const PipelineInputs &in) {
    const spectral::BandSpectrogramArg arg = melodicBand(in, true);
    const double columnRate = arg.stage.rate() / double(spectral::PitchTrackBackgroundSpectrogram::hop);
    StoredTower tower =
        realTower(in, arg.stream(), arg.binCount, columnRate, summary::pitchBackgroundSpans, std::nullopt);
    return workOf<RendererKind::PitchTrackBackground>(std::move(tower), imageDrawing(arg.drawStart(), true));
}

}  // namespace panes
