// Reader of RIFF/WAVE files with 8, 16 or 24-bit integer PCM or 32-bit float
// samples, in the plain format codes or the extensible one with a PCM or
// float subformat. It is seekable, and it can follow a file that another writer is
// still producing: while the header's data size is 0 it reads up to the
// current end of the file and, with the incremental waits set, pauses and
// re-reads the header before trying again.
#pragma once

#include "native/audio/AudioReadStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrum {

class SimpleWavFileReadStream : public AudioReadStream {
public:
    explicit SimpleWavFileReadStream(std::string path);
    ~SimpleWavFileReadStream() override;

    std::string getError() const override { return m_error; }
    std::string getTrackName() const override { return {}; }
    std::string getArtistName() const override { return {}; }
    bool hasIncrementalSupport() const override { return true; }

protected:
    uint64_t getFrames(uint64_t count, float *frames) override;
    bool performSeek(uint64_t frame) override;

private:
    [[noreturn]] void fail(const std::string &reason) const;
    size_t readAt(uint64_t position, void *buffer, size_t n);
    uint64_t fileSize() const;
    std::string readTag();
    uint32_t readNumber(int bytes);
    bool plausibleTagAt(uint64_t position);
    void skipChunkBody(uint32_t size);
    void readExpectedTag(const char *tag);
    uint32_t readChunkSizeAfter(const char *tag);
    uint32_t extensibleFormat(uint64_t fmtStart, uint32_t fmtSize);
    void readHeader();
    void updateDataLimit();
    bool shouldRetry();

    std::string m_path;
    std::string m_error;
    int m_fd = -1;
    int m_bitDepth = 0;
    uint64_t m_position = 0;    // where the header parser reads next
    uint64_t m_formatEnd = 0;   // just after the format chunk
    uint32_t m_dataSize = 0;    // from the data chunk's header; 0 while being written
    bool m_growing = false;     // data size 0: the file may still grow
    bool m_bounded = false;     // the data ends at m_dataSize
    uint64_t m_dataReadOffset = 0;
    uint64_t m_dataStart = 0;
    int32_t m_retryCount = 0;
    std::vector<unsigned char> m_bytes;  // raw sample bytes of one block
};

}  // namespace kestrum
