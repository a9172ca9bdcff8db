// One open backing file: the file that holds the data of one file-backed store,
// with two unbuffered channels on it (an output channel for writes and an input
// channel for reads, each a descriptor with its own offset), the tracked
// offset of the input channel and the extent of the data written. The element
// reads and writes (BackingFileFn) are the only users of the channels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace storage {

class BackingFile {
public:
    // Creates the file at path, or empties an existing one, and opens both
    // channels. Raises a general failure with the text
    //   Unable to open "<path>" for writing: <cause>
    //   Unable to open "<path>" for reading: <cause>
    //   File streams for file "<path>" do not support all needed read/write/seek operations
    // where <cause> is the standard description of the system failure.
    static std::unique_ptr<BackingFile> create(const std::string &path);

    // Takes over outputFd, a write-only descriptor of a file that the caller
    // has just created at path, as the output channel, and opens the input
    // channel without following a symbolic link. An outputFd below 0 means the
    // caller's creation failed with openErrno, which gives the for-writing
    // text. Failures as for create; the descriptor is closed on failure.
    static std::unique_ptr<BackingFile> adopt(const std::string &path, int outputFd, int openErrno = 0);

    BackingFile(const BackingFile &) = delete;
    BackingFile &operator=(const BackingFile &) = delete;
    ~BackingFile();

    // Writes n bytes at the output channel's offset with one system call
    // (repeated only when interrupted by a signal); returns the count written.
    int64_t writeBytes(const unsigned char *data, int64_t n);
    // Sets the output channel's offset in bytes from the start of the file;
    // no system call when the channel already stands there (its offset is
    // kept from the last seek and the writes since).
    void seekOutput(int64_t offset);
    // Sets the input channel's offset in bytes from the start of the file.
    void seekInput(int64_t offset);
    // Reads at most n bytes at the input channel's offset into dst; returns the
    // count read, 0 only at the end of the file.
    int64_t readBytes(unsigned char *dst, int64_t n);
    // Cuts the file to its first `bytes` bytes, giving the rest back to the
    // disk (a store that reads its data back from the end shrinks behind
    // itself). The channels' offsets stay; extent is cut too.
    void truncate(int64_t bytes);

    // Closes the input channel, then the output channel; a closed channel is
    // left alone. The file stays on disk. Every channel operation after the
    // close raises ClosedStreamFailure.
    void close();
    bool isClosed() const { return inputFd_ < 0 && outputFd_ < 0; }

    // Tracked byte offset of the input channel, kept by the element reads.
    int64_t position = 0;
    // End of the furthest write in bytes, kept by the element writes.
    int64_t extent = 0;

private:
    BackingFile(int outputFd, int inputFd) : outputFd_(outputFd), inputFd_(inputFd) {}
    static std::unique_ptr<BackingFile> openInput(const std::string &path, int outputFd, int inputFlags);

    int outputFd_;
    int inputFd_;
    int64_t outputOffset_ = -1;  // -1: not known (before the first seek, after a failure)
};

}  // namespace storage
