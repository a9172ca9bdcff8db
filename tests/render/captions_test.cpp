/*
 * Checks the caption text built for one recording: the name line, the technical line of channels,
 * rate and duration, and the alignment line, then the SVG pane that lays those lines out. Each
 * test starts from aWav and changes single fields, so each expected string follows from one rule.
 */
#include "render/Captions.h"

#include <gtest/gtest.h>

#include "foundation/Failure.h"
#include "render/SvgText.h"
#include "tests/render/svg_check.h"

using namespace render;
using namespace render::Captions;

namespace {

// A one-second mono 44.1 kHz recording with a path but no artist or title, so every caption falls
// back to its plainest form.
Recording aWav() {
    Recording r;
    r.fileName = "/music/takes/a.wav";
    r.channels = 1;
    r.sampleRate = 44100;
    r.duration = RealTime::fromTicks(RealTime::ticksPerSecond);
    return r;
}

}  // namespace

TEST(Captions, Lines) {
    Recording r = aWav();
    EXPECT_EQ(nameLine(r), "a.wav");
    r.artist = "Quartet";
    // An artist alone does not replace the file name; only once a title is set does the line
    // change.
    EXPECT_EQ(nameLine(r), "a.wav");
    r.title = "Op. 1";
    EXPECT_EQ(nameLine(r), "Quartet, \"Op. 1\"");
    r.artist.reset();
    EXPECT_EQ(nameLine(r), "\"Op. 1\"");

    EXPECT_EQ(technicalLine(aWav()), "1 ch \u00b7 44.1 kHz \u00b7 1.0 s");
    r.channels = 2, r.sampleRate = 48000, r.duration = RealTime::fromSeconds(83.46);
    // 83.46 s is printed to one decimal as 83.5 s, and 48000 Hz prints as 48 kHz with no decimal.
    EXPECT_EQ(technicalLine(r), "2 ch \u00b7 48 kHz \u00b7 83.5 s");
    r.duration.reset();
    EXPECT_EQ(technicalLine(r), "2 ch \u00b7 48 kHz \u00b7 unknown duration");
}

TEST(Captions, AlignmentLine) {
    struct Case {
        bool reference;
        std::optional<AlignmentMatch> match;
        const char *text;
    } cases[] = {
        {false, std::nullopt, "Not aligned"},
        {true, AlignmentMatch{0.3, -0.05}, "Reference"},
        {false, AlignmentMatch{1.0, std::nullopt}, "Alignment match: Perfect (100%)"},
        {false, AlignmentMatch{0.96, 0.12}, "Alignment match: Highly similar (96%) at +12c"},
        {false, AlignmentMatch{0.3, -0.05}, "Alignment match: Unrelated (30%) at -5c"},
        {false, AlignmentMatch{0.85, 0.004}, "Alignment match: Similar (85%)"},
        {false, AlignmentMatch{0.6, std::nullopt}, "Alignment match: Related (60%)"},
    };
    // The reference flag wins over any match. Otherwise the score picks the word and percent, and
    // the offset is shown in cents: +12c for 0.12, -5c for -0.05, and nothing at all for 0.004.
    for (const Case &c : cases) {
        Recording r = aWav();
        r.isReference = c.reference;
        r.alignment = c.match;
        EXPECT_EQ(alignmentLine(r), c.text);
    }
    // A score this far out of range throws OverflowFailure instead of producing text.
    EXPECT_THROW(matchText({1e30, std::nullopt}), foundation::OverflowFailure);
}

TEST(Captions, Pane) {
    const Svg::Document d = pane(aWav(), 800, 500, 96, {"sans-serif"});
    // One element for each caption line of a recording with a name.
    ASSERT_EQ(d.elements.size(), 3u);
    const std::string text = Svg::toText(d);
    EXPECT_NE(text.find("<text x=\"0\" y=\"0\" transform=\"translate(208.8,479.1) scale(1,-1)\" "
                        "font-family=\"sans-serif\" fill=\"black\" stroke=\"none\" font-size=\"11\">Not aligned</text>"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find(">a.wav<"), text.find(">1 ch "));
    EXPECT_TRUE(rendertest::wellFormedSvg(text, "captions"));

    Recording empty = aWav();
    empty.fileName = "folder/";  // no name: the technical line moves up
    const Svg::Document e = pane(empty, 800, 500, 96, {"sans-serif"});
    ASSERT_EQ(e.elements.size(), 2u);
    EXPECT_NE(Svg::toText(e).find("translate(208.8,462.6)"), std::string::npos);
}
