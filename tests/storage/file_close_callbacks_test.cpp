/*
 * Tests a list of close actions that runs newest first and empties itself on each run. Actions
 * added after a run wait for the next one. An action that throws is caught and logged without
 * stopping the rest. Also checks that removing a missing file raises the system error.
 */
#include "storage/FileCloseCallbacks.h"

#include "foundation/Failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace storage;

namespace {

class FileCloseCallbacksTest : public ::testing::Test {
protected:
    FileCloseCallbacks closes;
};

TEST_F(FileCloseCallbacksTest, RunsMostRecentFirstAndEmptiesTheList) {
    std::string order;
    for (char name : {'A', 'B', 'C'}) closes.add([&order, name] { order += name; });
    EXPECT_EQ(closes.size(), 3u);
    closes.callAll();
    // The actions were added A, B, C and run in reverse; a second run finds the list empty and
    // changes nothing.
    EXPECT_EQ(order, "CBA");
    EXPECT_EQ(closes.size(), 0u);
    closes.callAll();
    EXPECT_EQ(order, "CBA");
}

TEST_F(FileCloseCallbacksTest, AFailingActionDoesNotStopTheOthers) {
    std::string order;
    closes.add([&] { order += 'A'; });
    closes.add([&] {
        order += 'B';
        throw foundation::Fail("close failed");
    });
    closes.add([&] { order += 'C'; });
    // B's failure is caught inside callAll, so C before it and A after it both run.
    EXPECT_NO_THROW(closes.callAll());
    EXPECT_EQ(order, "CBA");
    EXPECT_EQ(closes.size(), 0u);
}

TEST_F(FileCloseCallbacksTest, ActionsRegisteredAfterARunBelongToTheNextRun) {
    int runs = 0;
    closes.add([&] { ++runs; });
    closes.callAll();
    closes.add([&] { runs += 10; });
    closes.callAll();
    EXPECT_EQ(runs, 11);
}

TEST(RemoveFile, MissingFileRaisesTheSystemError) {
    try {
        removeFile("/nonexistent/storage-test-file");
        FAIL() << "no failure";
    } catch (const foundation::SysErr &e) {
        // The failure carries ENOENT and the system's text for that error number.
        EXPECT_EQ(e.errnum(), ENOENT);
        EXPECT_EQ(e.message(), "No such file or directory");
    }
}

}  // namespace

namespace {

TEST_F(FileCloseCallbacksTest, AFailingActionIsLogged) {
    closes.add([] { throw foundation::Fail("close failed"); });
    testing::internal::CaptureStderr();
    closes.callAll();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: [signalbits] FileCloseCallbacks.callAll: close action failed: Fail: close failed\n"),
              std::string::npos)
        << err;
}

}  // namespace
