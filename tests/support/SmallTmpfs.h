// A small tmpfs mounted on a fresh folder while the object lives: a real
// full disk for the tests of what the system's "No space left on device"
// costs. mounted() is false where this process may not mount (not root);
// such a test skips. The size can be changed while it is mounted.
#pragma once

#include "tests/support/audio_fixtures.h"

#include <string>

#include <sys/mount.h>

namespace testsupport {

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
