/*
 * Tests how regions become RegionView answers: role, disposition, completeness, layers and SVG
 * pane for data-free kinds, time rulers, captions, waveforms and vertical scales. It also covers
 * how a failed drawing is logged and reported, and how renderRegion and a RefreshRegions step
 * answer, schedule redraws and share one time budget. Most cases build region 7 of recording 1
 * with oneRecording and draw it through view. Waveform cases wire towers in with withWaveform and
 * move the recording's position with withPosition, which switches the drawing between summaries
 * and samples.
 */
#include "state/RegionPanes.h"

#include <gtest/gtest.h>

#include "foundation/Clock.h"
#include "panes/FileAudio.h"
#include "state/Regions.h"
#include "state/ResponseSteps.h"
#include "panes/Tunables.h"
#include "streams/BlockResampler.h"
#include "tests/render/svg_check.h"
#include "summary/Towers.h"
#include "tests/render/tower_fixtures.h"
#include "tests/support/CountingClock.h"
#include "tests/support/audio_fixtures.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/LogCapture.h"

using namespace statetest;
using protocol::PaneDisposition;
using protocol::PaneRole;
using protocol::RegionView;
using state::PaneKind;

namespace {

// Region 7 of recording 1 has the given kind and no modes; the overlay level decides the alignment
// mark's visibility and whether a time ruler is drawn.
AppState oneRecording(PaneKind kind, protocol::OverlayLevel overlay = protocol::OverlayLevel::None) {
    AppState s = AppState::create(state::ServerContext::make(), 0);
    s = withRecording(s, "a.wav");
    s = withRegion(s, 7, 1, kind, {});
    s.presentation.overlayLevel = overlay;
    return s;
}

// The pane values use 500.0, which the drawn SVGs show as the pane's height. The mode is complete,
// and the tests expect every answer in that mode to be complete.
RegionView view(const AppState &s) {
    const state::Recording r = *s.recordings.find(1);
    return state::renderRegionView(s, *s.regions.find(7), r,
                                   state::paneValues(s, r, 500.0, streams::RenderMode::complete()),
                                   foundation::Clock::now);
}

// Empty when nothing was drawn; any other pane must be an SvgPane, since std::get throws on any
// other alternative.
std::string svg(const RegionView &v) {
    if (!v.pane) return "";
    return std::get<protocol::SvgPane>(*v.pane).text;
}

}  // namespace

// Kinds that draw no audio data: each is answered complete without a pane. Alignment and salient
// regions carry one AlignmentMark layer, and the time rulers at these overlay levels carry no
// layers.
TEST(RegionRendering, KindsWithoutData) {
    struct Case {
        PaneKind kind;
        protocol::OverlayLevel overlay;
        PaneRole role;
        PaneDisposition disposition;
        // Set to the visibility the single AlignmentMark layer must have; nullopt means the view
        // must have no layers at all.
        std::optional<bool> mark;
    } cases[] = {
        {PaneKind::Alignment, protocol::OverlayLevel::None, PaneRole::Alignment, PaneDisposition::NonScrollable, true},
        {PaneKind::SalientMoments, protocol::OverlayLevel::None, PaneRole::Alignment,
         PaneDisposition::NonScrollable, false},
        {PaneKind::SalientMoments, protocol::OverlayLevel::SalientMoments, PaneRole::Alignment,
         PaneDisposition::NonScrollable, true},
        {PaneKind::TimeRulerLabels, protocol::OverlayLevel::None, PaneRole::Scale, PaneDisposition::NonZoomable,
         std::nullopt},
        {PaneKind::TimeRulerTicks, protocol::OverlayLevel::SalientMoments, PaneRole::Scale,
         PaneDisposition::Flexible, std::nullopt},
    };
    for (const Case &c : cases) {
        const RegionView v = view(oneRecording(c.kind, c.overlay));
        SCOPED_TRACE(state::paneTitle(c.kind));
        EXPECT_TRUE(v.complete);
        EXPECT_EQ(v.role, c.role);
        EXPECT_EQ(v.disposition, c.disposition);
        EXPECT_FALSE(v.pane.has_value());
        // The view's regionId is the region name, which withRegion builds as the id, "/rec-" and
        // the pane title.
        EXPECT_EQ(v.regionId, "7/rec-" + std::string(state::paneTitle(c.kind)));
        if (c.mark) {
            ASSERT_EQ(v.layers.size(), 1u);
            EXPECT_EQ(std::get<protocol::layer::AlignmentMark>(v.layers[0]).visible, *c.mark);
        } else {
            EXPECT_TRUE(v.layers.empty());
        }
    }
}

