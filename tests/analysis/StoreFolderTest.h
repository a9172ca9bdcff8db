// A test with a fresh temporary folder for cost stores, with its own
// file-close callbacks, run at its end.
#pragma once

#include "storage/FileCloseCallbacks.h"
#include "storage/OpenDescriptors.h"
#include "tests/foundation/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace analysis_test {

class StoreFolderTest : public ::testing::Test {
protected:
    void TearDown() override { closes->callAll(); }
    int64_t filesLeft() const {
        return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
    }
    int64_t storeBytes() const {
        tempFolder.descriptors->makeRoom(tempFolder.descriptors->cap());  // every buffer to its file
        int64_t total = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir)) total += int64_t(e.file_size());
        return total;
    }

    foundation_test::TempDir folder;
    const std::string dir = folder.path().string();
    // The folder with the test's own bound on open descriptors and record.
    const std::shared_ptr<storage::FileCloseCallbacks> closes = std::make_shared<storage::FileCloseCallbacks>();
    const storage::TempFolder tempFolder =
        storage::TempFolder(dir, std::make_shared<storage::OpenDescriptors>()).withCloses(closes);
};

}  // namespace analysis_test
