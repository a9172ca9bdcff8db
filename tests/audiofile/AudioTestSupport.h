// Fixtures of the audio file tests: generated audio files in a fresh folder,
// the log lines a test produced, and the frames of a read as plain vectors.
#pragma once

#include "audiofile/AudioSource.h"
#include "foundation/Matrix.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/OpenDescriptors.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace audiofile_test {

using Rows = std::vector<std::vector<double>>;

// The value of frame i of channel c in the generated files: a ramp that
// 16-bit and 24-bit PCM hold exactly.
inline double sampleAt(int64_t i, int c = 0) { return static_cast<double>((i * (c + 1)) % 256 - 128) / 256.0; }

inline Rows ramp(int channels, int64_t frames, int64_t from = 0) {
    Rows rows(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i) rows[static_cast<size_t>(c)].push_back(sampleAt(from + i, c));
    return rows;
}

// A 16-bit PCM WAV of the ramp.
inline void writeRampWav(const std::string &path, int channels, int64_t frames, uint32_t rate) {
    Rows rows = ramp(channels, frames);
    std::vector<float> interleaved;
    interleaved.reserve(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) interleaved.push_back(static_cast<float>(rows[c][i]));
    testsupport::writeFile(path, testsupport::wavFile(1, static_cast<uint16_t>(channels), rate, 16,
                                                      testsupport::pcm16(interleaved)));
}

// The ramp as a Sun AU file (16-bit big-endian PCM): a format that the
// platform decoder reads and that cannot seek, so it is decoded to a cache.
inline void writeRampAu(const std::string &path, int channels, int64_t frames, uint32_t rate) {
    const Rows rows = ramp(channels, frames);
    testsupport::Bytes bytes;
    auto be32 = [&](uint32_t v) {
        for (int k = 3; k >= 0; --k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    bytes.insert(bytes.end(), {'.', 's', 'n', 'd'});
    be32(24);
    be32(static_cast<uint32_t>(frames * channels * 2));
    be32(3);  // 16-bit linear PCM
    be32(rate);
    be32(static_cast<uint32_t>(channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<int16_t>(std::lround(rows[c][i] * 32768.0));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
        }
    testsupport::writeFile(path, bytes);
}

// Frames read back from a 24-bit cache hold the values to within its step.
inline void expectNearRows(const std::vector<double> &got, const std::vector<double> &want, const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1.0 / (1 << 22)) << what << " at " << i;
}

// The ramp in another format, encoded by the ffmpeg tool from a WAV
// (extra arguments choose the codec).
inline void writeRampAs(const std::string &path, int channels, int64_t frames, uint32_t rate,
                        const std::vector<std::string> &codec) {
    const std::string wav = path + ".source.wav";
    writeRampWav(wav, channels, frames, rate);
    std::vector<std::string> args{"-i", wav};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path);
    ASSERT_TRUE(testsupport::runFfmpeg(args)) << path;
    std::filesystem::remove(wav);
}

// The rows of a row-major block.
inline Rows rowsOf(const foundation::RealMatrix &m) {
    Rows out;
    for (const auto &v : foundation::RealMatrix::disassembleVectors(m, foundation::StorageOrder::RowMajor))
        out.emplace_back(v->begin(), v->end());
    return out;
}

// The files in a folder.
inline std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().string());
    return out;
}

// Log lines written to standard error while the capture lives.
using LogCapture = testsupport::StderrLogCapture;

inline bool contains(const std::vector<std::string> &lines, const std::string &line) {
    for (const auto &l : lines)
        if (l == line) return true;
    return false;
}

// A fresh folder per test; the close actions a test registered run at its
// end.
class AudioFileTest : public ::testing::Test {
protected:
    void TearDown() override { closes->callAll(); }
    std::string path(const std::string &name) const { return folder.file(name); }

    testsupport::AudioTempDir folder;
    const std::string dir = folder.path();
    // The test's own bound on open descriptors and file-close callbacks, and
    // the folder with them.
    const std::shared_ptr<storage::OpenDescriptors> list = std::make_shared<storage::OpenDescriptors>();
    const std::shared_ptr<storage::FileCloseCallbacks> closes = std::make_shared<storage::FileCloseCallbacks>();
    const storage::TempFolder tempFolder = storage::TempFolder(dir, list).withCloses(closes);
};

}  // namespace audiofile_test
