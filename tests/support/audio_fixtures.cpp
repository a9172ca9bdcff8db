/*
 * Builds audio test fixtures: a temporary folder that deletes itself, WAV byte images, 16-bit PCM
 * samples, sine signals, file input and output, full reads of a stream, and an ffmpeg shell call.
 * riffWave writes "WAVE" and each chunk, then puts "RIFF" and a size in front. wavFile feeds
 * fmtBody's output into riffWave as the "fmt " chunk, followed by a "data" chunk. Each size can be
 * overridden so a test can build a broken header.
 */
#include "tests/support/audio_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

AudioTempDir::AudioTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ks-audio-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs a writable buffer that ends in NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

AudioTempDir::~AudioTempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void appendLE(Bytes &out, uint64_t value, int bytes) {
    // Writes the low byte first and drops bytes past `bytes`; for example, 0x1234 with 2 bytes
    // gives 0x34 then 0x12.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

void appendText(Bytes &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }

Bytes fmtBody(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign, const Bytes &extra) {
    Bytes b;
    // 2 channels at 16 bits gives 4; integer division makes 12 bits count as 1 byte per channel.
    const uint32_t align = blockAlign >= 0 ? static_cast<uint32_t>(blockAlign) : channels * (bits / 8u);
    appendLE(b, format, 2);
    appendLE(b, channels, 2);
    appendLE(b, rate, 4);
    // Byte rate is align × rate, for example 4 × 44100 = 176400.
    appendLE(b, static_cast<uint64_t>(align) * rate, 4);
    appendLE(b, align, 2);
    appendLE(b, bits, 2);
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

Bytes riffWave(const std::vector<RiffChunk> &chunks, int64_t riffSize) {
    Bytes body;
    appendText(body, "WAVE");
    for (const RiffChunk &c : chunks) {
        appendText(body, c.tag);
        // A declared size can differ from the real body, and the pad byte is never counted in it.
        appendLE(body, c.declaredSize >= 0 ? static_cast<uint64_t>(c.declaredSize) : c.body.size(), 4);
        body.insert(body.end(), c.body.begin(), c.body.end());
        if (c.pad && c.body.size() % 2 == 1) body.push_back(0);
    }
    Bytes out;
    appendText(out, "RIFF");
    // The default counts "WAVE" and every chunk, which is the file length minus 8.
    appendLE(out, riffSize >= 0 ? static_cast<uint64_t>(riffSize) : body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes wavFile(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes &data) {
    return riffWave({{"fmt ", fmtBody(format, channels, rate, bits)}, {"data", data}});
}

Bytes pcm16(const std::vector<float> &samples) {
    Bytes b;
    for (float x : samples) {
        // 0.5 becomes 16384; 1.0 becomes 32768, which the clamp lowers to 32767.
        long v = std::lround(static_cast<double>(x) * 32768.0);
        v = std::clamp(v, -32768L, 32767L);
        // Casting through int16_t keeps the two's-complement bits, so -1 is written as FF FF.
        appendLE(b, static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
    }
    return b;
}

std::vector<float> sineFrames(int channels, int frames, double rate, double frequency) {
    std::vector<float> out(static_cast<size_t>(channels) * static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Sample index f × channels + c interleaves the channels, and channel c plays at
            // frequency × (c + 1).
            out[static_cast<size_t>(f) * channels + c] =
                static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * (c + 1) * f / rate));
        }
    }
    return out;
}

void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that failed to open also leaves the stream failed, so it throws here too.
    if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<float> readAllFrames(kestrum::AudioReadStream &stream) {
    std::vector<float> all;
    // Holds 4096 frames of every channel. Only got × channels samples are copied, since the last
    // block can be short.
    std::vector<float> block(4096 * stream.getChannelCount());
    uint64_t got = 0;
    while ((got = stream.getInterleavedFrames(4096, block.data())) > 0) {
        all.insert(all.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(got * stream.getChannelCount()));
    }
    return all;
}

void concatenateFiles(const std::vector<std::string> &parts, const std::string &path) {
    Bytes bytes;
    for (const std::string &part : parts) {
        Bytes b = readFile(part);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    writeFile(path, bytes);
}

bool runFfmpeg(const std::vector<std::string> &args) {
    std::string command = "ffmpeg -nostdin -v error -y";
    for (const std::string &a : args) {
        // Each argument goes inside single quotes, and an embedded quote becomes '\''. For
        // example, it's becomes 'it'\''s'.
        std::string quoted = "'";
        for (char c : a) {
            if (c == '\'') {
                quoted += "'\\''";
            } else {
                quoted += c;
            }
        }
        command += " " + quoted + "'";
    }
    command += " </dev/null >/dev/null 2>&1";
    // Returns true only when the shell's status is 0.
    return std::system(command.c_str()) == 0;
}

}  // namespace testsupport
