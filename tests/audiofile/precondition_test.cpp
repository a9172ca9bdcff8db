/*
 * Checks Precondition::mono24kHz over four rate and channel pairs. For each pair it captures the
 * log and runs the check. It expects a foundation::Fail with one fixed message exactly when the
 * case gives a reason, together with a single ERROR line that names the caller, the reason and
 * both values.
 */
#include "audiofile/Precondition.h"

#include "AudioTestSupport.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"

#include <gtest/gtest.h>

namespace {

using audiofile_test::LogCapture;

TEST(Precondition, AcceptsOnlyOneChannelAt24kHz) {
    struct Case {
        double rate;
        int64_t channels;
        const char *reason;  // null: accepted
    };
    // When both rate and channel count are wrong, the expected reason is the channel count one, so
    // that check is the one reported.
    const Case cases[] = {
        {24000.0, 1, nullptr},
        {44100.0, 1, "unexpected sample rate"},
        {24000.0, 2, "unexpected channel count"},
        {44100.0, 2, "unexpected channel count"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        bool raised = false;
        try {
            audiofile::Precondition::mono24kHz("Vectrogram.new", c.rate, c.channels);
        } catch (const foundation::Fail &e) {
            raised = true;
            EXPECT_EQ(e.message(), "sample rate or channel count internal condition failed");
        }
        // The log is read after the catch so that the ERROR line written before the throw is
        // included.
        const auto lines = log.lines();
        EXPECT_EQ(raised, c.reason != nullptr) << c.rate << " " << c.channels;
        if (c.reason) {
            // For 44100 Hz and one channel this is the app ERROR prefix, "unexpected sample rate",
            // then " (rate = " + Format::real(44100.0) + ", channels = 1)".
            const std::string expected = std::string("ERROR: [app] Vectrogram.new: precondition failed: ") + c.reason +
                                         " (rate = " + foundation::Format::real(c.rate) +
                                         ", channels = " + std::to_string(c.channels) + ")";
            EXPECT_EQ(lines, std::vector<std::string>{expected});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

}  // namespace
