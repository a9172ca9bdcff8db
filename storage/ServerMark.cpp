#include "storage/ServerMark.h"

#include <sys/stat.h>
#include <unistd.h>

namespace storage {

ServerMark::ServerMark(std::string path, Descriptor locked, dev_t device, ino_t inode)
    : path_(std::move(path)), locked_(std::move(locked)), device_(device), inode_(inode) {}

ServerMark::ServerMark(ServerMark &&other) noexcept
    : path_(std::move(other.path_)), locked_(std::move(other.locked_)), device_(other.device_),
      inode_(other.inode_) {}

ServerMark::~ServerMark() {
    if (locked_.get() < 0) return;
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::unlink(path_.c_str());
}

}  // namespace storage