TEST(RegionRendering, DrawnTimeRuler) {
    const RegionView labels = view(oneRecording(PaneKind::TimeRulerLabels, protocol::OverlayLevel::Both));
    EXPECT_EQ(labels.disposition, PaneDisposition::NonZoomable);
    // The label group moves its origin to y = 500 and flips the y axis with scale(1,-1).
    EXPECT_NE(svg(labels).find("<g font-family=\"sans-serif\" fill=\"black\" stroke=\"none\" font-size=\"11\" "
                               "transform=\"translate(0,500) scale(1,-1)\"><text x=\"2.2\" y=\"497.25\">-40</text>"),
              std::string::npos);
    ASSERT_EQ(labels.layers.size(), 1u);
    const auto &t = std::get<protocol::layer::TimeIntervals>(labels.layers[0]);
    EXPECT_EQ(t.majorInterval, RealTime::fromSeconds(10));
    EXPECT_EQ(t.minorInterval, RealTime::fromSeconds(2));
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(labels)));

    const RegionView ticks = view(oneRecording(PaneKind::TimeRulerTicks, protocol::OverlayLevel::TimeRuler));
    EXPECT_EQ(ticks.disposition, PaneDisposition::Flexible);
    // The ticks are 13.2 units long, at the top and at the bottom of the 500-unit pane.
    EXPECT_NE(svg(ticks).find("<path d=\"M0,0 v13.2 M0,486.8 v13.2\" stroke=\"black\" stroke-width=\"1\"/>"),
              std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(ticks)));
}

TEST(RegionRendering, Captions) {
    // The caption shows the alignment status, artist and title, and a line of channels, rate and
    // duration; once the alignment reference names this recording's file, the status reads
    // Reference.
    AppState s = oneRecording(PaneKind::Metadata);
    RegionView v = view(s);
    EXPECT_EQ(v.role, PaneRole::Annotation);
    EXPECT_EQ(v.disposition, PaneDisposition::NonScrollable);
    EXPECT_TRUE(v.complete);
    EXPECT_NE(svg(v).find(">Not aligned</text>"), std::string::npos);
    EXPECT_NE(svg(v).find(">An Artist, \"A Track\"</text>"), std::string::npos);
    EXPECT_NE(svg(v).find(">2 ch \u00b7 44.1 kHz \u00b7 10.0 s</text>"), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(v)));
    s.presentation.alignmentReference = state::AlignmentReference{"a.wav", nullptr};
    EXPECT_NE(svg(view(s)).find(">Reference</text>"), std::string::npos);
}

