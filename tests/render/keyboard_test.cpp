/*
 * Tests Keyboard's piano-style frequency axis. octaveBoundary gives each octave's boundary
 * frequency under a tuning. renderAsKeyboard draws a logarithmic range as one group of octave
 * markers, key groups and, on tall panes, dashes, optionally with grey shading and a tuning label.
 * drawsDashes decides from the range and height whether dashes fit. Tests inspect the returned
 * document's elements and its text, and check the text is well formed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/Failure.h"
#include "render/Keyboard.h"
#include "render/SvgText.h"
#include "tests/render/svg_check.h"

namespace render {
namespace {

using Keyboard::Layout;

// The third flag marks the range logarithmic; a range with it false is refused.
ValueScale::Range logRange(double lo, double hi) { return {lo, hi, true, false}; }

// Fields follow Layout's order: two 60-unit sizes, the height, 0, the tuning, 96 dpi, the font
// family list and the filled flag.
Layout layout(std::optional<double> tuning, bool filled, double height = 600.0) {
    return Layout{60.0, 60.0, height, 0.0, tuning, 96, {"sans-serif"}, filled};
}

// The band rectangles of a filled keyboard: (fill text, y, height) as written.
const Svg::Group &keyboardGroup(const Svg::Document &d) { return std::get<Svg::Group>(d.elements.back().shape); }

TEST(Keyboard, BoundariesFollowTheTuning) {
    // Boundaries double per octave (254.18 then 508.36; 15.89 * 512 = 8135.7), and they scale in
    // proportion to the tuning.
    EXPECT_NEAR(Keyboard::octaveBoundary(1, {}), 15.89, 0.01);
    EXPECT_NEAR(Keyboard::octaveBoundary(10, {}), 8133.7, 0.1);
    EXPECT_NEAR(Keyboard::octaveBoundary(5, {}), 254.18, 0.01);
    EXPECT_NEAR(Keyboard::octaveBoundary(6, {}), 508.36, 0.01);
    EXPECT_NEAR(Keyboard::octaveBoundary(6, 432.0) / Keyboard::octaveBoundary(6, {}), 432.0 / 440.0, 1e-12);
}

TEST(Keyboard, FilledFormShadesTheOctaveOfMiddleC) {
    // An axis from 10 Hz to 10 kHz, 600 high: 200 pixels a decade.
    const Svg::Document d = Keyboard::renderAsKeyboard(logRange(10.0, 10000.0), layout({}, true));
    // With no tuning given the document holds just the keyboard group.
    ASSERT_EQ(d.elements.size(), 1u);  // no tuning text
    const Svg::Group &g = keyboardGroup(d);
    int grey = 0;
    for (const Svg::Element &e : g.children) {
        const auto *rect = std::get_if<Svg::Rect>(&e.shape);
        // Only rectangles whose first attribute is a fill are shaded bands; other children are
        // skipped.
        if (!rect || e.attributes.empty() || !std::holds_alternative<Svg::Fill>(e.attributes.front())) continue;
        const auto &fill = std::get<Svg::Rgb>(std::get<Svg::Fill>(e.attributes.front()).colour);
        // Grey 0.8 is written as 204 in the text (0.8 * 255).
        if (fill.r != 0.8) continue;
        ++grey;
        // 600 pixels over three decades is 200 a decade, with y growing downward. For 254.18 Hz:
        // log10 = 2.405, so y = 600 - 1.405 * 200 ≈ 319.
        const double y254 = 600.0 - (std::log10(254.18) - 1.0) * 200.0, y508 = 600.0 - (std::log10(508.36) - 1.0) * 200.0;
        EXPECT_NEAR(rect->origin.y, y508, 0.01);
        EXPECT_NEAR(rect->origin.y + rect->size.height, y254, 0.01);
        EXPECT_EQ(rect->size.width, 60.0);
    }
    EXPECT_EQ(grey, 1);
    const std::string text = Svg::toText(d);
    EXPECT_NE(text.find("fill=\"rgb(204,204,204)\""), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(text, "keyboard_filled"));
}

// Only a tuning other than 440 adds the label; no tuning and 440 both write none.
TEST(Keyboard, TuningTextOnlyAwayFrom440) {
    const std::string t432 = Svg::toText(Keyboard::renderAsKeyboard(logRange(20.0, 5000.0), layout(432.0, false)));
    EXPECT_NE(t432.find(">A = 432 Hz<"), std::string::npos);
    EXPECT_TRUE(rendertest::wellFormedSvg(t432, "keyboard_432"));
    for (std::optional<double> t : {std::optional<double>{}, std::optional<double>{440.0}})
        EXPECT_EQ(Svg::toText(Keyboard::renderAsKeyboard(logRange(20.0, 5000.0), layout(t, false))).find("A = "),
                  std::string::npos);
}

TEST(Keyboard, EveryBandHasItsKeysAndDashesOnlyWhenTall) {
    // 600 pixels over 20..5000 Hz: a semitone is about 7 pixels; over
    // 20..20000 Hz in 100 pixels it is under 1.
    for (auto [height, hi, dashes] : {std::tuple{600.0, 5000.0, true}, std::tuple{100.0, 20000.0, false}}) {
        EXPECT_EQ(Keyboard::drawsDashes(logRange(20.0, hi), height), dashes);
        const Svg::Document d = Keyboard::renderAsKeyboard(logRange(20.0, hi), layout({}, false, height));
        const Svg::Group &g = keyboardGroup(d);
        int markers = 0, keyGroups = 0, dashPaths = 0;
        // Children are sorted by shape and first attribute: nested groups are key groups of 5
        // children, grey 0.3 strokes are octave markers, and grey 0.8 paths are dashes of 22
        // items.
        for (const Svg::Element &e : g.children) {
            if (const auto *grp = std::get_if<Svg::Group>(&e.shape)) {
                ++keyGroups;
                EXPECT_EQ(grp->children.size(), 5u);
            } else if (e.attributes.front() == Svg::strokeGrey(0.3)) {
                ++markers;
            } else if (e.attributes.front() == Svg::strokeGrey(0.8)) {
                ++dashPaths;
                EXPECT_EQ(std::get<Svg::Path>(e.shape).items.size(), 22u);
            }
        }
        // Both ranges give nine octaves' worth of markers and key groups; only dashes depend on
        // the height.
        EXPECT_EQ(markers, 9);
        EXPECT_EQ(keyGroups, 9);
        EXPECT_EQ(dashPaths, dashes ? 9 : 0);
    }
}

TEST(Keyboard, LinearScaleIsRefused) {
    try {
        // The false third flag makes this range linear, which throws with the shown message.
        Keyboard::renderAsKeyboard({20.0, 5000.0, false, false}, layout({}, false));
        FAIL() << "no failure";
    } catch (const foundation::Fail &e) {
        EXPECT_STREQ(e.what(), "renderAsKeyboard: Logarithmic scale required");
    }
}

}  // namespace
}  // namespace render
