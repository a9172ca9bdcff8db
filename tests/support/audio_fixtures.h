// Test fixtures for audio files: a temporary folder per test, WAV files built
// byte by byte (with any header fault a test needs), generated signals, and
// encoding through the ffmpeg command-line tool.
#pragma once

#include "native/audio/AudioReadStream.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace testsupport {

// The message of what constructing a T from the arguments throws, or
// "(opened)" when it throws nothing.
template <typename T, typename... Args>
std::string failureOf(Args &&...args) {
    try {
        T stream(std::forward<Args>(args)...);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(opened)";
}

// Every frame left in the stream, read in blocks of 4096.
std::vector<float> readAllFrames(kestrum::AudioReadStream &stream);

// The bytes of the files one after the other, written to path.
void concatenateFiles(const std::vector<std::string> &parts, const std::string &path);

// A fresh folder under the system's temporary folder (mkdtemp), removed with
// everything in it when the object goes.
class AudioTempDir {
public:
    AudioTempDir();
    ~AudioTempDir();
    AudioTempDir(const AudioTempDir &) = delete;
    AudioTempDir &operator=(const AudioTempDir &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

using Bytes = std::vector<uint8_t>;

void appendLE(Bytes &out, uint64_t value, int bytes);
void appendText(Bytes &out, const std::string &text);

// One RIFF chunk: tag, the declared size (the body's length unless given),
// the body and, for an odd-sized body, a pad byte when pad is true.
struct RiffChunk {
    std::string tag;
    Bytes body;
    bool pad = true;
    int64_t declaredSize = -1;
};

// The body of a "fmt " chunk: format code, channels, rate, block align
// (channels × bits / 8 unless given), bits, and extra bytes after the 16.
Bytes fmtBody(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1,
              const Bytes &extra = {});

// "RIFF", the RIFF size (the length after it unless given), "WAVE" and the chunks.
Bytes riffWave(const std::vector<RiffChunk> &chunks, int64_t riffSize = -1);

// A plain WAV file: "fmt " then "data" with the given sample bytes.
Bytes wavFile(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes &data);

// 16-bit PCM sample bytes of the values (each clipped to -1 .. 32767/32768).
Bytes pcm16(const std::vector<float> &samples);

// channels × frames samples of a sine per channel (channel k at
// frequency × (k + 1)), amplitude 0.5, interleaved.
std::vector<float> sineFrames(int channels, int frames, double rate, double frequency);

void writeFile(const std::string &path, const Bytes &bytes);
Bytes readFile(const std::string &path);

// Runs ffmpeg -v error -y with the arguments (each is quoted); whether it
// succeeded.
bool runFfmpeg(const std::vector<std::string> &args);

}  // namespace testsupport
