/*
 * Exercises region creation: numbering and naming regions, adding each recording's companion
 * regions (metadata and time-ruler ticks and labels), making alignment regions when an alignment
 * appears or is withdrawn, building the content, scale and tracked-detail regions of one visual
 * mode, and the per-mode pass over all recordings. Tests build states with the StateFixtures
 * helpers. They often set nextRegionNumber first so the expected names are fixed, and they clear
 * regionsDirty before a call so the flag shows whether anything was added. Pipelines come from
 * fakeConstructor, which builds a spectrogram work of a chosen shape and can record the region
 * names it was asked for.
 */
#include "foundation/Failure.h"
#include "panes/RegionWork.h"
#include "state/RegionCreation.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace statetest;
using state::Region;
using state::PaneKind;
using state::VisualMode;

// Every test here starts from this state with no recordings or regions and adds recordings through
// withRecording.
AppState emptyState() { return AppState::create(state::ServerContext::make(), 0); }

// Keeps the order of ids given; each lookup is dereferenced, so every id must already be in
// s.regions.
std::vector<std::string> namesOf(const AppState &s, const std::vector<int64_t> &ids) {
    std::vector<std::string> out;
    for (int64_t id : ids) out.push_back(state::lookup(s.regions, id)->name);
    return out;
}

// The expected name lists below are written in ascending id order, the order state::keys gives
// them here.
std::vector<std::string> allNames(const AppState &s) { return namesOf(s, state::keys(s.regions)); }

// Only rate and height, used as the channel count, are set; every other field keeps its default.
streams::RandomAccess sourceAt(double rate, int64_t channels) {
    streams::RandomAccess a;
    a.rate = rate;
    a.height = channels;
    return a;
}
// The first source is at the file's rate, and the second is the mono source read as
// framesMono24kHz; a test below breaks that second source by changing its rate.
state::RecordingSources sources(double rate = 44100.0, int64_t channels = 2) {
    return {sourceAt(rate, channels), sourceAt(24000.0, 1)};
}

// A constructor that records what it was given and returns a pipeline of
// the given shape.
state::PipelineConstructor fakeConstructor(std::string analysisName, std::vector<panes::VerticalScale> scales,
                                           std::optional<panes::TrackedDetailRange> detail,
                                           std::vector<std::string> *seen = nullptr) {
    // The lambda copies scales, detail and the seen pointer, so every call returns a pipeline of
    // the same shape; when seen is given it gathers each call's regionName, which shows how often
    // and under which name the constructor ran.
    return {std::move(analysisName), [=](const panes::PipelineInputs &in) {
                if (seen) seen->push_back(in.regionName);
                state::ModePipeline p;
                // The work is a log-magnitude spectrogram whatever mode is asked for, which is why
                // the content region is expected to have that kind.
                p.work = panetest::emptyWork(PaneKind::LogMagnitudeSpectrogram);
                p.scales = scales;
                p.trackedDetail = detail;
                return p;
            }};
}

TEST(RegionNumbers, NamesStartWithTheNumberAndTheCounterOnlyGrows) {
    // The number 12, the public id "3/Take1" and the suffix "metadata" are joined as
    // number/id-suffix.
    EXPECT_EQ(state::regionName(12, "3/Take1", "metadata"), "12/3/Take1-metadata");
    AppState s = emptyState();
    // takeRegionNumber returns the current counter and then advances it; a fresh state starts at
    // 1.
    EXPECT_EQ(state::takeRegionNumber(s), 1);
    s.nextRegionNumber = 40;
    EXPECT_EQ(state::takeRegionNumber(s), 40);
    EXPECT_EQ(state::takeRegionNumber(s), 41);
    // At the largest int64_t value the counter cannot advance, so the take throws OverflowFailure
    // instead of returning a number.
    s.nextRegionNumber = std::numeric_limits<int64_t>::max();
    EXPECT_THROW(state::takeRegionNumber(s), foundation::OverflowFailure);
    EXPECT_EQ(s.nextRegionNumber, std::numeric_limits<int64_t>::max());  // the failed take left it as it was
}

