#include "native/audio/SimpleWavFileReadStream.h"

#include "native/NativeExceptions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrum {

namespace {

// Raw bytes read per block while decoding.
constexpr size_t blockBytes = 256 * 1024;

constexpr uint32_t unknownDataSize = 0xFFFFFFFFu;

bool isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// Sample conversions, exact in 32-bit floats. Each runs over n samples of
// contiguous bytes and is written as a plain loop for the compiler to
// vectorise.
void convert8(const unsigned char *in, float *out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = (static_cast<float>(in[i]) - 128.0f) * (1.0f / 128.0f);
}

void convert16(const unsigned char *in, float *out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        auto v = static_cast<int16_t>(static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
        out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
    }
}

void convert24(const unsigned char *in, float *out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = (static_cast<uint32_t>(in[3 * i]) << 8) | (static_cast<uint32_t>(in[3 * i + 1]) << 16) |
                     (static_cast<uint32_t>(in[3 * i + 2]) << 24);
        out[i] = static_cast<float>(static_cast<int32_t>(u)) * (1.0f / 2147483648.0f);
    }
}

void convert32(const unsigned char *in, float *out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = static_cast<uint32_t>(in[4 * i]) | (static_cast<uint32_t>(in[4 * i + 1]) << 8) |
                     (static_cast<uint32_t>(in[4 * i + 2]) << 16) | (static_cast<uint32_t>(in[4 * i + 3]) << 24);
        float f;
        std::memcpy(&f, &u, sizeof f);
        out[i] = f;
    }
}

}  // namespace

SimpleWavFileReadStream::SimpleWavFileReadStream(std::string path) : m_path(std::move(path)) {
    if (m_path.find('\0') != std::string::npos) throw FileNotFound(m_path);
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) throw FileNotFound(m_path);
    m_seekable = true;
    try {
        readHeader();
    } catch (...) {
        ::close(m_fd);
        m_fd = -1;
        throw;
    }
}

SimpleWavFileReadStream::~SimpleWavFileReadStream() {
    if (m_fd >= 0) ::close(m_fd);
}

void SimpleWavFileReadStream::fail(const std::string &reason) const { throw InvalidFileFormat(m_path, reason); }