// The ERROR line is written whatever LOGCATS says; the render step answers
// with the pane (none, complete), and the "error" response naming the region
// is kept apart from the answers: it answers no request.
TEST(RegionRendering, AFailedDrawingIsLoggedAndShowsNoPane) {
    for (const char *cats : {"app", "align", "-app"}) {
        SCOPED_TRACE(cats);
        testsupport::expectLog(
            cats,
            [] {
                AppState s = oneRecording(PaneKind::TimeRulerTicks, protocol::OverlayLevel::Both);
                state::Recording r = *s.recordings.find(1);
                // A time per unit of a hundredth of the largest tick count makes the ruler's
                // drawing fail with Overflow.
                r.position.timePerUnit = RealTime::fromTicks(RealTime::maxTicks / 100);
                s.recordings = state::inserted(s.recordings, int64_t(1), r);
                const RegionView v = view(s);
                if (v.pane || !v.complete) std::abort();
                const state::StepResult step = state::renderRegion(s, 7, streams::RenderMode::complete(), statetest::stepClock);
                if (step.responses.size() != 1 || step.workErrors.size() != 1) std::abort();
                const auto &regions = std::get<protocol::response::Regions>(step.responses[0]).regions;
                if (regions.size() != 1 || regions[0].pane || !regions[0].complete) std::abort();
                const auto &error = std::get<protocol::response::Error>(step.workErrors[0]);
                // The message quotes the region name, then gives the pane title in parentheses,
                // then the failure.
                if (error.message != "Drawing of region \"7/rec-Time Ruler (Ticks)\" (Time Ruler (Ticks)) failed: "
                                     "Overflow")
                    std::abort();
            },
            [](const std::string &log) -> std::string {
                return log.find("ERROR: [app] renderRegion: drawing of 7/rec-Time Ruler (Ticks) (Time Ruler (Ticks)) "
                                "failed: Overflow") != std::string::npos
                           ? ""
                           : "no ERROR line";
            });
    }
}

TEST(RegionRendering, RenderRegionAnswersWithTheRegionsResponse) {
    // A known region gets one Regions response with its view and leaves no redraw pending; the
    // unknown id 99 gets no response at all.
    const AppState s = oneRecording(PaneKind::Metadata);
    const state::StepResult r = state::renderRegion(s, 7, streams::RenderMode::complete(), statetest::stepClock);
    ASSERT_EQ(r.responses.size(), 1u);
    const auto &regions = std::get<protocol::response::Regions>(r.responses[0]).regions;
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_TRUE(regions[0].pane.has_value());
    EXPECT_EQ(state::count(r.state.status.pendingRedraws), 0);
    EXPECT_TRUE(state::renderRegion(s, 99, streams::RenderMode::complete(), statetest::stepClock).responses.empty());
}

namespace {

// A waveform region over the audio: its three towers, with summaries in
// `tempDir`, wired as region creation wires them.
AppState withWaveform(AppState s, const streams::RandomAccess &audio, const std::string &tempDir, int64_t id = 7) {
    // The towers are named after the region id and keep their summaries in tempDir, and they are
    // turned into the pane's work for that region.
    panes::WaveformPane pane;
    pane.towers = summary::makeWaveformTowers(std::to_string(id) + "/waveform", audio, std::nullopt,
                                              storage::TempFolder(tempDir), foundation::Clock::now)
                      .work(id, std::nullopt);
    // The region must already exist: it is copied, given the waveform work and put back under the
    // same id.
    state::Region g = *s.regions.find(id);
    g.work = std::make_shared<panes::RegionWork>(std::move(pane));
    s.regions = state::inserted(s.regions, id, g);
    return s;
}

AppState withPosition(AppState s, RealTime centre, RealTime timePerUnit) {
    // Recording 1's position is replaced whole, both centre and time per unit.
    state::Recording r = *s.recordings.find(1);
    r.position = {centre, timePerUnit};
    s.recordings = state::inserted(s.recordings, int64_t(1), r);
    return s;
}

}  // namespace

