// Helpers for the storage tests: a fresh temporary folder per test, file
// sizes and raw contents.
#pragma once

#include "foundation/Failure.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/FileRemovals.h"
#include "storage/OpenDescriptors.h"
#include "tests/foundation/temp_dir.h"
#include "tests/support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace storage_test {

constexpr int64_t MiB = int64_t{1} << 20;

// A test that owns a fresh temporary folder with its own exit paths' record,
// removed afterwards together with whatever the test left in the record.
class TempFolderTest : public ::testing::Test {
protected:
    void TearDown() override { closes->callAll(); }
    std::string path(const std::string &name) const { return dir + "/" + name; }

    foundation_test::TempDir folder;
    const std::string dir = folder.path().string();
    // The test's own bound on open descriptors and exit paths' record, and
    // the folder with them.
    const std::shared_ptr<storage::OpenDescriptors> list = std::make_shared<storage::OpenDescriptors>();
    const std::shared_ptr<storage::FileCloseCallbacks> closes = std::make_shared<storage::FileCloseCallbacks>();
    const storage::TempFolder tempFolder = storage::TempFolder(dir, list).withCloses(closes);
};

// Log lines written to standard error while the capture lives.
using LogCapture = testsupport::StderrLogCapture;

inline int64_t fileSize(const std::string &path) {
    return static_cast<int64_t>(std::filesystem::file_size(path));
}

inline std::vector<unsigned char> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string &path, const std::string &contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// Programs no process can be started with: a removal list given them frees
// its files here, in budgeted cuts.
inline storage::ClosingPrograms unstartable() { return {"/nonexistent/cat", "/nonexistent/sh"}; }

// Steps the list until it is done: every file handed over (or cut),
// every process of its own ended and reaped, its folders removed. False
// when that takes more than about ten seconds.
inline bool stepsToDone(storage::FileRemovals &list) {
    int64_t now = 0;
    const foundation::ClockFn clock = [&] { return now; };
    for (int i = 0; i < 1000; ++i) {
        list.step(1'000'000'000, clock);
        if (list.done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now += 10'000'000;
    }
    return false;
}

// The message of the general failure that f raises; fails the test when f
// raises nothing or something else.
template <class F>
std::string failMessage(F &&f) {
    try {
        f();
    } catch (const foundation::Fail &e) {
        return e.message();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected failure: " << foundation::describeFailure(e);
        return {};
    }
    ADD_FAILURE() << "no failure raised";
    return {};
}

}  // namespace storage_test
