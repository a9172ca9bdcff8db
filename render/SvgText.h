// The text of an Svg::Document: one line of SVG 1.1 (XML declaration,
// DOCTYPE, the svg element with its width and height, the elements), built by
// one walk that appends straight into one StringBuilder.
//
//   Svg::toText({{}, {400, 300}})
//     == "<?xml ...?><!DOCTYPE svg ...><svg version=\"1.1\" ... width=\"400\" height=\"300\"></svg>"
//
// Numbers are written by numberText: values within 1e-8 of a whole number
// (and not beyond 1e6) as that integer, others in C's "%.6lg" form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/StringBuilder.h"
#include "render/Svg.h"

namespace render::Svg {

std::string toText(const Document &document);

void writeElement(foundation::StringBuilder &b, const Element &element);
void writeAttributes(foundation::StringBuilder &b, const std::vector<Attribute> &attributes);
void writePathData(foundation::StringBuilder &b, const std::vector<PathItem> &items);

// Text content made safe for XML: newline as "&#10;", "&", "<" and ">" as
// entities; control bytes other than tab, newline and carriage return, bytes
// that are not well-formed UTF-8, and U+FFFE and U+FFFF become U+FFFD.
std::string escapeText(std::string_view text);

// 3.0 and 2.9999999999 give "3", -0.0 "0", 2.5 "2.5", 1234567.0
// "1.23457e+06", 999999.5 "1e+06", NaN "nan", infinities "inf" and "-inf".
std::string numberText(double x);

// An Rgb component on the 0..1 scale as its 0..255 integer, to nearest with
// ties to even (0.3 gives 76, 0.5 gives 128). Raises DomainFailure for NaN and
// OverflowFailure outside the 64-bit range.
int64_t colourComponent(double c);

}  // namespace render::Svg