// A stereo file drawn from its towers at 0.1 s a unit, and from its samples
// zoomed in to 8 units a frame; the zoomed-in drawing reuses one mono resampler.
TEST(RegionRendering, WaveformFromTowersAndFromSamples) {
    testsupport::AudioTempDir dir;
    const std::string file = dir.file("a.wav");
    testsupport::writeFile(file, testsupport::wavFile(1, 2, 44100, 16,
                                                      testsupport::pcm16(testsupport::sineFrames(2, 88200, 44100, 441))));
    auto opened = audiofile::openRecordingFile(file, storage::TempFolder(dir.path()), foundation::Clock::now);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto audio = std::make_shared<panes::FileAudio>(std::move(*opened));
    AppState s = AppState::create(state::ServerContext::make(), 0);
    // The recording is named by its path and given a known duration of two seconds.
    s = withRecording(s, file, state::AudioDuration::known(RealTime::fromSeconds(2)), audio);
    s = withRegion(s, 7, 1, PaneKind::Waveform);
    const RegionView none = view(s);
    EXPECT_FALSE(none.pane) << "no towers wired yet";
    EXPECT_TRUE(none.complete);

    s = withWaveform(s, audio->frames(), dir.path());
    const RegionView summarised = view(s);
    // The region's work is shared between copies of the state, so the resampler made during one
    // drawing is the one later drawings find.
    const auto resamplerOf = [&] { return std::get<panes::WaveformPane>(s.regions.find(7)->work->pane()).displayResampler; };
    const auto resampler = resamplerOf();
    ASSERT_TRUE(resampler);
    EXPECT_FALSE(resampler->made()) << "drawn from the towers, the samples' resampler is not needed";
    EXPECT_EQ(summarised.role, PaneRole::Content);
    EXPECT_EQ(summarised.disposition, PaneDisposition::Flexible);
    EXPECT_TRUE(summarised.complete);
    // Drawn from the summaries: four paths, placed by a transform at (400, 250), half of the 800
    // by 500 pane.
    EXPECT_EQ(rendertest::countOf(svg(summarised), "<path "), 4u);
    EXPECT_NE(svg(summarised).find("transform=\"translate(400,250) scale("), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(summarised), "region_waveform_summaries"));

    const RealTime frame = RealTime::fromFrames(44100, 1);
    // At one eighth of a frame's time per unit, each frame spans 8 units, so samples are drawn as
    // points: 2 × 102 circles and two grey lines.
    s = withPosition(s, RealTime::fromSeconds(1), RealTime::fromTicks(frame.ticks() / 8));
    const RegionView zoomed = view(s);
    EXPECT_TRUE(zoomed.complete);
    EXPECT_EQ(zoomed.role, PaneRole::Content);
    EXPECT_EQ(zoomed.disposition, PaneDisposition::Flexible);
    EXPECT_EQ(rendertest::countOf(svg(zoomed), "<circle "), 2u * 102u);
    EXPECT_EQ(rendertest::countOf(svg(zoomed), "stroke=\"rgb(128,128,128)\""), 2u);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(zoomed), "region_waveform_samples"));
    ASSERT_TRUE(resampler->made());
    const streams::BlockResampler *made = &resampler->get();
    // The resampler made for drawing the samples is mono, although the file is stereo.
    EXPECT_EQ(made->channels(), 1);
    // Drawing again gives the same SVG and reuses the same resampler object.
    EXPECT_EQ(svg(view(s)), svg(zoomed));
    EXPECT_EQ(&resamplerOf()->get(), made);

    // Exactly one frame a unit is drawn from the towers.
    s = withPosition(s, RealTime::fromSeconds(1), frame);
    EXPECT_EQ(rendertest::countOf(svg(view(s)), "<circle "), 0u);
    EXPECT_EQ(rendertest::countOf(svg(view(s)), "<path "), 4u);
}

// Before the idle work has made the summaries, a non-blocking render is
// answered incomplete and renderRegion schedules its redraw.
TEST(RegionRendering, IncompleteWaveformIsRedrawn) {
    testsupport::AudioTempDir dir;
    // Ten seconds (441000 frames at 44100 Hz) of a constant 0.25 in one channel, whose summaries
    // are not yet made.
    const streams::RandomAccess audio = rendertest::memoryAudio({std::vector<double>(441000, 0.25)}, 44100);
    const AppState s = withWaveform(oneRecording(PaneKind::Waveform), audio, dir.path());
    // A non-blocking render does not wait for the summaries, so its answer is incomplete but still
    // has a pane.
    const state::StepResult r = state::renderRegion(s, 7, streams::RenderMode::nonBlocking(), statetest::stepClock);
    ASSERT_EQ(r.responses.size(), 1u);
    const auto &regions = std::get<protocol::response::Regions>(r.responses[0]).regions;
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_FALSE(regions[0].complete);
    EXPECT_TRUE(regions[0].pane.has_value());
    // Due the redraw delay after the time the step was given.
    EXPECT_EQ(state::keys(r.state.status.pendingRedraws),
              std::vector<int64_t>{statetest::stepTime + s.status.context->tunables.redrawDelayWithout.get()});
    // Scheduling the redraw also marks the regions dirty.
    EXPECT_TRUE(r.state.status.regionsDirty);
    // The same state drawn in complete mode is answered complete, with two paths.
    const RegionView complete = view(s);
    EXPECT_TRUE(complete.complete);
    EXPECT_EQ(rendertest::countOf(svg(complete), "<path "), 2u);
}

