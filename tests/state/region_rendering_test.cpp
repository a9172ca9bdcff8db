#include "state/RegionRendering.h"

#include <gtest/gtest.h>

#include "state/Regions.h"
#include "tests/render/svg_check.h"
#include "tests/state/StateFixtures.h"
#include "tests/support/LogCapture.h"

using namespace statetest;
using protocol::PaneDisposition;
using protocol::PaneRole;
using protocol::RegionView;
using state::RendererKind;

namespace {

AppState oneRecording(RendererKind kind, protocol::OverlayLevel overlay = protocol::OverlayLevel::None) {
    AppState s = AppState::create(std::nullopt, 0);
    s = withRecording(s, "a.wav");
    s = withRegion(s, 7, 1, kind, {});
    s.presentation.overlayLevel = overlay;
    return s;
}

RegionView view(const AppState &s) {
    const state::Recording r = *s.recordings.find(1);
    return state::renderRegionView(s, *s.regions.find(7), r,
                                   state::paneValues(s, r, 500.0, streams::RenderMode::complete()));
}

std::string svg(const RegionView &v) {
    if (!v.pane) return "";
    return std::get<protocol::SvgPane>(*v.pane).text;
}

}  // namespace

TEST(RegionRendering, KindsWithoutData) {
    struct Case {
        RendererKind kind;
        protocol::OverlayLevel overlay;
        PaneRole role;
        PaneDisposition disposition;
        std::optional<bool> mark;
    } cases[] = {
        {RendererKind::Alignment, protocol::OverlayLevel::None, PaneRole::Alignment, PaneDisposition::NonScrollable, true},
        {RendererKind::SalientMoments, protocol::OverlayLevel::None, PaneRole::Alignment,
         PaneDisposition::NonScrollable, false},
        {RendererKind::SalientMoments, protocol::OverlayLevel::SalientMoments, PaneRole::Alignment,
         PaneDisposition::NonScrollable, true},
        {RendererKind::TimeRulerLabels, protocol::OverlayLevel::None, PaneRole::Scale, PaneDisposition::NonZoomable,
         std::nullopt},
        {RendererKind::TimeRulerTicks, protocol::OverlayLevel::SalientMoments, PaneRole::Scale,
         PaneDisposition::Flexible, std::nullopt},
    };
    for (const Case &c : cases) {
        const RegionView v = view(oneRecording(c.kind, c.overlay));
        SCOPED_TRACE(state::paneTitle(c.kind));
        EXPECT_TRUE(v.complete);
        EXPECT_EQ(v.role, c.role);
        EXPECT_EQ(v.disposition, c.disposition);
        EXPECT_FALSE(v.pane.has_value());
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
    const RegionView labels = view(oneRecording(RendererKind::TimeRulerLabels, protocol::OverlayLevel::Both));
    EXPECT_EQ(labels.disposition, PaneDisposition::NonZoomable);
    EXPECT_NE(svg(labels).find("<g font-family=\"sans-serif\" fill=\"black\" stroke=\"none\" font-size=\"11\" "
                               "transform=\"translate(0,500) scale(1,-1)\"><text x=\"2.2\" y=\"497.25\">-40</text>"),
              std::string::npos);
    ASSERT_EQ(labels.layers.size(), 1u);
    const auto &t = std::get<protocol::layer::TimeIntervals>(labels.layers[0]);
    EXPECT_EQ(t.majorInterval, RealTime::fromSeconds(10));
    EXPECT_EQ(t.minorInterval, RealTime::fromSeconds(2));
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(labels)));

    const RegionView ticks = view(oneRecording(RendererKind::TimeRulerTicks, protocol::OverlayLevel::TimeRuler));
    EXPECT_EQ(ticks.disposition, PaneDisposition::Flexible);
    EXPECT_NE(svg(ticks).find("<path d=\"M0,0 v13.2 M0,486.8 v13.2\" stroke=\"black\" stroke-width=\"1\"/>"),
              std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(svg(ticks)));
}

TEST(RegionRendering, Captions) {
    AppState s = oneRecording(RendererKind::Metadata);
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

TEST(RegionRendering, AFailedDrawingIsLoggedAndShowsNoPane) {
    testsupport::expectLog(
        "app",
        [] {
            AppState s = oneRecording(RendererKind::TimeRulerTicks, protocol::OverlayLevel::Both);
            state::Recording r = *s.recordings.find(1);
            r.position.timePerUnit = RealTime::fromTicks(RealTime::maxTicks / 100);
            s.recordings = state::inserted(s.recordings, int64_t(1), r);
            const RegionView v = view(s);
            if (v.pane || !v.complete) std::abort();
        },
        [](const std::string &log) -> std::string {
            return log.find("ERROR: [app] renderRegion: drawing of 7/rec-Time Ruler (Ticks) (Time Ruler (Ticks)) "
                            "failed: Overflow") != std::string::npos
                       ? ""
                       : "no ERROR line";
        });
}

TEST(RegionRendering, RenderRegionAnswersWithTheRegionsResponse) {
    const AppState s = oneRecording(RendererKind::Metadata);
    const state::StepResult r = state::renderRegion(s, 7, streams::RenderMode::complete());
    ASSERT_EQ(r.responses.size(), 1u);
    const auto &regions = std::get<protocol::response::Regions>(r.responses[0]).regions;
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_TRUE(regions[0].pane.has_value());
    EXPECT_EQ(state::count(r.state.status.pendingRedraws), 0);
    EXPECT_TRUE(state::renderRegion(s, 99, streams::RenderMode::complete()).responses.empty());
}
