// A pane whose drawing has y growing upwards from its bottom edge: the
// elements in one group flipped about the pane's height.
#pragma once

#include <vector>

#include "render/Svg.h"

namespace render {

inline Svg::Document verticalPane(std::vector<Svg::Element> elements, Svg::Size size) {
    Svg::Element group{{Svg::Transform{{Svg::Translate{0.0, size.height}, Svg::flipY()}}},
                       Svg::Group{std::move(elements)}};
    return Svg::Document{{std::move(group)}, size};
}

}  // namespace render