TEST(CompanionRegions, EachRecordingGetsMetadataTicksAndLabelsOnce) {
    AppState s = withRecording(withRecording(emptyState(), "a.wav"), "b.wav");
    // With the counter at 7, a.wav takes 7, 8 and 9 and b.wav takes 10, 11 and 12: metadata, ticks
    // and labels for each recording, in recording order.
    s.nextRegionNumber = 7;
    s.status.regionsDirty = false;
    s = state::createCompanionRegions(std::move(s));
    EXPECT_EQ(allNames(s), (std::vector<std::string>{"7/1/a.wav-metadata", "8/1/a.wav-time-ruler-ticks",
                                                     "9/1/a.wav-time-ruler-labels", "10/2/b.wav-metadata",
                                                     "11/2/b.wav-time-ruler-ticks", "12/2/b.wav-time-ruler-labels"}));
    // A recording's own list holds its companions newest first: labels 9, then ticks 8, then
    // metadata 7.
    EXPECT_EQ(recording(s, 1).regions, (std::vector<int64_t>{9, 8, 7}));
    EXPECT_TRUE(s.status.regionsDirty);
    const Region metadata = *state::lookup(s.regions, 7);
    EXPECT_EQ(metadata.kind(), PaneKind::Metadata);
    EXPECT_EQ(std::get<panes::MetadataPane>(metadata.work->pane()).description.fileName, "a.wav");
    EXPECT_TRUE(metadata.visibility.modes.empty());
    EXPECT_EQ(state::lookup(s.regions, 9)->kind(), PaneKind::TimeRulerLabels);

    // A later load adds companions for the new recording only.
    s = withRecording(std::move(s), "c.wav");
    s.status.regionsDirty = false;
    s = state::createCompanionRegions(std::move(s));
    // Only c.wav lacks companions, so numbering resumes at 13. It gets 13 to 15, giving 6 + 3 = 9
    // regions, and recording 1's list is unchanged.
    EXPECT_EQ(state::count(s.regions), 9);
    EXPECT_EQ(recording(s, 3).regions, (std::vector<int64_t>{15, 14, 13}));
    EXPECT_EQ(recording(s, 1).regions, (std::vector<int64_t>{9, 8, 7}));

    // Nothing to add leaves the regions clean.
    s.status.regionsDirty = false;
    EXPECT_FALSE(state::createCompanionRegions(std::move(s)).status.regionsDirty);
}

TEST(AlignmentRegions, AreMadeForCompletedOrWithdrawnAlignmentsOutsideTheRegionList) {
    AppState before = withRecording(withRecording(withRecording(emptyState(), "a.wav"), "b.wav"), "c.wav");
    // The two states differ only in recordings 2 and 3: b.wav gains an alignment result in after,
    // and c.wav has one in before that after lacks.
    AppState after = before;
    after.nextRegionNumber = 100;
    state::Recording b = recording(after, 2);
    b.info.alignment = state::AlignmentResult{RealTime::fromSeconds(1), {}};
    after.recordings = state::inserted(after.recordings, 2, b);
    state::Recording c = recording(before, 3);
    c.info.alignment = state::AlignmentResult{};
    before.recordings = state::inserted(before.recordings, 3, c);  // withdrawn in `after`
    after.status.regionsDirty = false;

    // The result is built on after. Recording 2, newly aligned, takes 100 and recording 3, whose
    // alignment was withdrawn, takes 101, in recording order; recording 1 changed nothing and gets
    // no alignment region.
    AppState s = state::reconstructAlignmentRegions(before, after);
    EXPECT_EQ(allNames(s), (std::vector<std::string>{"100/2/b.wav-alignment", "101/3/c.wav-alignment"}));
    EXPECT_FALSE(recording(s, 1).alignmentRegion);
    EXPECT_EQ(recording(s, 2).alignmentRegion, 100);
    EXPECT_EQ(recording(s, 3).alignmentRegion, 101);
    // The alignment region is held in alignmentRegion, not in the recording's list of regions, so
    // that list stays empty.
    EXPECT_TRUE(recording(s, 2).regions.empty());
    const Region g = *state::lookup(s.regions, 100);
    EXPECT_EQ(g.kind(), PaneKind::Alignment);
    EXPECT_EQ(g.visibility.lifetime, state::Visibility::Lifetime::Aligning);
    EXPECT_TRUE(s.status.regionsDirty);
}

