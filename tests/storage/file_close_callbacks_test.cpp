#include "storage/FileCloseCallbacks.h"

#include "foundation/Failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace storage;

namespace {

class FileCloseCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override { FileCloseCallbacks::callAll(); }
};

TEST_F(FileCloseCallbacksTest, RunsMostRecentFirstAndEmptiesTheList) {
    std::string order;
    for (char name : {'A', 'B', 'C'}) FileCloseCallbacks::add([&order, name] { order += name; });
    EXPECT_EQ(FileCloseCallbacks::size(), 3u);
    FileCloseCallbacks::callAll();
    EXPECT_EQ(order, "CBA");
    EXPECT_EQ(FileCloseCallbacks::size(), 0u);
    FileCloseCallbacks::callAll();
    EXPECT_EQ(order, "CBA");
}

TEST_F(FileCloseCallbacksTest, AFailingActionDoesNotStopTheOthers) {
    std::string order;
    FileCloseCallbacks::add([&] { order += 'A'; });
    FileCloseCallbacks::add([&] {
        order += 'B';
        throw foundation::Fail("close failed");
    });
    FileCloseCallbacks::add([&] { order += 'C'; });
    EXPECT_NO_THROW(FileCloseCallbacks::callAll());
    EXPECT_EQ(order, "CBA");
    EXPECT_EQ(FileCloseCallbacks::size(), 0u);
}

TEST_F(FileCloseCallbacksTest, ActionsRegisteredAfterARunBelongToTheNextRun) {
    int runs = 0;
    FileCloseCallbacks::add([&] { ++runs; });
    FileCloseCallbacks::callAll();
    FileCloseCallbacks::add([&] { runs += 10; });
    FileCloseCallbacks::callAll();
    EXPECT_EQ(runs, 11);
}

TEST(RemoveFile, MissingFileRaisesTheSystemError) {
    try {
        removeFile("/nonexistent/storage-test-file");
        FAIL() << "no failure";
    } catch (const foundation::SysErr &e) {
        EXPECT_EQ(e.errnum(), ENOENT);
        EXPECT_EQ(e.message(), "No such file or directory");
    }
}

}  // namespace

namespace {

TEST_F(FileCloseCallbacksTest, AFailingActionIsLogged) {
    FileCloseCallbacks::add([] { throw foundation::Fail("close failed"); });
    testing::internal::CaptureStderr();
    FileCloseCallbacks::callAll();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: [signalbits] FileCloseCallbacks.callAll: close action failed: Fail: close failed\n"),
              std::string::npos)
        << err;
}

}  // namespace
