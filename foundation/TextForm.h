// The fixed shapes in which values appear in messages and descriptions.
//
//   TextForm::list({"a", "b"})        "[a, b]"          (empty: "[]")
//   TextForm::block({"a", "b"})       "[\n a,\n b\n]"   (empty: "[\n \n]")
//   TextForm::lines({"a", "b"})       "a\nb"            (empty: "")
//   TextForm::orNone(std::nullopt)    "*none*"
//   TextForm::boolean(true)           "true"
//   TextForm::hz(44100.0)             "44100 Hz"
//   TextForm::seconds(t)              "-1.5" for minus 1.5 s
//   TextForm::duration(t, true)       "2?"  (uncertain); absent: "??"
//   TextForm::size(800, 600)          "800x600"
//   TextForm::entry("k", "v")         "k: v"
//
// Numbers inside the shapes are written with Format::integer and, unless the
// caller passes another real formatter, Format::real.
#pragma once

#include "foundation/RealTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace foundation::TextForm {

using RealFormatter = std::string (*)(double);

// "[" + items joined by ", " + "]".
std::string list(const std::vector<std::string> &items);
// list() of the integers' decimal texts.
std::string intList(const std::vector<int64_t> &items);
// "[\n " + items joined by ",\n " + "\n]".
std::string block(const std::vector<std::string> &items);
// Items joined by "\n", no final newline.
std::string lines(const std::vector<std::string> &items);

// The text, or "*none*" when absent.
std::string orNone(const std::optional<std::string> &text);
// "true" or "false".
std::string boolean(bool value);
// The frequency's real text and " Hz".
std::string hz(double frequency, RealFormatter real = nullptr);

// "-" for a negative time, then the real text of the magnitude in seconds.
std::string seconds(RealTime t, RealFormatter real = nullptr);
// A known duration as seconds(), an uncertain one with "?" after it, an absent
// one as "??".
std::string duration(std::optional<RealTime> d, bool uncertain, RealFormatter real = nullptr);

// "<width>x<height>".
std::string size(int64_t width, int64_t height);
// "<key>: <value>".
std::string entry(const std::string &key, const std::string &value);

// "name = value" for each parameter, joined by ", ".
std::string parameters(const std::vector<std::pair<std::string, double>> &params, RealFormatter real = nullptr);
// opening + parameter text + ")", as in "Gaussian (" ... ")".
std::string enclosed(const std::string &opening, const std::string &parameterText);
// description + " [scaled by factor " + real text of the factor + "]".
std::string scaled(const std::string &description, double factor, RealFormatter real = nullptr);

// "<dir>/features-<n>.csv", or "features-<n>.csv" without a directory.
std::string csvFileName(const std::optional<std::string> &directory, int64_t n);
// seconds(time) + "," + the values as Format::real joined by "," + "\n".
std::string csvRow(RealTime time, const std::vector<double> &values);
// Writes the rows to csvFileName(directory, n) (created or truncated), row i
// at the time of frame i at the column rate. Throws SysErr when the file
// cannot be opened or written, and the RealTime failures of the times.
void writeCsv(const std::optional<std::string> &directory, int64_t n, double columnRate,
              const std::vector<std::vector<double>> &rows);

// "<dir>/<a>-<b>-<c><counter>" and "." + extension when given; the counter is
// then incremented. At the largest 64-bit value it throws OverflowFailure and
// makes no name.
std::string numberedName(const std::string &directory, const std::string &a, const std::string &b,
                         const std::string &c, int64_t &counter,
                         const std::optional<std::string> &extension = std::nullopt);

}  // namespace foundation::TextForm
