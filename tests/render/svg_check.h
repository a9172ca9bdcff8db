// Checks that an SVG text is well-formed XML with xmllint (no network), and
// keeps a copy in $KS_SVG_DUMP, when set, to be looked at.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/audio_fixtures.h"

namespace rendertest {

inline ::testing::AssertionResult wellFormedSvg(const std::string &svg, const std::string &name = "") {
    testsupport::AudioTempDir dir;
    const std::string path = dir.file("pane.svg");
    std::ofstream(path, std::ios::binary) << svg;
    if (const char *dump = std::getenv("KS_SVG_DUMP"); dump && !name.empty())
        std::ofstream(std::string(dump) + "/" + name + ".svg", std::ios::binary) << svg;
    const std::string command = "xmllint --noout --nonet '" + path + "' 2>&1";
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return ::testing::AssertionFailure() << "cannot run xmllint";
    std::string output;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    const int status = ::pclose(p);
    if (status != 0 || !output.empty())
        return ::testing::AssertionFailure() << "xmllint: status " << status << "\n" << output << "\n" << svg;
    return ::testing::AssertionSuccess();
}

// How many times `what` occurs in `text`.
inline size_t countOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace rendertest
