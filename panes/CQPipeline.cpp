// The cq-spectrogram mode's pipeline: the region's scaled constant-Q stream
// over the mono 24 kHz analysis source, its real columns in a column store,
// the tower of their maxima (levels below cqBound in files, so memory does
// not grow with the recording) and the image drawn as read.
#include <limits>

#include "constantq/CQStreams.h"
#include "constantq/Kernel.h"
#include "panes/PaneTypes.h"
#include "panes/Pipelines.h"
#include "streams/FileColumns.h"
#include "streams/PaddedMonoStream.h"
#include "summary/Towers.h"

namespace panes {

namespace {

// More frames than any recording holds: the source ends where its audio does.
constexpr int64_t unboundedFrames = int64_t(1) << 40;

// The analysis source read from its start as one sample stream.
std::unique_ptr<streams::SampleStream> analysisStream(const streams::RandomAccess &source) {
    streams::PaddedMonoStream::Params p;
    p.audio = source;
    p.audioTotal = unboundedFrames;
    p.guardedCutover = false;
    return std::make_unique<streams::PaddedMonoStream>(p);
}

// The column store of the stream: every column kept, -infinity in the slots
// that can no longer be computed (the tower's maxima ignore it).
std::shared_ptr<streams::CQColumnarRandomAccess> storeOf(const PipelineInputs &in,
                                                         std::unique_ptr<constantq::ScaledCQStream> stream) {
    streams::ColumnsSpec spec;
    spec.id = in.regionId;
    spec.height = stream->height();
    spec.rate = stream->columnRate();
    spec.startTime = stream->startTime();
    spec.readAheadLimit = stream->readAheadLimit();
    spec.clock = in.clock;
    spec.placeholder = std::vector<double>(size_t(spec.height), -std::numeric_limits<double>::infinity());
    return streams::makeCQColumnarRandomAccess(spec, std::move(stream), in.tempDir);
}

// The build of the region's kernel: the one the regions made with this one
// share, made when the first of them asks.
std::shared_ptr<constantq::CQKernelBuild> kernelBuild(const PipelineInputs &in, double highest) {
    const constantq::CQKernelParams p = constantq::regionKernelParams(in.framesMono24kHz.rate, highest);
    if (!in.shared) return std::make_shared<constantq::CQKernelBuild>(p, in.kernels);
    std::shared_ptr<constantq::CQKernelBuild> &build = in.shared->cqKernel;
    if (!build || constantq::CQKernel::compareParams(build->params(), p) != 0)
        build = std::make_shared<constantq::CQKernelBuild>(p, in.kernels);
    return build;
}

ModePipeline buildCQ(const PipelineInputs &in) {
    const double lowest = constantq::regionMinFrequency(), highest = constantq::regionMaxFrequency();
    // Before the tower's first step, the idle work builds the kernel a few
    // bins a step, sets the stream up and drops the atoms over its padding a
    // few at a time; a read that comes first does what is left at once.
    const std::shared_ptr<constantq::CQKernelBuild> kernel = kernelBuild(in, highest);
    auto stream = constantq::CQSpectrogramArg::create(analysisStream(in.framesMono24kHz), lowest, highest, kernel);
    // A copy sharing the stream, for the work before the first read.
    auto first = std::make_shared<constantq::ScaledCQStream>(*stream);
    const RealTime start = stream->startTime();
    const int64_t height = stream->height();
    const double columnRate = stream->columnRate();
    const int64_t hop = stream->stream().hop();
    const double rate = stream->stream().rate();
    auto columns = storeOf(in, std::move(stream));

    const std::optional<RealTime> hint = in.durationHint;
    auto tower =
        summary::makeSpectrogramTower(in.regionName, streams::columnSourceOf(columns, start, columnRate, height),
                                      summary::spectrogramSpans, summary::cqBound, hint, in.tempDir, in.clock,
                                      largestColumnSpan(columnRate));
    // The idle work advances the column store without reading its columns
    // back: the tower's first level reads them as it summarises.
    tower->setBaseAdvance(columns);
    CQSpectrogramPane pane{summary::towerWork(tower, in.regionId, true, hint), {}};
    // Column k is centred on start + k hops: a pane draws it from half a hop
    // before.
    pane.drawing.drawStart = start + RealTime::fromFrames(rate, -(hop / 2));
    pane.drawing.image.scaling = render::ImageScaling::asRead();
    pane.drawing.image.yRange = std::pair{lowest, highest};
    auto work = std::make_shared<RegionWork>(
        std::move(pane), EndWork{finishing(columns)},
        [kernel, first](int64_t deadline, const foundation::ClockFn &clock) {
            return kernel->advance(deadline, clock) && first->prepare(deadline, clock);
        });
    return {std::move(work), {VerticalScale{highest, lowest, 1, true, true, "Hz"}},
            TrackedDetailRange{true, lowest, highest}};
}

}  // namespace

PipelineConstructor cqSpectrogramPipeline() { return {"CQSpectrogramArg.new", buildCQ}; }

}  // namespace panes
