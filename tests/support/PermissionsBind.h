// Makes a file's permission bits bind this process while the guard lives.
// The tests run as root, whom mode 000 does not stop: the guard takes the
// two capabilities that override the bits (reading and searching anything,
// and everything else) out of the thread's effective set and puts them
// back when it goes (they stay permitted, so nothing is given up for
// good). As another user the bits bind anyway and the guard changes
// nothing. `bindsIn(folder)` says whether a file of mode 000 there is now
// refused, for a test to skip when the bits cannot be made to bind.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

class PermissionsBind {
public:
    PermissionsBind() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~PermissionsBind() {
        if (lowered_) ::syscall(SYS_capset, &header_, saved_);
    }
    PermissionsBind(const PermissionsBind &) = delete;
    PermissionsBind &operator=(const PermissionsBind &) = delete;

    // Whether a file of mode 000 made in `folder` is refused for reading
    // now (the probe is removed again).
    static bool bindsIn(const std::string &folder) {
        const std::string probe = folder + "/permissions-probe";
        const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
        if (made < 0) return false;
        ::close(made);
        const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
        const bool refused = fd < 0 && errno == EACCES;
        if (fd >= 0) ::close(fd);
        ::unlink(probe.c_str());
        return refused;
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

}  // namespace testsupport
