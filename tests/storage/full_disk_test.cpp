// What a real full disk (a small tmpfs that another program fills) costs the
// stores: every failure keeps the system's code, so that whoever keeps it
// tells a lack of room by its code: a temporary name that cannot be created
// (no inode left), and the cost store's cut and reads of the bytes the full
// disk kept out of its file.
#include "storage/DTWCostVectors.h"
#include "storage/TempBackingFile.h"

#include "tests/support/SmallTmpfs.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace storage;

namespace {

// The failure `f` raises, as a value.
template <class F>
foundation::Failed failureOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return foundation::failedOf(e);
    }
    ADD_FAILURE() << "no failure raised";
    return {};
}

// A temporary name that cannot be created because the disk has no inode
// left gives its failure with the system's code, as a store created in the
// same folder at the same moment does: both wait for room, neither is a
// failure nothing tries again.
TEST(FullDisk, ANameThatCannotBeCreatedKeepsTheSystemsCode) {
    testsupport::SmallTmpfs disk("1m,nr_inodes=16");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    for (int i = 0;; ++i) {
        const int fd = ::open((disk.path() + "/other-" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            ASSERT_EQ(errno, ENOSPC);
            break;
        }
        ::close(fd);
        ASSERT_LT(i, 100);
    }
    const TempFolder folder(disk.path());
    const TempBackingFileFn::Name name = TempBackingFileFn::tempName(folder, "a", "wav");
    ASSERT_TRUE(name.failure);
    EXPECT_EQ(name.failure->errnum, ENOSPC);
    EXPECT_EQ(name.failure->kind, foundation::FailureKind::FailedToWriteFile);
    EXPECT_NE(name.failure->text.find("No space left on device [nospc]"), std::string::npos) << name.failure->text;
    EXPECT_EQ(failureOf([&] { TempBackingFileFn::create(folder); }).errnum, ENOSPC);
}

// The cost store's cut writes its buffered checkpoints first, which a full
// disk refuses, and a read of checkpoints that never reached the file fails
// as their write did: both with the system's code and reason, not as a
// closed stream with neither.
TEST(FullDisk, TheCostStoresCutAndReadsKeepTheSystemsCode) {
    testsupport::SmallTmpfs disk("1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const TempFolder folder(disk.path());
    DTWCostStore costs(folder);
    const CostVector a = costs.store(std::vector<float>(1000, 1.0f));
    const CostVector b = costs.store(std::vector<float>(1000, 2.0f));
    testsupport::DiskFiller other(disk.path(), 0);
    ASSERT_TRUE(other.filled());
    for (const auto &[what, failure] : {std::pair{"the cut", failureOf([&] { costs.forgetFrom(b); })},
                                        std::pair{"a read of what it lost", failureOf([&] { costs.load(a); })}}) {
        EXPECT_EQ(failure.errnum, ENOSPC) << what << ": " << failure.text;
        EXPECT_NE(failure.text.find("No space left on device [nospc]"), std::string::npos) << what << ": " << failure.text;
    }
}

}  // namespace