TEST(RegionPipeline, CompanionsFollowTheContentRegionBoundToItsMode) {
    AppState s = withRecording(emptyState(), "a.wav");
    // With the counter at 20, the content region takes 20, its scale 21 and the tracked detail 22;
    // the constructor is asked only for the content region's name.
    s.nextRegionNumber = 20;
    std::vector<std::string> seen;
    const panes::VerticalScale hz{22050.0, 0.0, 0, false, true, "Hz"};
    std::vector<Region> made = state::createRegionPipeline(
        s, recording(s, 1), VisualMode::MagnitudeSpectrogram,
        fakeConstructor("", {hz}, panes::TrackedDetailRange{false, 0.0, std::nullopt}, &seen), sources(),
        foundation::Clock::now);
    // Three regions: the content, one scale for the single VerticalScale the pipeline returned,
    // and a tracked detail because the pipeline set one.
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(seen, std::vector<std::string>{"20/1/a.wav-magnitude-spectrogram"});
    EXPECT_EQ(made[0].kind(), PaneKind::LogMagnitudeSpectrogram);
    EXPECT_EQ(made[1].name, "21/1/a.wav-magnitude-spectrogram-scale");
    EXPECT_EQ(made[1].kind(), PaneKind::VerticalScale);
    EXPECT_EQ(std::get<panes::ScalePane>(made[1].work->pane()).scale.top, 22050.0);
    EXPECT_EQ(made[2].name, "22/1/a.wav-tracked-detail");
    EXPECT_EQ(made[2].kind(), PaneKind::SpectrogramTrackedDetail);
    // Each of the three is visible only in the mode it was made for.
    for (const Region &g : made) EXPECT_EQ(g.visibility.modes, std::vector<VisualMode>{VisualMode::MagnitudeSpectrogram});
    // On the file at its own rate, 44100 / 12 = 3675 is raised to 4096.
    const panes::TrackedDetail d = std::get<panes::TrackedDetailPane>(made[2].work->pane()).detail;
    EXPECT_EQ(d.fftLength, 4096);
    // Hop and padding follow the FFT length: 4096 / 8 = 512 and 4096 / 2 = 2048.
    EXPECT_EQ(d.hop, 512);
    EXPECT_EQ(d.padding, 2048);
    // The tracked range was given no highest frequency, so the detail carries none.
    EXPECT_FALSE(d.highest);
}

TEST(RegionPipeline, TrackedDetailOfTheAnalysisSourceHas2048Points) {
    // At 24000 Hz, 24000 / 12 = 2000 is raised to 2048, giving a hop of 2048 / 8 = 256 and padding
    // of 2048 / 2 = 1024; the highest frequency, 8000, is passed through.
    const panes::TrackedDetail d = panes::trackedDetailFor({true, 100.0, 8000.0}, 24000.0);
    EXPECT_EQ(d.fftLength, 2048);
    EXPECT_EQ(d.hop, 256);
    EXPECT_EQ(d.padding, 1024);
    EXPECT_EQ(d.highest, 8000.0);
}