// A request's refresh spends one budget over all its drawings: once it is
// spent, the other panes are drawn from what they hold and wait for the
// idle passes. Two waveforms with no summaries made yet, refreshed with a
// budget of an hour, by a clock that stands still, or that moves on at each
// reading so that the hour ends with the first drawing (the readings of a
// refresh of that drawing alone make the hour): region 8 is drawn first
// (highest id first) within the hour, region 7 from what it holds.
TEST(RegionRendering, ARefreshSharesItsBudgetAmongItsDrawings) {
    testsupport::AudioTempDir dir;
    const streams::RandomAccess audio = rendertest::memoryAudio({std::vector<double>(44100, 0.25)}, 44100);
    // unfilled(false) wires towers only into region 8 of recording 2, so region 7 has none;
    // unfilled(true) wires both.
    const auto unfilled = [&](bool both) {
        AppState s = withRegion(withRecording(oneRecording(PaneKind::Waveform), "b.wav"), 8, 2,
                                PaneKind::Waveform, {});
        if (both) s = withWaveform(s, audio, dir.path(), 7);
        return withWaveform(s, audio, dir.path(), 8);
    };
    const int64_t hour = 3600 * foundation::Clock::nanosPerSecond;
    const auto refresh = [&](bool both, const foundation::ClockFn &clock) {
        return state::applyStep(unfilled(both), state::steps::RefreshRegions{streams::RenderMode::withBudget(hour)},
                                clock);
    };
    // A clock that moves by 1 at each reading counts how often a refresh with region 8 alone reads
    // it; that count divides the hour so that those readings use it up.
    testsupport::CountingClock alone(1);
    refresh(false, alone.fn());
    ASSERT_GT(alone.readings(), 2);
    const struct {
        int64_t step;  // how far the clock moves at each reading
        std::vector<bool> complete;
    } cases[] = {{0, {true, true}}, {hour / alone.readings(), {true, false}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        const state::StepResult r = refresh(true, testsupport::CountingClock(c.step, statetest::stepTime).fn());
        std::vector<bool> complete;
        std::vector<std::string> ids;
        for (const auto &response : r.responses)
            for (const RegionView &v : std::get<protocol::response::Regions>(response).regions) {
                complete.push_back(v.complete);
                ids.push_back(v.regionId);
            }
        EXPECT_EQ(ids, (std::vector<std::string>{"8/rec-Waveform", "7/rec-Waveform"}));
        EXPECT_EQ(complete, c.complete);
        // Only the incomplete region 7 leaves a redraw pending.
        EXPECT_EQ(state::count(r.state.status.pendingRedraws), c.step ? 1 : 0);
    }
}

TEST(RegionRendering, VerticalScale) {
    const auto withScale = [](panes::VerticalScale scale) {
        AppState s = oneRecording(PaneKind::VerticalScale);
        state::Region g = *s.regions.find(7);
        g.work = std::make_shared<panes::RegionWork>(panes::ScalePane{scale});
        s.regions = state::inserted(s.regions, int64_t(7), g);
        return s;
    };

    // An amplitude scale topped at 1.0 with no unit: its labels use the Unicode minus sign
    // (U+2212) and never mention Hz.
    const RegionView amplitude = view(withScale({1.0, -1.0, 0, false, true, ""}));
    EXPECT_EQ(amplitude.role, PaneRole::Scale);
    EXPECT_EQ(amplitude.disposition, PaneDisposition::NonZoomable);
    EXPECT_TRUE(amplitude.complete);
    EXPECT_NE(svg(amplitude).find(">\u22120.5</text>"), std::string::npos) << svg(amplitude);
    EXPECT_EQ(svg(amplitude).find("Hz"), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(amplitude), "vertical_scale_amplitude"));

    // The pitch track's first scale: logarithmic values.
    const RegionView frequencies = view(withScale({20000.0, 20.0, 1, true, false, "Hz"}));
    EXPECT_NE(svg(frequencies).find(">64 Hz</text>"), std::string::npos) << svg(frequencies);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(frequencies), "vertical_scale_log"));

    // Every other scale of the analysis's frequencies: a keyboard at the
    // session's tuning.
    AppState tuned = withScale({6271.93, 48.9994, 1, true, true, "Hz"});
    tuned.presentation.referenceTuningFrequency = 432.0;
    const RegionView keyboard = view(tuned);
    EXPECT_EQ(keyboard.role, PaneRole::Scale);
    EXPECT_TRUE(keyboard.complete);
    EXPECT_NE(svg(keyboard).find("A = 432 Hz"), std::string::npos) << svg(keyboard);
    EXPECT_EQ(svg(keyboard).find(">64 Hz</text>"), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(keyboard), "vertical_scale_keyboard"));

    // A scale from 22050 Hz has Hz labels but not the 64 Hz label of the logarithmic form.
    const RegionView linear = view(withScale({22050.0, 0.0, 0, false, true, "Hz"}));
    EXPECT_NE(svg(linear).find(" Hz</text>"), std::string::npos);
    EXPECT_EQ(svg(linear).find(">64 Hz</text>"), std::string::npos);
}

