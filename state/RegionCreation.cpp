/*
 * Builds the regions of recordings: their numbers and names, a mode's salient overlay and pipeline
 * regions, and the metadata, time-ruler and alignment regions each recording gets. Most functions
 * take the state by value and return the changed copy. takeRegionNumber and newRegion change the
 * state they are given, only to use up a region number. createModeRegions finds the recordings
 * that lack regions for a mode, makes their overlay and then their pipeline through
 * createRegionPipeline, guarded by containedWork. withRegionsAdded lists what was made.
 * createCompanionRegions keeps a copy of the state from before its changes, so that
 * reconstructAlignmentRegions can compare old alignments with new ones.
 */
#include "state/RegionCreation.h"

#include "audiofile/Precondition.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "panes/FileAudio.h"
#include "state/StateOps.h"
#include "state/WorkFailures.h"

#include <set>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

namespace {

// The mode list holds only `mode`, so isBoundTo, which reads the first entry, matches it.
Visibility boundTo(VisualMode mode, Visibility::Lifetime lifetime = Visibility::Lifetime::Always) {
    return {lifetime, {mode}};
}
// An empty mode list is what shownInMode treats as shown in every mode.
Visibility allModes(Visibility::Lifetime lifetime = Visibility::Lifetime::Always) { return {lifetime, {}}; }

// Each pane gets its own new RegionWork; nothing is shared between regions made this way.
std::shared_ptr<RegionWork> workOf(panes::Pane pane) { return std::make_shared<RegionWork>(std::move(pane)); }

// The length the file reports, exactly or as an estimate.
std::optional<RealTime> durationHintOf(const Recording &r) {
    const AudioDuration &d = r.info.audioDescription.duration;
    // Exact and estimated durations both give their value; only Unknown gives no hint.
    if (d.kind == AudioDuration::Kind::Unknown) return std::nullopt;
    return d.value;
}

// What a mode's constructor is given for the content region g, whose files
// its tally counts.
panes::PipelineInputs pipelineInputs(const AppState &s, const Recording &r, const Region &g,
                                     const RecordingSources &sources,
                                     const std::shared_ptr<panes::SharedBuilds> &shared,
                                     const foundation::ClockFn &clock) {
    // The temp directory is tied to `g.files`, so the files the pipeline writes are counted in
    // this region's tally; callers must set `g.files` first, as createRegionPipeline and
    // remadeContentRegion do.
    return {g.id,
            g.name,
            sources.frames,
            sources.framesMono24kHz,
            s.status.context->tempDir.withTally(g.files),
            durationHintOf(r),
            panes::knownFrameCountOf(r.info.audio),
            shared,
            clock, s.status.context->kernels};
}

// The salient-moment overlay of a recording in a mode.
Region salientOverlay(AppState &s, const Recording &r, VisualMode mode) {
    // The kind text is the mode's name with "-salient" added, so the name ends "<mode>-salient"
    // after the number and public id.
    return newRegion(s, r, std::string(visualModeName(mode)) + "-salient",
                     boundTo(mode, Visibility::Lifetime::Aligning), workOf(panes::SalientMomentsPane{}));
}

AppState withRegionsAdded(AppState s, const std::vector<Region> &made) {
    // Each region is listed one at a time, so each reaches its recording's list in the order made.
    for (const Region &g : made) s = withListedRegion(std::move(s), g);
    // Only a non-empty batch marks the regions dirty; an empty one returns the state unchanged.
    return made.empty() ? s : withRegionsDirty(std::move(s), true);
}

}  // namespace

bool isBoundTo(const Region &g, VisualMode mode) {
    // Only the first listed mode counts, so a region listing several modes is bound to the first
    // alone.
    return !g.visibility.modes.empty() && g.visibility.modes.front() == mode;
}

bool shownInMode(const Region &g, VisualMode mode) { return g.visibility.modes.empty() || isBoundTo(g, mode); }

int64_t takeRegionNumber(AppState &s) {
    // The current value is returned and the counter moves past it: a counter at 5 returns 5 and
    // leaves 6.
    const int64_t n = s.nextRegionNumber;
    s.nextRegionNumber = foundation::Checked::add(n, 1);
    return n;
}

std::string regionName(int64_t number, const std::string &publicId, const std::string &kindText) {
    // For example, number 12, public id "abc" and kind "metadata" give "12/abc-metadata".
    return Format::integer(number) + "/" + publicId + "-" + kindText;
}

