// A test with a fresh temporary folder for cost stores, emptying the
// file-close callbacks around it.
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
    void SetUp() override { storage::FileCloseCallbacks::callAll(); }
    void TearDown() override { storage::FileCloseCallbacks::callAll(); }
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
    // The folder with the test's own bound on open descriptors.
    const storage::TempFolder tempFolder{dir, std::make_shared<storage::OpenDescriptors>()};
};

}  // namespace analysis_test