// Reads up to n bytes at position; fewer only at the end of the file. A
// failing read (an I/O error) is thrown, never taken for the end of the data.
size_t SimpleWavFileReadStream::readAt(uint64_t position, void *buffer, size_t n) {
    size_t got = 0;
    auto *p = static_cast<unsigned char *>(buffer);
    while (got < n) {
        ssize_t r = ::pread(m_fd, p + got, n - got, static_cast<off_t>(position + got));
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            m_error = "Failed to read from file \"" + m_path + "\": " + std::strerror(errno);
            throw FileReadFailed(m_path);
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

uint64_t SimpleWavFileReadStream::fileSize() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

std::string SimpleWavFileReadStream::readTag() {
    char tag[4];
    size_t got = readAt(m_position, tag, 4);
    m_position += got;
    if (got == 0) return {};
    if (got < 4) fail("incomplete tag");
    return std::string(tag, 4);
}

uint32_t SimpleWavFileReadStream::readNumber(int bytes) {
    unsigned char b[4] = {0, 0, 0, 0};
    size_t got = readAt(m_position, b, static_cast<size_t>(bytes));
    m_position += got;
    if (got < static_cast<size_t>(bytes)) fail("incomplete number");
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | b[i];
    return value;
}

bool SimpleWavFileReadStream::plausibleTagAt(uint64_t position) {
    unsigned char tag[4];
    if (readAt(position, tag, 4) < 4) return false;
    return std::all_of(tag, tag + 4, isPrintable);
}

// Moves past a chunk body of the declared size. RIFF pads a body of odd size
// with one byte; some writers leave the pad out, so the pad is skipped unless
// only the position without it starts something that looks like a chunk tag.
void SimpleWavFileReadStream::skipChunkBody(uint32_t size) {
    m_position += size;
    if (size % 2 == 0) return;
    if (plausibleTagAt(m_position + 1)) {
        m_position += 1;
    } else if (!plausibleTagAt(m_position) && m_position + 1 <= fileSize()) {
        m_position += 1;
    }
}

void SimpleWavFileReadStream::readExpectedTag(const char *expected) {
    for (;;) {
        std::string tag = readTag();
        if (tag.empty()) fail(std::string("end-of-file before expected tag \"") + expected + "\"");
        if (tag == expected) return;
        uint32_t size = readNumber(4);
        skipChunkBody(size);
        if (m_position > fileSize()) fail("nonsense tag or incomplete chunk found");
    }
}

uint32_t SimpleWavFileReadStream::readChunkSizeAfter(const char *tag) {
    readExpectedTag(tag);
    return readNumber(4);
}

// The format code an extensible format chunk (code 0xFFFE) stands for: the
// first four bytes of its subformat GUID, when the rest of the GUID is the
// standard one of the plain format codes (0000-0010-8000-00aa00389b71), and 0
// otherwise. The GUID lies at bytes 24 to 39 of the body.
uint32_t SimpleWavFileReadStream::extensibleFormat(uint64_t fmtStart, uint32_t fmtSize) {
    static const unsigned char guidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                               0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (fmtSize < 40) return 0;
    unsigned char guid[16];
    if (readAt(fmtStart + 24, guid, sizeof guid) < sizeof guid) return 0;
    if (!std::equal(guidTail, guidTail + 12, guid + 4)) return 0;
    return static_cast<uint32_t>(guid[0]) | (static_cast<uint32_t>(guid[1]) << 8) |
           (static_cast<uint32_t>(guid[2]) << 16) | (static_cast<uint32_t>(guid[3]) << 24);
}

void SimpleWavFileReadStream::readHeader() {
    m_position = 0;
    readExpectedTag("RIFF");
    readNumber(4);
    if (readTag() != "WAVE") fail("RIFF file is not WAVE format");

    uint32_t fmtSize = readChunkSizeAfter("fmt ");
    if (fmtSize < 16) {
        std::cerr << "fmtSize = " << fmtSize << std::endl;
        fail("unexpectedly short format chunk");
    }
    const uint64_t fmtStart = m_position;
    uint32_t format = readNumber(2);
    if (format == 0xFFFE) format = extensibleFormat(fmtStart, fmtSize);
    if (format != 1 && format != 3) fail("only PCM and float WAV formats are supported by this reader");
    uint32_t channels = readNumber(2);
    uint32_t rate = readNumber(4);
    readNumber(4);  // byte rate
    uint32_t blockAlign = readNumber(2);
    uint32_t bits = readNumber(2);
    if (bits == 32) {
        if (format == 1) fail("32-bit samples are only supported in float format, not PCM");
    } else if (bits != 8 && bits != 16 && bits != 24) {
        fail("unsupported bit depth");
    }
    // A header that cannot describe the data is refused here, before any
    // reader divides by its rate or sizes a buffer by its channels.
    if (channels == 0) fail("the format chunk gives no channels");
    if (rate == 0) fail("the format chunk gives a sample rate of 0");
    if (blockAlign != channels * (bits / 8))
        fail("the block align " + std::to_string(blockAlign) + " is not " + channelCountText(channels) + " of " +
             std::to_string(bits / 8) + " bytes");
    m_channelCount = channels;
    m_sampleRate = rate;
    m_bitDepth = static_cast<int>(bits);
    m_position = fmtStart;
    skipChunkBody(fmtSize);
    m_formatEnd = m_position;

    m_dataSize = readChunkSizeAfter("data");
    m_dataReadOffset = 0;
    m_dataStart = m_position;
    updateDataLimit();
    const uint64_t size = fileSize();
    const uint64_t present = size > m_dataStart ? size - m_dataStart : 0;
    // A declared size the file does not hold is a damaged (cut) file; the
    // frame count never counts frames that are not there.
    if (m_bounded && m_dataSize > present) fail("the data chunk runs past the end of the file");
    m_estimatedFrameCount = (m_bounded || m_growing ? m_dataSize : present) / blockAlign;
}

// A data size of 0 is a file still being written. A size of 0xFFFFFFFF, or a
// file too long for the 32-bit size fields, is read to the end of the file.
void SimpleWavFileReadStream::updateDataLimit() {
    m_growing = m_dataSize == 0;
    m_bounded = !m_growing && m_dataSize != unknownDataSize && fileSize() <= 0xFFFFFFFFull;
}

uint64_t SimpleWavFileReadStream::getFrames(uint64_t count, float *frames) {
    if (m_channelCount == 0 || count == 0) return 0;
    const uint64_t bytesPerSample = static_cast<uint64_t>(m_bitDepth / 8);
    const uint64_t frameBytes = bytesPerSample * m_channelCount;
    const uint64_t framesPerBlock = std::max<uint64_t>(1, blockBytes / frameBytes);
    if (m_bytes.size() < framesPerBlock * frameBytes) m_bytes.resize(framesPerBlock * frameBytes);

    uint64_t produced = 0;
    while (produced < count) {
        uint64_t want = std::min(count - produced, framesPerBlock);
        if (m_bounded) {
            if (m_dataReadOffset >= m_dataSize) break;
            want = std::min(want, (m_dataSize - m_dataReadOffset) / frameBytes);
            if (want == 0) break;  // only part of a frame is left
        }
        const size_t wantBytes = static_cast<size_t>(want * frameBytes);
        const size_t got = readAt(m_dataStart + m_dataReadOffset, m_bytes.data(), wantBytes);
        // Only whole frames are taken: the bytes of a partial frame stay
        // unread, to be read again once the rest of the frame is there.
        const uint64_t whole = got / frameBytes;
        if (whole > 0) {
            const size_t samples = static_cast<size_t>(whole * m_channelCount);
            float *out = frames + produced * m_channelCount;
            switch (m_bitDepth) {
            case 8: convert8(m_bytes.data(), out, samples); break;
            case 16: convert16(m_bytes.data(), out, samples); break;
            case 24: convert24(m_bytes.data(), out, samples); break;
            default: convert32(m_bytes.data(), out, samples); break;
            }
            m_dataReadOffset += whole * frameBytes;
            produced += whole;
            m_retryCount = 0;
        }
        if (got < wantBytes) {
            if (!shouldRetry()) break;
        }
    }
    return produced;
}

bool SimpleWavFileReadStream::shouldRetry() {
    if (!m_growing || m_retryWaitMs == 0 || m_overallWaitMs == 0) return false;
    if (m_retryCount > m_overallWaitMs / m_retryWaitMs) return false;
    if (m_retryWaitMs >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(m_retryWaitMs));
    // The writer fills in the data size when it finishes.
    m_position = m_formatEnd;
    m_dataSize = readChunkSizeAfter("data");
    updateDataLimit();
    ++m_retryCount;
    return true;
}

bool SimpleWavFileReadStream::performSeek(uint64_t frame) {
    const uint64_t frameBytes = static_cast<uint64_t>(m_bitDepth / 8) * m_channelCount;
    if (frameBytes == 0) return false;
    if (frame > UINT64_MAX / frameBytes) return false;
    const uint64_t offset = frame * frameBytes;
    if (m_bounded && offset > m_dataSize) return false;
    if (offset > UINT64_MAX - m_dataStart) return false;
    m_dataReadOffset = offset;
    return true;
}

}  // namespace kestrum
