// The analysis pipelines of the visual modes, as region creation assembles
// them. The shared assembly (createRegionPipeline) numbers and names the
// regions, logs "Creating region of id ...", checks the mono 24 kHz source
// when the mode's constructor names an analysis, calls the constructor and
// makes the companions (scale regions, tracked detail) from what it returns.
// A mode's constructor only builds its streams, towers and region work. A mode
// drawn over a background of its own (the pitch track over its spectrogram)
// also names the background's build: the assembly makes that content region
// first, numbered and named as the mode's own.
//
//   PipelineConstructor stereogramPipeline() {
//       return {"", [](const PipelineInputs &in) {
//           ModePipeline p{std::make_shared<RegionWork>(StereogramPane{/* the tower over in.frames */})};
//           p.scales = {VerticalScale{1.0, -1.0, 0, false, true, ""}};
//           return p;
//       }};
//   }
#pragma once

#include "panes/RegionWork.h"
#include "protocol/Request.h"
#include "storage/OpenDescriptors.h"
#include "streams/RandomAccess.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace constantq {
class CQKernelBuild;
class KernelCache;
}

namespace panes {

using protocol::VisualMode;

// What the regions made together share: builds made once, by the idle work
// of whichever region needs them first (the constant-Q kernel of the
// cq-spectrogram regions), and taken by the others once done.
struct SharedBuilds {
    std::shared_ptr<constantq::CQKernelBuild> cqKernel;
};

// What a mode's constructor is given.
struct PipelineInputs {
    // The content region's number and name (for tower names and log lines).
    int64_t regionId = 0;
    std::string regionName;
    // The recording's file at its own rate: all channels, one row per channel.
    streams::RandomAccess frames;
    // Its one-channel 24000 Hz analysis source (already checked when the
    // constructor names an analysis).
    streams::RandomAccess framesMono24kHz;
    storage::TempFolder tempDir;
    // The recording's length as the file reports it, exactly or as an
    // estimate; none when it reports none.
    std::optional<RealTime> durationHint;
    // The file's frame count as far as it is known without decoding; none
    // once the file is gone (the waveform towers' base length).
    std::function<std::optional<int64_t>()> knownFrameCount;
    // Shared with the other regions made at the same time; none: the
    // region's own.
    std::shared_ptr<SharedBuilds> shared = {};
    // The clock the region's streams and towers compare their deadlines
    // with: the one of the request or pass that makes the region.
    foundation::ClockFn clock;
    // Where the constant-Q kernels come from: the server's cache, from its
    // context (needed by the constant-Q mode alone).
    std::shared_ptr<constantq::KernelCache> kernels = {};
};

// The frequency range of a spectral mode's tracked-detail companion; the
// assembly works out its frame stage from the source's rate.
struct TrackedDetailRange {
    bool analysisSource = true;  // false: the file at its own rate
    double lowest = 0.0;
    std::optional<double> highest;
};

// What a mode's constructor returns.
struct ModePipeline {
    // The content region's work, whose pane gives the region's kind.
    std::shared_ptr<RegionWork> work;
    // Scale companions, in the order they are made (none, one, or the pitch
    // track's two).
    std::vector<VerticalScale> scales;
    // Every spectral mode has one; the waveform and stereogram none.
    std::optional<TrackedDetailRange> trackedDetail;
};

struct PipelineConstructor {
    // The analysis constructor's name under which the mono 24 kHz source is
    // checked; empty for the modes that make no check.
    std::string analysisName;
    std::function<ModePipeline(const PipelineInputs &)> build;
    // The build of the content region drawn behind the mode's own, made
    // before it; empty for the modes without one.
    std::function<ModePipeline(const PipelineInputs &)> background = {};
};

// The constructor of a mode; nothing for a mode without a pipeline yet (its
// recordings then get only their salient overlay, and createRegionPipeline
// logs "createRegionPipeline: no pipeline yet for mode %1").
std::optional<PipelineConstructor> pipelineConstructor(VisualMode mode);

// Each mode's constructor, defined in the mode's own pipeline file and
// returned by pipelineConstructor once that file exists.
PipelineConstructor waveformPipeline();
PipelineConstructor stereogramPipeline();
PipelineConstructor pitchTrackPipeline();
PipelineConstructor cqSpectrogramPipeline();
PipelineConstructor magnitudeSpectrogramPipeline();
PipelineConstructor reassigningSpectrogramPipeline();
PipelineConstructor vectrogramPipeline();
PipelineConstructor melodicRangeSpectrogramPipeline();

// The tracked-detail stage of a source rate: N = next power of two of
// rate / 12 (as an integer), hop N / 8, padding N / 2.
TrackedDetail trackedDetailFor(const TrackedDetailRange &range, double sourceRate);

// A companion region's pane, with the kind text of the region's name.
struct CompanionPane {
    std::string kindText;
    Pane pane;
};

// The companions of a content region's pipeline, in the order they are
// made: one "<mode>-scale" per scale, then a "tracked-detail" whose stage
// comes from the rate of the source it analyses.
std::vector<CompanionPane> companionPanes(const ModePipeline &p, VisualMode mode, const RecordingSources &sources);

}  // namespace panes
