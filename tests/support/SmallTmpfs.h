// A small tmpfs mounted on a fresh folder while the object lives: a real
// full disk for the tests of what the system's "No space left on device"
// costs. mounted() is false where this process may not mount (not root);
// such a test skips. The size can be changed while it is mounted; the size
// text may carry other options ("1m,nr_inodes=16"). And another program's
// file that takes a disk's room (DiskFiller).
#pragma once

#include "tests/support/audio_fixtures.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testsupport {

// The bytes free in a folder's file system.
inline int64_t freeIn(const std::string &dir) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0) return -1;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

// A file that takes all but about `leave` bytes of a folder's disk until it
// is removed (or the object goes), as another program's would. The work
// under test may be writing to the same disk meanwhile, so the free bytes
// can shrink between reading them and taking them: then they are read and
// taken again. `resize` gives back or takes room while it stays.
class DiskFiller {
public:
    DiskFiller(const std::string &dir, int64_t leave) : dir_(dir), path_(dir + "/filler") { filled_ = take(leave); }
    ~DiskFiller() { remove(); }
    DiskFiller(const DiskFiller &) = delete;
    DiskFiller &operator=(const DiskFiller &) = delete;
    bool filled() const { return filled_; }
    void remove() { ::unlink(path_.c_str()); }
    // Leaves about `leave` bytes free: cuts the file to give room back, or
    // grows it to take room; whether that held.
    bool leave(int64_t leave) {
        const int64_t free = freeIn(dir_);
        if (free > leave) return take(leave);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        const bool cut = ::fstat(fd, &st) == 0 &&
                         ::ftruncate(fd, std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - (leave - free))) == 0;
        ::close(fd);
        return cut;
    }

private:
    bool take(int64_t leave) {
        const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        bool taken = false;
        for (int attempt = 0; fd >= 0 && !taken && attempt < 100; ++attempt) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) break;
            const int failed = ::posix_fallocate(fd, 0, static_cast<int64_t>(st.st_size) +
                                                              std::max<int64_t>(freeIn(dir_) - leave, 1));
            taken = failed == 0;
            if (failed != 0 && failed != ENOSPC) break;
        }
        if (fd >= 0) ::close(fd);
        return taken;
    }

    std::string dir_;
    std::string path_;
    bool filled_ = false;
};

class SmallTmpfs {
public:
    explicit SmallTmpfs(const char *size) {
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &path() const { return dir_.path(); }
    // Another size ("4m"); whether the system took it.
    bool resize(const char *size) {
        return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT, (std::string("size=") + size).c_str()) == 0;
    }

private:
    AudioTempDir dir_;
    bool mounted_ = false;
};

}  // namespace testsupport
