// Captures what the logger writes to standard error while it lives; lines()
// gives each line without its time field ("INFO: [app] ...").
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

class StderrLogCapture {
public:
    StderrLogCapture() { ::testing::internal::CaptureStderr(); }
    ~StderrLogCapture() {
        if (!taken_) ::testing::internal::GetCapturedStderr();
    }
    StderrLogCapture(const StderrLogCapture &) = delete;
    StderrLogCapture &operator=(const StderrLogCapture &) = delete;

    std::vector<std::string> lines() {
        taken_ = true;
        const std::string text = ::testing::internal::GetCapturedStderr();
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            const size_t sep = line.find(": ");
            out.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
            at = end + 1;
        }
        return out;
    }

private:
    bool taken_ = false;
};

}  // namespace testsupport