TEST(RegionPipeline, TheAnalysisSourceIsCheckedBeforeTheConstructorRuns) {
    AppState s = withRecording(emptyState(), "a.wav");
    std::vector<std::string> seen;
    state::RecordingSources bad = sources();
    // An analysis source at 44100 instead of 24000 Hz must be rejected with Fail before the
    // constructor runs, so seen stays empty.
    bad.framesMono24kHz.rate = 44100.0;
    EXPECT_THROW(state::createRegionPipeline(s, recording(s, 1), VisualMode::Vectrogram,
                                             fakeConstructor("Vectrogram.new", {}, std::nullopt, &seen), bad,
                                             foundation::Clock::now),
                 foundation::Fail);
    EXPECT_TRUE(seen.empty());
}

TEST(RegionPipeline, WithoutAConstructorOrSourcesNothingIsMade) {
    AppState s = withRecording(emptyState(), "a.wav");
    // A missing constructor (std::nullopt) or missing sources each give an empty list, not a
    // failure.
    EXPECT_TRUE(state::createRegionPipeline(s, recording(s, 1), VisualMode::Stereogram, std::nullopt, sources(),
                                            foundation::Clock::now)
                    .empty());
    EXPECT_TRUE(state::createRegionPipeline(s, recording(s, 1), VisualMode::Stereogram,
                                            fakeConstructor("", {}, std::nullopt), std::nullopt, foundation::Clock::now)
                    .empty());
}

TEST(ModeRegions, OnlyRecordingsWithoutRegionsOfTheModeGetThemSalientOverlayFirst) {
    testsupport::expectLog(
        "app",
        [] {
            AppState s = withRecording(withRecording(withRecording(emptyState(), "a.wav"), "b.wav"), "c.wav");
            // Recording 1 already has region 90 in Stereogram mode, so only recordings 2 and 3 are
            // lacking; the counter is still at 1, so their overlays take 1 and 2.
            s = withRegion(std::move(s), 90, 1, PaneKind::Waveform, {VisualMode::Stereogram});
            s.status.regionsDirty = false;
            // Recordings without audio files get their salient overlay only.
            s = state::createModeRegions(std::move(s), VisualMode::Stereogram, foundation::Clock::now);
            // Each failed check in this body ends the run with its own _exit code, which expectLog
            // reports.
            const std::vector<std::string> want{"1/2/b.wav-stereogram-salient", "2/3/c.wav-stereogram-salient",
                                                "90/rec-Waveform"};
            if (allNames(s) != want) _exit(4);
            const Region overlay = *state::lookup(s.regions, 1);
            if (overlay.kind() != PaneKind::SalientMoments ||
                overlay.visibility.lifetime != state::Visibility::Lifetime::Aligning)
                _exit(5);
            // The overlay joins recording 2's own list of regions, and the state is marked dirty.
            if (recording(s, 2).regions != std::vector<int64_t>{1} || !s.status.regionsDirty) _exit(6);
            // Asked again, nothing is lacking: nothing is made or logged.
            if (state::count(state::createModeRegions(s, VisualMode::Stereogram, foundation::Clock::now).regions) != 3)
                _exit(7);
        },
        [](const std::string &log) -> std::string {
            // Exactly once: the second call, with nothing lacking, must not write it again.
            if (testsupport::occurrences(log, "Need to create regions") != 1) return "need line not once";
            // These lines must appear in this order: the need line first, then each recording's
            // missing-audio line, with the add for recording 2 between them.
            return testsupport::inOrder(
                log, {"[app] Need to create regions for 2 of 3 recordings for mode stereogram\n",
                      "[app] createRegionPipeline: recording 2 has no audio to analyse\n",
                      "[app] AppState.withRegionInRecording: Adding region 1 to recording 2\n",
                      "[app] createRegionPipeline: recording 3 has no audio to analyse\n"});
        });
}

TEST(ModeRegions, AStateWithoutRecordingsIsLeftAsItIs) {
    AppState s = emptyState();
    s.status.regionsDirty = false;
    // With no recordings nothing is lacking, so no region is made and regionsDirty stays false.
    AppState after = state::createModeRegions(s, VisualMode::Waveform, foundation::Clock::now);
    EXPECT_EQ(state::count(after.regions), 0);
    EXPECT_FALSE(after.status.regionsDirty);
}

}  // namespace
