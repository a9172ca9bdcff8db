// Writer of RIFF/WAVE files with 24-bit integer PCM samples, used for the
// decode caches. The header's size fields stay 0 until the writer is
// destroyed, which tells a reader of the growing file that it is still being
// written; the data is handed to the operating system at every flush and at
// least every 4096 frames.
#pragma once

#include "native/audio/AudioWriteStream.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace kestrum {

class SimpleWavFileWriteStream : public AudioWriteStream {
public:
    // Frames written without a flush after which a write flushes by itself
    // (when more than this many have gathered).
    static constexpr uint64_t m_syncBlockSize = 4096;

    // Creates or truncates the file and writes the header. An existing file
    // is opened in place (not re-created, so its owner and mode stay), and a
    // symbolic link at the path is refused.
    explicit SimpleWavFileWriteStream(Target target);
    // Writes the size fields and closes the file.
    ~SimpleWavFileWriteStream() override;

    std::string getError() const override { return m_error; }
    // Write failures (a full disk, also of the header) throw FailedToWriteFile
    // with the system's reason ("Failed to write file "<path>": SysErr: No
    // space left on device [nospc]") and its code (ENOSPC); the writer then
    // stays failed and every later write or flush fails the same way.
    void putInterleavedFrames(uint64_t count, const float *frames) override;
    void flush() override;

private:
    void writeFormatChunk();
    void putBytes(const unsigned char *bytes, size_t n);
    void writeOut();
    [[noreturn]] void failWrite(int errnum);

    int m_bitDepth = 24;
    std::string m_error;    // why the file could not be opened
    std::exception_ptr m_failure;  // the failed write's failure, raised again by every later write
    int m_fd = -1;
    uint64_t m_sinceSync = 0;
    std::vector<unsigned char> m_buffer;  // bytes not yet handed to the system
};

}  // namespace kestrum