TEST(RegionRendering, ALogarithmicScaleFromZeroFailsAlone) {
    testsupport::expectLog(
        "app",
        [] {
            // A logarithmic scale down to 0 cannot be drawn: the view has no pane but is still
            // complete, and an ERROR line names the region and its title.
            AppState s = oneRecording(PaneKind::VerticalScale);
            state::Region g = *s.regions.find(7);
            g.work = std::make_shared<panes::RegionWork>(
                panes::ScalePane{panes::VerticalScale{1000.0, 0.0, 1, true, false, "Hz"}});
            s.regions = state::inserted(s.regions, int64_t(7), g);
            const RegionView v = view(s);
            if (v.pane || !v.complete) std::abort();
        },
        [](const std::string &log) -> std::string {
            return log.find("ERROR: [app] renderRegion: drawing of 7/rec-Vertical Scale (Vertical Scale) failed: Fail: ") !=
                           std::string::npos
                       ? ""
                       : "no ERROR line";
        });
}

TEST(RegionRendering, CaptionOfAnAlignedRecording) {
    AppState s = oneRecording(PaneKind::Metadata);
    state::Recording r = *s.recordings.find(1);
    r.info.alignment = state::AlignmentResult{};
    // A score of 0.96 reads "Highly similar (96%)", and a tuning offset of 0.12 semitones reads
    // "+12c".
    r.info.alignment->score = 0.96;
    r.info.alignment->tuningOffsetSemis = 0.12;
    s.recordings = state::inserted(s.recordings, int64_t(1), r);
    EXPECT_NE(svg(view(s)).find(">Alignment match: Highly similar (96%) at +12c</text>"), std::string::npos);
    // A score of 0.3 reads "Unrelated (30%)", and an offset of zero adds no cents.
    r.info.alignment->score = 0.3;
    r.info.alignment->tuningOffsetSemis = 0.0;
    s.recordings = state::inserted(s.recordings, int64_t(1), r);
    EXPECT_NE(svg(view(s)).find(">Alignment match: Unrelated (30%)</text>"), std::string::npos);
}
