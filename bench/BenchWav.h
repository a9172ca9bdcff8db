// The WAV file the audio benchmarks read: a tone per channel (220 Hz times
// the channel number, amplitude 0.4) with a little noise, so that an
// encoder has work to do; 16- or 24-bit PCM.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchwav {

// Writes the low `bytes` bytes of v, least significant first, as WAV fields need: v = 16 with
// bytes = 4 gives 10 00 00 00.
inline void putLE(std::ofstream &f, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void writeWav(const std::string &path, int64_t frames, int rate, int channels, int bits) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const int bytes = bits / 8;
    const uint64_t dataSize = static_cast<uint64_t>(frames) * channels * bytes;
    f.write("RIFF", 4);
    // The RIFF size counts everything after its own field: the 36 header bytes that follow, plus
    // the samples.
    putLE(f, 36 + dataSize, 4);
    f.write("WAVEfmt ", 8);
    putLE(f, 16, 4);
    putLE(f, 1, 2);
    putLE(f, channels, 2);
    putLE(f, rate, 4);
    // Bytes per second, then bytes per frame: 44100 Hz stereo 16-bit gives 176400 and 4.
    putLE(f, static_cast<uint64_t>(rate) * channels * bytes, 4);
    putLE(f, channels * bytes, 2);
    putLE(f, bits, 2);
    f.write("data", 4);
    putLE(f, dataSize, 4);
    std::vector<char> block;
    uint32_t noise = 1;
    const int64_t blockFrames = 65536;
    for (int64_t start = 0; start < frames; start += blockFrames) {
        int64_t n = std::min(blockFrames, frames - start);
        block.assign(static_cast<size_t>(n * channels * bytes), 0);
        for (int64_t i = 0; i < n; ++i) {
            double t = static_cast<double>(start + i) / rate;
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                // The generator's top 24 bits, scaled to [0, 1) and centred, give noise within
                // ±0.025, so |x| stays under 0.425.
                double x = 0.4 * std::sin(2 * M_PI * (220.0 * (c + 1)) * t) + 0.05 * ((noise >> 8) / 16777216.0 - 0.5);
                // Scaled to the format's largest positive value, 32767 for 16 bits; the low bytes
                // of the two's-complement result are stored, so 24-bit samples keep their sign in
                // bit 23.
                auto v = static_cast<int32_t>(std::lround(x * ((1 << (bits - 1)) - 1)));
                for (int b = 0; b < bytes; ++b)
                    block[static_cast<size_t>((i * channels + c) * bytes + b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
            }
        }
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace benchwav
