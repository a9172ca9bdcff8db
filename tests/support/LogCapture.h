// Checks the log lines that a piece of code writes. The process logger reads
// LOGLEVEL and LOGCATS once, so the code runs in a fresh child process
// (a "threadsafe" death test re-runs the test binary) with the variables set,
// its log lines going to a file in a fresh temporary folder. `check` gets the
// text of that file and returns an empty text when satisfied, otherwise a
// complaint, which fails the test and is shown with the log.
#pragma once

#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace testsupport {

inline void expectLog(const char *logcats, const std::function<void()> &body,
                      const std::function<std::string(const std::string &)> &check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("LOGLEVEL", "info", 1);
            if (logcats) {
                ::setenv("LOGCATS", logcats, 1);
            } else {
                ::unsetenv("LOGCATS");
            }
            char dir[] = "/tmp/ks_logcapture_XXXXXX";
            if (!::mkdtemp(dir)) _exit(3);
            const std::string path = std::string(dir) + "/log";
            foundation::Log::setFileSink(path);
            body();
            std::fflush(nullptr);
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            ::unlink(path.c_str());
            ::rmdir(dir);
            const std::string complaint = check(text.str());
            if (!complaint.empty()) {
                std::fprintf(stderr, "%s\n--- log:\n%s\n", complaint.c_str(), text.str().c_str());
                _exit(1);
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// How often `needle` occurs in `text`.
inline int occurrences(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// A complaint when the lines do not occur in `text` in this order (other
// lines may come between them); empty otherwise.
inline std::string inOrder(const std::string &text, const std::vector<std::string> &lines) {
    size_t at = 0;
    for (const std::string &l : lines) {
        size_t found = text.find(l, at);
        if (found == std::string::npos) return "missing (in order): " + l;
        at = found + l.size();
    }
    return "";
}

}  // namespace testsupport