Region newRegion(AppState &s, const Recording &r, const std::string &kindText, Visibility visibility,
                 std::shared_ptr<RegionWork> work) {
    Region g;
    // The id and the number in the name come from the same take, so they always agree.
    g.id = takeRegionNumber(s);
    g.recordingId = r.info.id;
    g.name = regionName(g.id, r.info.publicId, kindText);
    g.visibility = std::move(visibility);
    g.work = std::move(work);
    return g;
}

AppState withListedRegion(AppState s, const Region &g) {
    // Inserting under `g.id` replaces any region already stored under that id.
    s.regions = inserted(std::move(s.regions), g.id, g);
    return withRegionInRecording(std::move(s), g.id, g.recordingId);
}

std::vector<Region> createRegionPipeline(AppState &s, const Recording &r, VisualMode mode,
                                         const std::optional<PipelineConstructor> &constructor,
                                         const std::optional<RecordingSources> &sources,
                                         const foundation::ClockFn &clock,
                                         const std::shared_ptr<panes::SharedBuilds> &shared) {
    // Both early returns come before any number is taken, so a mode without a pipeline, or a
    // recording without sources, uses no numbers.
    const std::string modeText = visualModeName(mode);
    if (!constructor) {
        Log::info(LogCategory::App, "createRegionPipeline: no pipeline yet for mode %1",
                  [&] { return LogArgs{modeText}; });
        return {};
    }
    if (!sources) {
        Log::warning(LogCategory::App, "createRegionPipeline: recording %1 has no audio to analyse",
                     [&] { return LogArgs{Format::integer(r.info.id)}; });
        return {};
    }
    // The background build goes first, so its content region gets the lower number and comes first
    // in `made`.
    std::vector<const std::function<ModePipeline(const panes::PipelineInputs &)> *> builds;
    if (constructor->background) builds.push_back(&constructor->background);
    builds.push_back(&constructor->build);

    std::vector<Region> made;
    std::vector<ModePipeline> pipelines;
    for (const auto *build : builds) {
        // Its work is the constructor's.
        Region content = newRegion(s, r, modeText, boundTo(mode), nullptr);
        // The tally must exist before pipelineInputs reads `content.files`.
        content.files = std::make_shared<storage::TempFileTally>();
        Log::info(LogCategory::App, "Creating region of id %1 for recording %2 in mode %3", [&] {
            return LogArgs{Format::integer(content.id), Format::integer(r.info.id), modeText};
        });
        // The mono 24 kHz precondition is checked once, before the first build, and only when the
        // constructor names an analysis.
        if (made.empty() && !constructor->analysisName.empty())
            audiofile::Precondition::mono24kHz(constructor->analysisName, sources->framesMono24kHz);
        // If a build throws, the numbers already taken stay taken and nothing is returned.
        ModePipeline p = (*build)(pipelineInputs(s, r, content, *sources, shared, clock));
        content.work = p.work;
        made.push_back(std::move(content));
        pipelines.push_back(std::move(p));
    }
    // Companions are made after every content region, so they are numbered after all of them.
    for (const ModePipeline &p : pipelines)
        for (panes::CompanionPane &c : panes::companionPanes(p, mode, *sources))
            made.push_back(newRegion(s, r, c.kindText, boundTo(mode), workOf(std::move(c.pane))));
    return made;
}

std::optional<Region> remadeContentRegion(const AppState &s, const Region &g, const foundation::ClockFn &clock) {
    const Recording *r = s.recordings.find(g.recordingId);
    // A region bound to no mode has no constructor to remake it with.
    if (!r || g.visibility.modes.empty()) return std::nullopt;
    const std::optional<PipelineConstructor> constructor = panes::pipelineConstructor(g.visibility.modes.front());
    const std::optional<RecordingSources> sources = panes::sourcesOf(r->info.audio);
    if (!constructor || !sources) return std::nullopt;
    // The background build is used only when the constructor has one and this region is the pitch
    // track's background; any other region gets the main build.
    const bool background = constructor->background && g.kind() == PaneKind::PitchTrackBackground;
    // The copy keeps the id, name and visibility; the new tally keeps the new work's files apart
    // from the old work's files.
    Region remade = g;
    remade.files = std::make_shared<storage::TempFileTally>();
    remade.work = (background ? constructor->background : constructor->build)(
                      pipelineInputs(s, *r, remade, *sources, nullptr, clock))
                      .work;
    return remade;
}

