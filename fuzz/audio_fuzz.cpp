// Fuzz target: the bytes after the first as an audio file, opened through the
// read factory of the C interface (WAV, Ogg Opus and the FFmpeg decoder, by
// the extension the first byte chooses) and read to the end, at the file's
// own rate or, when the first byte asks, resampled to 24 kHz as the
// analysis source is. A failure must come back as the handle's error text;
// a crash, a sanitizer report or a read that runs for ever is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "native/ks_audio.h"

namespace {

// The first byte's low bits choose the extension; bit 7 the 24 kHz open.
const char *const extensions[] = {"wav", "opus", "ogg", "mp3", "m4a", "aiff", "caf", "au"};
constexpr size_t extensionCount = sizeof extensions / sizeof extensions[0];

// Enough for any input of the corpus's size at any honest rate; a header
// that claims more than it holds must not turn one input into hours.
constexpr uint64_t frameLimit = uint64_t(1) << 20;
// Values a read asks for, whatever the channel count (a header may claim
// 65,535 channels), as the audio file access reads in bounded pieces.
constexpr uint64_t valuesPerRead = uint64_t(1) << 16;

std::string folder;

void readAll(ReadStreamHandle *h) {
    const uint64_t channels = ksar_get_channel_count(h);
    if (channels == 0) return;
    const uint64_t block = std::max<uint64_t>(1, valuesPerRead / channels);
    std::vector<double> out(size_t(block * channels));
    uint64_t total = 0;
    while (total < frameLimit) {
        const uint64_t got = ksar_read_interleaved_frames(h, int64_t(block), out.data());
        if (got > block) std::abort();
        total += got;
        if (got < block) break;
    }
    // A seek back to the start of a seekable stream reads again.
    if (ksar_is_seekable(h) && ksar_seek(h, 0)) ksar_read_interleaved_frames(h, int64_t(block), out.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/ks-audio-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    folder = pattern;
    std::atexit([] { ::rmdir(folder.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const std::string path = folder + "/input." + extensions[(data[0] & 0x7f) % extensionCount];
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);
    const bool resampled = data[0] & 0x80;
    ReadStreamHandle *h = resampled ? ksar_create_read_stream_at_rate(path.data(), int64_t(path.size()), 24000)
                                    : ksar_create_read_stream(path.data(), int64_t(path.size()));
    if (!ksar_get_read_stream_error_text(h)) {
        char *name = ksar_get_track_name(h);
        ksar_free_track_name(name);
        name = ksar_get_artist_name(h);
        ksar_free_artist_name(name);
        ksar_get_estimated_frame_count(h);
        readAll(h);
    }
    ksar_delete_read_stream(h);
    ::unlink(path.c_str());
    return 0;
}
