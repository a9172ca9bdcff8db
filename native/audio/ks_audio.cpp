// The C interface of the audio streams: a handle owns one AudioReader or
// AudioWriter, which keeps the stream, its last error text and its buffer.
#include "native/ks_audio.h"

#include "native/NativeAbort.h"
#include "native/audio/AudioFiles.h"
#include "native/audio/AudioReadStreamFactory.h"
#include "native/audio/AudioWriteStreamFactory.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

// Read and write handles are this one type, and the variant's alternative decides which calls act
// on it. A read handle given to a ksaw_ call, or a write handle to a ksar_ call, falls into the
// fallback branches below.
struct ks_audio_stream_handle {
    std::variant<kestrum::AudioReader, kestrum::AudioWriter> stream;
};

namespace {

using kestrum::AudioReader;
using kestrum::AudioWriter;

// Returns a NUL-terminated copy from allocateOrAbort, with where passed on to it. The caller
// releases it through the matching free function, which calls std::free.
char *copyText(const std::string &text, const char *where) {
    char *copy = kestrum::allocateOrAbort<char>(text.size() + 1, where);
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// An absent name gives null, while an empty name gives a copy of "".
char *copyName(const std::optional<std::string> &name, const char *where) {
    return name ? copyText(*name, where) : nullptr;
}

// The list has one slot more than items, and that last slot is a null terminator. An empty vector
// gives a list holding only the terminator, and freeList relies on it to find the end.
char **copyList(const std::vector<std::string> &items, const char *where) {
    char **list = kestrum::allocateOrAbort<char *>(items.size() + 1, where);
    for (size_t i = 0; i < items.size(); ++i) list[i] = copyText(items[i], where);
    list[items.size()] = nullptr;
    return list;
}

// Null is accepted. The walk stops at the first null entry, so only lists built by copyList free
// completely.
void freeList(char **list) {
    if (!list) return;
    for (char **p = list; *p; ++p) std::free(*p);
    std::free(list);
}

// A null pointer or a length of zero or less gives an empty path. The length counts bytes and need
// not reach a NUL, so ("song.wav", 4) gives "song".
std::string pathFrom(const char *path, int64_t length) {
    if (!path || length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
}

// The reader of a handle, or null (no handle, or a write stream's).
const AudioReader *reader(const ReadStreamHandle *h) { return h ? std::get_if<AudioReader>(&h->stream) : nullptr; }
// The mutable overload follows the same rule. writer below gives null for a read handle.
AudioReader *reader(ReadStreamHandle *h) { return h ? std::get_if<AudioReader>(&h->stream) : nullptr; }
AudioWriter *writer(WriteStreamHandle *h) { return h ? std::get_if<AudioWriter>(&h->stream) : nullptr; }

// The failure record of either kind of stream.
kestrum::AudioStreamState &state(ks_audio_stream_handle *h) {
    // Both AudioReader and AudioWriter bind to AudioStreamState&, so this reaches the shared
    // failure record whichever alternative is held. h must not be null.
    return std::visit([](auto &s) -> kestrum::AudioStreamState & { return s; }, h->stream);
}

// A null handle gives null, and any other handle gives whatever the held stream's errorText
// returns.
const char *errorText(const ks_audio_stream_handle *h) {
    if (!h) return nullptr;
    return std::visit([](const auto &s) { return s.errorText(); }, h->stream);
}

}  // namespace

extern "C" {

// The caller frees the result with ksar_free_supported_file_extensions.
char **ksar_get_supported_file_extensions(void) {
    return copyList(kestrum::AudioReadStreamFactory::getSupportedFileExtensions(), "ksar_get_supported_file_extensions");
}

void ksar_free_supported_file_extensions(char **extensions) { freeList(extensions); }

bool ksar_is_extension_supported_for(const char *path, int64_t pathLength) {
    return kestrum::AudioReadStreamFactory::isExtensionSupportedFor(pathFrom(path, pathLength));
}

// A negative length still yields a handle rather than null. It holds a refused reader whose error
// text says why, so the caller can query it and delete it as usual.
ReadStreamHandle *ksar_create_read_stream(const char *path, int64_t pathLength) {
    if (pathLength < 0)
        return new ks_audio_stream_handle{AudioReader::refused("Negative path length passed to ksar_create_read_stream")};
    return new ks_audio_stream_handle{AudioReader(pathFrom(path, pathLength))};
}

ReadStreamHandle *ksar_create_read_stream_at_rate(const char *path, int64_t pathLength, uint64_t rate) {
    // Negative lengths go through ksar_create_read_stream, so both entry points refuse with the
    // same message and rate is used only for a valid length.
    if (pathLength < 0) return ksar_create_read_stream(path, pathLength);
    return new ks_audio_stream_handle{AudioReader(pathFrom(path, pathLength), rate)};
}

const char *ksar_get_read_stream_error_text(const ReadStreamHandle *handle) { return errorText(handle); }

// Deleting null does nothing. Because both handle kinds are one type, this and
// ksaw_delete_write_stream accept either kind.
void ksar_delete_read_stream(ReadStreamHandle *handle) { delete handle; }

// This getter and the ones after it give 0 or false for a null handle or a write handle instead of
// failing.
uint64_t ksar_get_channel_count(const ReadStreamHandle *handle) {
    const AudioReader *r = reader(handle);
    return r ? r->channelCount() : 0;
}

uint64_t ksar_get_source_sample_rate(const ReadStreamHandle *handle) {
    const AudioReader *r = reader(handle);
    return r ? r->sourceSampleRate() : 0;
}

uint64_t ksar_get_retrieval_sample_rate(const ReadStreamHandle *handle) {
    const AudioReader *r = reader(handle);
    return r ? r->retrievalSampleRate() : 0;
}

uint64_t ksar_get_estimated_frame_count(const ReadStreamHandle *handle) {
    const AudioReader *r = reader(handle);
    return r ? r->estimatedFrameCount() : 0;
}

bool ksar_is_seekable(const ReadStreamHandle *handle) {
    const AudioReader *r = reader(handle);
    return r && r->isSeekable();
}

bool ksar_has_incremental_support(const ReadStreamHandle *handle) {
    const AudioReader *r = reader(handle);
    return r && r->hasIncrementalSupport();
}

void ksar_set_incremental_timeouts(ReadStreamHandle *handle, int32_t retryWaitMs, int32_t overallWaitMs) {
    if (AudioReader *r = reader(handle)) r->setIncrementalTimeouts(retryWaitMs, overallWaitMs);
}

// Null means no handle, a write handle or no track name. Any other result is freed with
// ksar_free_track_name.
char *ksar_get_track_name(const ReadStreamHandle *handle) {
    const AudioReader *r = reader(handle);
    return r ? copyName(r->trackName(), "ksar_get_track_name") : nullptr;
}

void ksar_free_track_name(char *name) { std::free(name); }

char *ksar_get_artist_name(const ReadStreamHandle *handle) {
    const AudioReader *r = reader(handle);
    return r ? copyName(r->artistName(), "ksar_get_artist_name") : nullptr;
}

void ksar_free_artist_name(char *name) { std::free(name); }

uint64_t ksar_read_interleaved_frames(ReadStreamHandle *handle, int64_t n, double *out) {
    if (!handle) return 0;
    // The reader receives the signed count itself, so its own checks decide what a negative n
    // does.
    if (AudioReader *r = reader(handle)) return r->read(n, out);
    // A write handle reads nothing, but a negative count is still refused.
    if (n < 0) state(handle).refuseNegativeCount("ksar_read_interleaved_frames");
    return 0;
}

bool ksar_seek(ReadStreamHandle *handle, uint64_t frame) {
    AudioReader *r = reader(handle);
    return r && r->seek(frame);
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

// As with read streams, a negative length gives a handle holding a refused writer, not null.
WriteStreamHandle *ksaw_create_write_stream(const char *path, int64_t pathLength, uint64_t channelCount,
                                            uint64_t sampleRate) {
    if (pathLength < 0)
        return new ks_audio_stream_handle{AudioWriter::refused("Negative path length passed to ksaw_create_write_stream")};
    return new ks_audio_stream_handle{AudioWriter(pathFrom(path, pathLength), channelCount, sampleRate)};
}

const char *ksaw_get_write_stream_error_text(const WriteStreamHandle *handle) { return errorText(handle); }

void ksaw_write_interleaved_frames(WriteStreamHandle *handle, int64_t n, const double *frames) {
    // A null handle is ignored, and a negative count on a read handle goes to its failure record.
    if (!handle) return;
    if (AudioWriter *w = writer(handle))
        w->write(n, frames);
    else if (n < 0)  // a read handle writes nothing, but a negative count is still refused
        state(handle).refuseNegativeCount("ksaw_write_interleaved_frames");
}

// Flushing a null handle or a read handle does nothing.
void ksaw_flush(WriteStreamHandle *handle) {
    if (AudioWriter *w = writer(handle)) w->flush();
}

void ksaw_delete_write_stream(WriteStreamHandle *handle) { delete handle; }

}  // extern "C"