AppState createModeRegions(AppState s, VisualMode mode, const foundation::ClockFn &clock,
                           std::vector<Response> *errors) {
    // These are the recordings that already have a non-alignment region bound to the mode;
    // alignment regions are skipped because they list no modes.
    std::set<int64_t> covered;
    forEach(s.regions, [&](int64_t, const Region &g) {
        if (g.kind() == PaneKind::Alignment || !isBoundTo(g, mode)) return;
        covered.insert(g.recordingId);
    });
    const int64_t total = count(s.recordings);
    const int64_t have = static_cast<int64_t>(covered.size());
    // When every recording is covered, nothing is made and nothing is logged.
    if (have == total) return s;
    Log::info(LogCategory::App, "Need to create regions for %1 of %2 recordings for mode %3", [&] {
        return LogArgs{Format::integer(total - have), Format::integer(total), visualModeName(mode)};
    });
    const std::optional<PipelineConstructor> constructor = panes::pipelineConstructor(mode);
    // One build of what the regions share (the constant-Q kernel), made by
    // the idle work.
    const auto shared = std::make_shared<panes::SharedBuilds>();
    for (int64_t id : keys(s.recordings)) {
        if (covered.count(id)) continue;
        // The recording is copied because `s` is replaced as regions are added.
        const Recording r = *lookup(s.recordings, id);
        // The overlay is made first, so it takes the lowest number of the recording's regions.
        std::vector<Region> made{salientOverlay(s, r, mode)};
        // A recording whose regions cannot be made (its file damaged, no room
        // for the analyses' files) keeps only its salient overlay, which marks
        // the mode as done for it; the numbers its attempt took stay taken.
        std::vector<Region> pipeline;
        std::vector<Response> failed;
        const auto make = [&] {
            // If createRegionPipeline throws, this assignment never happens and `pipeline` stays
            // empty.
            pipeline = createRegionPipeline(s, r, mode, constructor, panes::sourcesOf(r.info.audio), clock, shared);
        };
        containedWork(s, id, "Making the " + std::string(visualModeName(mode)) + " regions", failed, make,
                      LogCategory::App);
        for (Region &g : pipeline) made.push_back(std::move(g));
        // Errors are appended in recording order, after any the caller already had.
        if (errors) errors->insert(errors->end(), failed.begin(), failed.end());
        s = withRegionsAdded(std::move(s), made);
    }
    return s;
}

std::optional<int64_t> metadataRegion(const AppState &s, const Recording &r) {
    // The first metadata region in the recording's list is returned.
    for (int64_t id : r.regions) {
        const Region *g = s.regions.find(id);
        if (g && g->kind() == PaneKind::Metadata) return id;
    }
    return std::nullopt;
}

AppState createCompanionRegions(AppState s) {
    // The copy keeps each recording's alignment as it was before this call.
    const AppState before = s;
    for (int64_t id : keys(s.recordings)) {
        const Recording r = *lookup(s.recordings, id);
        // A recording that already has a metadata region gets none of the three regions again.
        if (metadataRegion(s, r)) continue;
        std::vector<Region> made;
        made.push_back(
            newRegion(s, r, "metadata", allModes(), workOf(panes::MetadataPane{r.info.audioDescription})));
        made.push_back(newRegion(s, r, "time-ruler-ticks", allModes(), workOf(panes::TimeRulerTicksPane{})));
        made.push_back(newRegion(s, r, "time-ruler-labels", allModes(), workOf(panes::TimeRulerLabelsPane{})));
        s = withRegionsAdded(std::move(s), made);
    }
    return reconstructAlignmentRegions(before, std::move(s));
}

AppState reconstructAlignmentRegions(const AppState &before, AppState after) {
    bool made = false;
    for (int64_t id : keys(after.recordings)) {
        // A copy, because its alignmentRegion is changed and the copy is written back.
        Recording r = *lookup(after.recordings, id);
        const Recording *old = before.recordings.find(id);
        const bool wasAligned = old && old->info.alignment.has_value();
        // A recording gets a new region if it was aligned before or is aligned now.
        if (!wasAligned && !r.info.alignment) continue;
        Region g = newRegion(after, r, "alignment", allModes(Visibility::Lifetime::Aligning),
                             workOf(panes::AlignmentPane{}));
        r.alignmentRegion = g.id;
        after.recordings = inserted(std::move(after.recordings), id, r);
        // The region goes into the map only, not into the recording's list; the recording reaches
        // it through alignmentRegion.
        after.regions = inserted(std::move(after.regions), g.id, g);
        made = true;
    }
    // The regions are marked dirty only when at least one alignment region was made.
    return made ? withRegionsDirty(std::move(after), true) : after;
}

}  // namespace state
