// The device playback C interface over KsAioPlaybackSource.
#include "native/NativeAbort.h"
#include "native/device/KsAioPlaybackSource.h"
#include "native/ks_device.h"

#include <algorithm>
#include <iostream>
#include <string>

// Gives the handle type a definition as a KsAioPlaybackSource with the same constructors, so the
// handles these C functions take and return are these objects.
struct ksaio_playback final : kestrum::KsAioPlaybackSource {
    using KsAioPlaybackSource::KsAioPlaybackSource;
};

namespace {

// A null handle is reported on standard error, and the call then does nothing, returning null or 0
// where a value is due.
bool valid(const PlaybackHandle *h) {
    if (h) return true;
    std::cerr << "invalid playback handle" << std::endl;
    return false;
}

}  // namespace

extern "C" PlaybackHandle *ksaio_open_playback(const char *name, int nameLength, int sampleRate) {
    return kestrum::guardCall<PlaybackHandle *>("ksaio_open_playback", nullptr, [&] {
        // A null name gives an empty client name, and a negative length is treated as 0.
        const std::string clientName = name ? std::string(name, static_cast<size_t>(std::max(nameLength, 0))) : "";
        return new ksaio_playback(clientName, sampleRate);
    });
}

extern "C" const char *ksaio_get_io_error_text(PlaybackHandle *h) {
    // The text is owned by the handle and stays valid until the handle is closed.
    if (!valid(h) || h->getErrorText().empty()) return nullptr;
    return h->getErrorText().c_str();
}

extern "C" int ksaio_get_sample_rate(PlaybackHandle *h) { return valid(h) ? h->getSystemSampleRate() : 0; }

extern "C" void ksaio_start(PlaybackHandle *h, int tag) {
    kestrum::guardCall("ksaio_start", [&] {
        // Blocks the caller until playback has ended and the rings are drained.
        if (valid(h)) h->runFillThread(tag);
    });
}

extern "C" void ksaio_suspend_playback(PlaybackHandle *h) {
    kestrum::guardCall("ksaio_suspend_playback", [&] {
        if (valid(h)) h->suspendTarget();
    });
}

extern "C" void ksaio_resume_playback(PlaybackHandle *h) {
    kestrum::guardCall("ksaio_resume_playback", [&] {
        if (valid(h)) h->resumeTarget();
    });
}

extern "C" void ksaio_close_playback(PlaybackHandle *h) {
    // Deleting runs the destructor, which suspends and drops the device target before the rings
    // are freed; a null handle is a no-op.
    kestrum::guardCall("ksaio_close_playback", [&] { delete h; });
}
