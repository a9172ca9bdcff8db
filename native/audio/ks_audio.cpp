// The C interface of the audio streams: handles that own a stream, the last
// error text and a reusable conversion buffer.
#include "native/ks_audio.h"

#include "native/NativeAbort.h"
#include "native/audio/AudioReadStreamFactory.h"
#include "native/audio/AudioWriteStreamFactory.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

struct ks_audio_stream_handle {
    std::unique_ptr<kestrum::AudioReadStream> readStream;
    std::unique_ptr<kestrum::AudioWriteStream> writeStream;
    char *errorText = nullptr;
    float *buffer = nullptr;
    int32_t capacity = 0;

    ~ks_audio_stream_handle() {
        std::free(errorText);
        std::free(buffer);
    }
};

namespace {

using kestrum::AudioReadStream;
using kestrum::AudioWriteStream;

char *copyText(const std::string &text, const char *where) {
    char *copy = kestrum::allocateOrAbort<char>(text.size() + 1, where);
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Records "message (detail)", or whichever of the two is not empty, or
// "(unknown error)".
void recordError(ks_audio_stream_handle *h, const std::string &message, const std::string &detail = {}) {
    std::string text;
    if (!message.empty() && !detail.empty()) {
        text = message + " (" + detail + ")";
    } else if (!message.empty()) {
        text = message;
    } else if (!detail.empty()) {
        text = detail;
    } else {
        text = "(unknown error)";
    }
    std::free(h->errorText);
    h->errorText = copyText(text, "ks_audio: error text");
}

// Grows the handle's float buffer to hold samples floats; it never shrinks.
float *bufferFor(ks_audio_stream_handle *h, int32_t samples, const char *where) {
    if (!h->buffer || samples > h->capacity) {
        std::free(h->buffer);
        h->buffer = kestrum::allocateOrAbort<float>(static_cast<size_t>(samples), where);
        h->capacity = samples;
    }
    return h->buffer;
}

char **copyList(const std::vector<std::string> &items, const char *where) {
    char **list = kestrum::allocateOrAbort<char *>(items.size() + 1, where);
    for (size_t i = 0; i < items.size(); ++i) list[i] = copyText(items[i], where);
    list[items.size()] = nullptr;
    return list;
}

void freeList(char **list) {
    if (!list) return;
    for (char **p = list; *p; ++p) std::free(*p);
    std::free(list);
}

std::string pathFrom(const char *path, int64_t length) {
    if (!path || length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
}

const AudioReadStream *readStream(const ReadStreamHandle *h) { return h ? h->readStream.get() : nullptr; }

// Samples in n frames of c channels, or -1 when that does not fit the
// interface's 32-bit counts.
int64_t sampleCount(uint64_t channels, int64_t n) {
    if (channels != 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(INT32_MAX) / channels) return -1;
    return static_cast<int64_t>(channels * static_cast<uint64_t>(n));
}

template <typename F>
ks_audio_stream_handle *createHandle(F &&open) {
    auto *h = new ks_audio_stream_handle;
    try {
        open(h);
    } catch (const std::bad_alloc &) {
        kestrum::abortOutOfMemory("ks_audio: creating a stream");
    } catch (const std::exception &e) {
        recordError(h, e.what());
    } catch (...) {
        recordError(h, {});
    }
    return h;
}

}  // namespace

extern "C" {

char **ksar_get_supported_file_extensions(void) {
    return copyList(kestrum::AudioReadStreamFactory::getSupportedFileExtensions(), "ksar_get_supported_file_extensions");
}

void ksar_free_supported_file_extensions(char **extensions) { freeList(extensions); }

bool ksar_is_extension_supported_for(const char *path, int64_t pathLength) {
    return kestrum::AudioReadStreamFactory::isExtensionSupportedFor(pathFrom(path, pathLength));
}

ReadStreamHandle *ksar_create_read_stream(const char *path, int64_t pathLength) {
    return createHandle([&](ks_audio_stream_handle *h) {
        if (pathLength < 0) {
            recordError(h, "Negative path length passed to ksar_create_read_stream");
            return;
        }
        kestrum::ReadStreamOpening opening = kestrum::AudioReadStreamFactory::openReadStream(pathFrom(path, pathLength));
        if (!opening.stream) {
            recordError(h, opening.error);
            return;
        }
        h->readStream = std::move(opening.stream);
    });
}

ReadStreamHandle *ksar_create_read_stream_at_rate(const char *path, int64_t pathLength, uint64_t rate) {
    ReadStreamHandle *h = ksar_create_read_stream(path, pathLength);
    if (h->readStream) h->readStream->setRetrievalSampleRate(rate);
    return h;
}

const char *ksar_get_read_stream_error_text(const ReadStreamHandle *handle) {
    return handle ? handle->errorText : nullptr;
}

void ksar_delete_read_stream(ReadStreamHandle *handle) { delete handle; }

uint64_t ksar_get_channel_count(const ReadStreamHandle *handle) {
    const AudioReadStream *s = readStream(handle);
    return s ? s->getChannelCount() : 0;
}

uint64_t ksar_get_source_sample_rate(const ReadStreamHandle *handle) {
    const AudioReadStream *s = readStream(handle);
    return s ? s->getSampleRate() : 0;
}

uint64_t ksar_get_retrieval_sample_rate(const ReadStreamHandle *handle) {
    const AudioReadStream *s = readStream(handle);
    return s ? s->getRetrievalSampleRate() : 0;
}

uint64_t ksar_get_estimated_frame_count(const ReadStreamHandle *handle) {
    const AudioReadStream *s = readStream(handle);
    return s ? s->getEstimatedFrameCount() : 0;
}

bool ksar_is_seekable(const ReadStreamHandle *handle) {
    const AudioReadStream *s = readStream(handle);
    return s ? s->isSeekable() : false;
}

bool ksar_has_incremental_support(const ReadStreamHandle *handle) {
    const AudioReadStream *s = readStream(handle);
    return s ? s->hasIncrementalSupport() : false;
}

void ksar_set_incremental_timeouts(ReadStreamHandle *handle, int32_t retryWaitMs, int32_t overallWaitMs) {
    if (handle && handle->readStream) handle->readStream->setIncrementalTimeouts(retryWaitMs, overallWaitMs);
}

char *ksar_get_track_name(const ReadStreamHandle *handle) {
    const AudioReadStream *s = readStream(handle);
    return s ? copyText(s->getTrackName(), "ksar_get_track_name") : nullptr;
}

void ksar_free_track_name(char *name) { std::free(name); }

char *ksar_get_artist_name(const ReadStreamHandle *handle) {
    const AudioReadStream *s = readStream(handle);
    return s ? copyText(s->getArtistName(), "ksar_get_artist_name") : nullptr;
}

void ksar_free_artist_name(char *name) { std::free(name); }

uint64_t ksar_read_interleaved_frames(ReadStreamHandle *handle, int64_t n, double *out) {
    if (!handle) return 0;
    if (n < 0) {
        recordError(handle, "Negative frame count passed to ksar_read_interleaved_frames");
        return 0;
    }
    if (n == 0 || !handle->readStream) return 0;
    AudioReadStream &stream = *handle->readStream;
    const int64_t samples = sampleCount(stream.getChannelCount(), n);
    if (samples < 0) {
        recordError(handle, "Frame count " + std::to_string(n) + " for " +
                                kestrum::channelCountText(stream.getChannelCount()) +
                                " is too large for ksar_read_interleaved_frames");
        return 0;
    }
    float *buffer = bufferFor(handle, static_cast<int32_t>(samples), "ksar_read_interleaved_frames");
    uint64_t got = 0;
    try {
        got = stream.getInterleavedFrames(static_cast<uint64_t>(n), buffer);
    } catch (const std::bad_alloc &) {
        kestrum::abortOutOfMemory("ksar_read_interleaved_frames");
    } catch (const std::exception &e) {
        recordError(handle, e.what(), stream.getError());
        return 0;
    } catch (...) {
        recordError(handle, {}, stream.getError());
        return 0;
    }
    const size_t values = static_cast<size_t>(got * stream.getChannelCount());
    for (size_t i = 0; i < values; ++i) out[i] = static_cast<double>(buffer[i]);
    return got;
}

bool ksar_seek(ReadStreamHandle *handle, uint64_t frame) {
    if (!handle || !handle->readStream) return false;
    try {
        return handle->readStream->seek(frame);
    } catch (const std::exception &e) {
        recordError(handle, e.what(), handle->readStream->getError());
    } catch (...) {
        recordError(handle, {}, handle->readStream->getError());
    }
    return false;
}

char **ksaw_get_supported_file_extensions(void) {
    return copyList(kestrum::AudioWriteStreamFactory::getSupportedFileExtensions(), "ksaw_get_supported_file_extensions");
}

void ksaw_free_supported_file_extensions(char **extensions) { freeList(extensions); }

bool ksaw_is_extension_supported_for(const char *path, int64_t pathLength) {
    return kestrum::AudioWriteStreamFactory::isExtensionSupportedFor(pathFrom(path, pathLength));
}

char *ksaw_get_default_uncompressed_extension(void) {
    return copyText(kestrum::AudioWriteStreamFactory::getDefaultUncompressedFileExtension(),
                    "ksaw_get_default_uncompressed_extension");
}

char *ksaw_get_default_lossy_extension(void) {
    return copyText(kestrum::AudioWriteStreamFactory::getDefaultLossyFileExtension(), "ksaw_get_default_lossy_extension");
}

void ksaw_free_extension(char *extension) { std::free(extension); }

WriteStreamHandle *ksaw_create_write_stream(const char *path, int64_t pathLength, uint64_t channelCount,
                                            uint64_t sampleRate) {
    return createHandle([&](ks_audio_stream_handle *h) {
        if (pathLength < 0) {
            recordError(h, "Negative path length passed to ksaw_create_write_stream");
            return;
        }
        h->writeStream =
            kestrum::AudioWriteStreamFactory::createWriteStream(pathFrom(path, pathLength), channelCount, sampleRate);
    });
}

const char *ksaw_get_write_stream_error_text(const WriteStreamHandle *handle) {
    return handle ? handle->errorText : nullptr;
}

void ksaw_write_interleaved_frames(WriteStreamHandle *handle, int64_t n, const double *frames) {
    if (!handle) return;
    if (n < 0) {
        recordError(handle, "Negative frame count passed to ksaw_write_interleaved_frames");
        return;
    }
    if (n == 0 || !handle->writeStream) return;
    AudioWriteStream &stream = *handle->writeStream;
    const int64_t samples = sampleCount(stream.getChannelCount(), n);
    if (samples < 0) {
        recordError(handle, "Frame count " + std::to_string(n) + " for " +
                                kestrum::channelCountText(stream.getChannelCount()) +
                                " is too large for ksaw_write_interleaved_frames");
        return;
    }
    float *buffer = bufferFor(handle, static_cast<int32_t>(samples), "ksaw_write_interleaved_frames");
    for (int64_t i = 0; i < samples; ++i) buffer[i] = static_cast<float>(frames[i]);
    try {
        stream.putInterleavedFrames(static_cast<uint64_t>(n), buffer);
    } catch (const std::bad_alloc &) {
        kestrum::abortOutOfMemory("ksaw_write_interleaved_frames");
    } catch (const std::exception &e) {
        recordError(handle, e.what(), stream.getError());
    } catch (...) {
        recordError(handle, {}, stream.getError());
    }
}

void ksaw_flush(WriteStreamHandle *handle) {
    if (!handle || !handle->writeStream) return;
    try {
        handle->writeStream->flush();
    } catch (const std::bad_alloc &) {
        kestrum::abortOutOfMemory("ksaw_flush");
    } catch (const std::exception &e) {
        recordError(handle, e.what(), handle->writeStream->getError());
    } catch (...) {
        recordError(handle, {}, handle->writeStream->getError());
    }
}

void ksaw_delete_write_stream(WriteStreamHandle *handle) { delete handle; }

}  // extern "C"
