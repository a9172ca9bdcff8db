// One backing file: the file that holds the data of one file-backed store.
// It is read and written at explicit byte offsets through one read-write
// descriptor, and writes are gathered in a buffer of up to 64 KiB that goes
// to the file in one system call when it is full, when a write does not
// continue it, and when the descriptor is given up. Reads see the buffered
// bytes over the file's (a read all in the buffer makes no system call).
// Every 16 MiB written, the file's disk writes are started, so that no large
// part of it waits in memory for the kernel to place. The descriptor is
// given up when the bound on open descriptors asks for it (its
// OpenDescriptors list) and reopened, by path and without following a link,
// on the next use; a file replaced in between is refused.
//
// A failed write of the buffer ("Failed to write file \"<path>\": <reason>")
// is raised by the call that wrote it, or, when it was written on giving the
// descriptor up, by the next write or flush of the file (its writer's next
// step); the bytes that did not reach the file are dropped and `extent` is
// brought back to the end of those that did (the file's size on disk, which
// a file grown ahead of its data keeps). The byte range of a write that
// failed is remembered until a later write covers it: a read that touches it
// raises the same failure instead of handing over a hole's zeros or the end
// of the file as data.
#pragma once

#include "foundation/Failure.h"
#include "foundation/Result.h"
#include "storage/OpenDescriptors.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace storage {

class BackingFile : public DescriptorHolder {
public:
    // Creates the file at path, or empties an existing one, and opens it.
    // Raises a general failure (foundation::Fail) of one of these kinds:
    //   FailedToWriteFile    Unable to open "<path>" for writing: <cause>
    //   FileReadFailed       Unable to open "<path>" for reading: <cause>
    //   FileOperationFailed  File streams for file "<path>" do not support all
    //                        needed read/write/seek operations
    // where <cause> is the standard description of the system failure.
    // The file counts its descriptor on `list`.
    static std::unique_ptr<BackingFile> create(const std::string &path, std::shared_ptr<OpenDescriptors> list);

    // The failure of a caller's creation of the file at path that failed
    // with errnum: the for-writing text, of kind FailedToWriteFile.
    static foundation::Failed creationFailure(const std::string &path, int errnum);

    // Takes over `created`, a read-write descriptor of a file that the caller
    // has just created at path, or the failure of that creation
    // (creationFailure). Gives the open file, or the failure, as a value:
    // the caller's, or that of a file that is not a regular one (as for
    // create), whose descriptor is then closed.
    static foundation::Result<std::unique_ptr<BackingFile>> adopt(const std::string &path,
                                                                  foundation::Result<int> created,
                                                                  std::shared_ptr<OpenDescriptors> list);

    ~BackingFile() override;

    // Writes n bytes at byte offset `at` through the buffer. Raises the
    // failed-write text when the buffer had to be written and that failed.
    void write(int64_t at, const unsigned char *data, int64_t n);
    // Reads up to n bytes at byte offset `at` into dst; returns the count
    // read, less than n only where the data ends. Raises SysErr on a failed
    // read, and the failed-write text when the range holds bytes whose write
    // failed.
    int64_t read(int64_t at, unsigned char *dst, int64_t n);
    // Writes the buffer to the file.
    void flush();
    // Cuts the file to its first `bytes` bytes (the buffer written first),
    // giving the rest back to the disk: a store that reads its data back
    // from the end shrinks behind itself. extent is cut too.
    void truncate(int64_t bytes);

    // Writes the buffer, then closes the descriptor for good; the file stays
    // on disk. Every operation after the close raises ClosedStreamFailure.
    void close();
    // The same without writing the buffer, for a file about to be removed.
    void discard();
    bool isClosed() const { return closed_; }
    // Whether the descriptor is open now.
    bool isOpen() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }
    // The device and inode of the file as it was opened.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

    // End of the furthest write in bytes, kept by the element writes.
    int64_t extent = 0;

    void release() noexcept override;

private:
    BackingFile(std::string path, int fd, std::shared_ptr<OpenDescriptors> list);
    static foundation::Result<std::unique_ptr<BackingFile>> checked(const std::string &path, int fd,
                                                                    std::shared_ptr<OpenDescriptors> list);
    int descriptor();
    void closeDescriptor();
    void raiseKeptFailure();
    void writeOut(int64_t at, const unsigned char *data, int64_t n);
    void writeAll(int64_t at, const unsigned char *data, int64_t n);
    int64_t sizeOnDisk() const;
    void gather(int64_t at, const unsigned char *data, int64_t n);
    void writeBehind(int64_t at, int64_t n);
    foundation::Failed writeFailure(const foundation::Failure &e) const;
    int64_t readFile(int64_t at, unsigned char *dst, int64_t n);

    std::string path_;
    int fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool closed_ = false;
    std::vector<unsigned char> pending_;  // bytes from pendingAt_ on, not yet in the file
    int64_t pendingAt_ = 0;
    std::optional<foundation::Failed> keptFailure_;  // a failed write on giving the descriptor up
    // Written bytes not yet handed to the disk: their count and the range they lie in.
    int64_t behindBytes_ = 0;
    int64_t behindFrom_ = 0;
    int64_t behindTo_ = 0;

    // Bytes from..to - 1 were to be written and are not in the file: the
    // write failed with `failure`.
    struct Lost {
        int64_t from;
        int64_t to;
        foundation::Failed failure;
    };
    std::vector<Lost> lost_;  // disjoint, few: one a failed write not yet covered
    void markLost(int64_t from, int64_t to, const foundation::Failed &failure);
    void clearLost(int64_t from, int64_t to);
    void refuseLost(int64_t at, int64_t n) const;
};

}  // namespace storage
