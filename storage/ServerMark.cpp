/*
 * Holds a file open and removes it by path on destruction, but only while the path still names the
 * same device and inode recorded from the held descriptor. A file that has replaced it at that
 * path is left alone.
 */
#include "storage/ServerMark.h"

#include <sys/stat.h>
#include <unistd.h>

namespace storage {

ServerMark::ServerMark(std::string path, Descriptor made) : path_(std::move(path)), held_(std::move(made)) {
    struct stat st;
    if (held_.get() >= 0 && ::fstat(held_.get(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
}

ServerMark::ServerMark(ServerMark &&other) noexcept
    : path_(std::move(other.path_)), held_(std::move(other.held_)), device_(other.device_), inode_(other.inode_) {}

bool ServerMark::named() const {
    struct stat st;
    // inode_ stays 0 when fstat failed, so nothing is unlinked.
    return inode_ != 0 && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

ServerMark::~ServerMark() {
    if (held_.get() >= 0 && named()) ::unlink(path_.c_str());
}

}  // namespace storage
