#include "native/audio/SimpleWavFileWriteStream.h"

#include "native/NativeExceptions.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <unistd.h>

namespace kestrum {

namespace {

// Bytes gathered before they are handed to the system.
constexpr size_t bufferBytes = 64 * 1024;

void putLE(unsigned char *p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// The sample as the upper 24 bits of a 32-bit integer, clipped to -1 .. 1;
// NaN becomes 0.
void sampleBytes(float x, unsigned char *out) {
    if (x <= -1.0f) x = -1.0f;
    double d = x;
    if (d > 1.0) d = 1.0;
    d *= 2147483647.0;
    int32_t v = std::isnan(d) ? 0 : static_cast<int32_t>(d);
    out[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
    out[1] = static_cast<unsigned char>((v >> 16) & 0xFF);
    out[2] = static_cast<unsigned char>((v >> 24) & 0xFF);
}

// A size field: the length it describes, or 0xFFFFFFFF when that does not fit.
uint32_t sizeField(uint64_t length) { return length > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(length); }

bool writeAllAt(int fd, const unsigned char *p, size_t n, off_t position) {
    while (n > 0) {
        ssize_t r = ::pwrite(fd, p, n, position);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
        position += r;
    }
    return true;
}

}  // namespace

SimpleWavFileWriteStream::SimpleWavFileWriteStream(Target target) : AudioWriteStream(std::move(target)) {
    const std::string &path = getPath();
    int openError = EINVAL;  // a NUL byte: no file system name holds one
    if (path.find('\0') == std::string::npos) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        openError = errno;
    }
    // An empty file (a cache file made beforehand) is not truncated: a
    // truncated file makes ext4 start writing all of its data out when it is
    // closed, which for an hour's cache keeps the close busy for a few tenths
    // of a second.
    struct stat st {};
    if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || (st.st_size > 0 && ::ftruncate(m_fd, 0) != 0))) {
        openError = errno;
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        m_error = "Failed to open audio file '" + path + "' for writing";
        // The reason names what is wrong with the folder too (missing, not
        // a folder, not writable), as the file's path names the folder.
        throw FailedToWriteFile(path, foundation::describeFailure(foundation::SysErr(openError, "open")), openError);
    }
    m_buffer.reserve(bufferBytes);
    try {
        writeFormatChunk();
    } catch (...) {
        ::close(m_fd);
        m_fd = -1;
        throw;
    }
}

SimpleWavFileWriteStream::~SimpleWavFileWriteStream() {
    if (m_fd < 0) return;
    if (!m_failure) {
        try {
            writeOut();
        } catch (const std::exception &e) {
            std::cerr << "WARNING: SimpleWavFileWriteStream: " << e.what() << std::endl;
        }
    }
    off_t end = ::lseek(m_fd, 0, SEEK_END);
    if (end >= 44) {
        const uint64_t length = static_cast<uint64_t>(end);
        unsigned char field[4];
        putLE(field, sizeField(length - 8), 4);
        bool ok = writeAllAt(m_fd, field, 4, 4);
        putLE(field, sizeField(length - 44), 4);
        ok = writeAllAt(m_fd, field, 4, 40) && ok;
        if (!ok) {
            std::cerr << "WARNING: SimpleWavFileWriteStream: Failed to write the sizes of file \"" << getPath()
                      << "\": " << std::strerror(errno) << std::endl;
        }
    }
    if (::close(m_fd) != 0) {
        std::cerr << "WARNING: SimpleWavFileWriteStream: Failed to close file \"" << getPath()
                  << "\": " << std::strerror(errno) << std::endl;
    }
}

void SimpleWavFileWriteStream::failWrite(int errnum) {
    m_buffer.clear();
    m_failure = std::make_exception_ptr(
        FailedToWriteFile(getPath(), foundation::describeFailure(foundation::SysErr(errnum, "write")), errnum));
    std::rethrow_exception(m_failure);
}

void SimpleWavFileWriteStream::writeOut() {
    if (m_failure) std::rethrow_exception(m_failure);
    size_t done = 0;
    while (done < m_buffer.size()) {
        ssize_t r = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            failWrite(errno);
        }
        if (r == 0) failWrite(ENOSPC);
        done += static_cast<size_t>(r);
    }
    m_buffer.clear();
}

void SimpleWavFileWriteStream::putBytes(const unsigned char *bytes, size_t n) {
    m_buffer.insert(m_buffer.end(), bytes, bytes + n);
    if (m_buffer.size() >= bufferBytes) writeOut();
}

void SimpleWavFileWriteStream::writeFormatChunk() {
    const uint64_t channels = getChannelCount();
    const uint64_t rate = getSampleRate();
    const uint64_t bytesPerSample = static_cast<uint64_t>(m_bitDepth / 8);
    unsigned char h[44] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    putLE(h + 16, 16, 4);
    putLE(h + 20, 1, 2);
    putLE(h + 22, channels & 0xFFFF, 2);
    putLE(h + 24, rate & 0xFFFFFFFF, 4);
    putLE(h + 28, (channels * bytesPerSample * rate) & 0xFFFFFFFF, 4);
    putLE(h + 32, (bytesPerSample * channels) & 0xFFFF, 2);
    putLE(h + 34, static_cast<uint64_t>(m_bitDepth), 2);
    std::memcpy(h + 36, "data", 4);
    putBytes(h, sizeof h);
    flush();
}

void SimpleWavFileWriteStream::putInterleavedFrames(uint64_t count, const float *frames) {
    if (count == 0) return;
    if (m_failure) std::rethrow_exception(m_failure);
    const uint64_t channels = getChannelCount();
    const uint64_t samples = count * channels;
    for (uint64_t i = 0; i < samples;) {
        // Convert straight into the buffer, a block at a time.
        size_t room = (bufferBytes - std::min(bufferBytes, m_buffer.size())) / 3;
        if (room == 0) {
            writeOut();
            continue;
        }
        uint64_t n = std::min<uint64_t>(room, samples - i);
        size_t base = m_buffer.size();
        m_buffer.resize(base + static_cast<size_t>(n) * 3);
        unsigned char *out = m_buffer.data() + base;
        for (uint64_t j = 0; j < n; ++j) sampleBytes(frames[i + j], out + 3 * j);
        i += n;
    }
    if (m_buffer.size() >= bufferBytes) writeOut();
    m_sinceSync += count;
    if (m_sinceSync > m_syncBlockSize) flush();
}

void SimpleWavFileWriteStream::flush() {
    writeOut();
    m_sinceSync = 0;
}

}  // namespace kestrum
