/*
 * Tracks the server's own files by path, device and inode, and counts their allocated bytes plus
 * those that unreaped child processes hold for it. at records or moves a file and prunes now and
 * then by calling bytes, which forgets files no longer at their names. heldBy, reaped and freeing
 * follow child processes without reaping them.
 */
#include "storage/TempNames.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>

namespace storage {

namespace {

// Whether a child has ended, without reaping it (its owner does).
bool ended(pid_t process) {
    siginfo_t info {};
    // WNOWAIT leaves the child to be reaped elsewhere; a failing waitid counts as ended, and with
    // WNOHANG a zero si_pid means still running.
    return ::waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

}  // namespace

void OwnFiles::at(std::string path, dev_t device, ino_t inode) {
    const auto same = [&](const File &f) { return f.device == device && f.inode == inode; };
    if (const auto listed = std::find_if(files_.begin(), files_.end(), same); listed != files_.end()) {
        listed->path = std::move(path);
        return;
    }
    // The files gone since are forgotten whenever the list has doubled.
    if (files_.size() >= 2 * counted_ + 64) bytes();
    files_.push_back({std::move(path), device, inode});
}

void OwnFiles::reaped(pid_t process) {
    std::erase_if(holders_, [process](const Holder &h) { return h.process == process; });
}

int64_t OwnFiles::bytes() {
    int64_t bytes = 0;
    std::erase_if(files_, [&](const File &f) {
        struct stat st {};
        // lstat does not follow a link put at the name, and the device and inode must match the
        // recorded file.
        const bool there = ::lstat(f.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == f.device &&
                           st.st_ino == f.inode;
        // st_blocks is in 512-byte units, so this is allocated space, not the file length.
        bytes += there ? static_cast<int64_t>(st.st_blocks) * 512 : 0;
        return !there;
    });
    counted_ = files_.size();
    for (const Holder &h : holders_)
        if (!ended(h.process)) bytes += h.bytes;
    return bytes;
}

bool OwnFiles::freeing() const {
    return std::any_of(holders_.begin(), holders_.end(), [](const Holder &h) { return !ended(h.process); });
}

}  // namespace storage
