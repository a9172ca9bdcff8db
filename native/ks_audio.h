// Audio files through the C interface: read streams (ksar_) and write
// streams (ksaw_). Every failure is recorded as an error text on the handle;
// no function throws.
//
// Paths are a pointer to bytes and a byte count (not NUL-terminated). Texts
// returned as char * are heap copies that the caller releases with the
// matching free function; the error texts stay owned by the handle and live
// until the next failure is recorded or the handle is deleted.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One handle type serves read and write streams, so that either error-text
// accessor reads the text of either kind of handle.
typedef struct ks_audio_stream_handle ReadStreamHandle;
typedef struct ks_audio_stream_handle WriteStreamHandle;

// ---- Read streams ----

// The readable extensions (lower case, no dot) in byte order, ending with a
// null entry.
char **ksar_get_supported_file_extensions(void);
void ksar_free_supported_file_extensions(char **extensions);
// Whether the text after the last "." of the path is a readable extension.
bool ksar_is_extension_supported_for(const char *path, int64_t pathLength);

// Opens the file; never returns null. A non-null error text afterwards means
// that opening failed and says why; the handle must still be deleted.
ReadStreamHandle *ksar_create_read_stream(const char *path, int64_t pathLength);
// As ksar_create_read_stream, then delivers the frames resampled to rate
// (0: the file's own rate; above 1536000 clamped with a warning).
ReadStreamHandle *ksar_create_read_stream_at_rate(const char *path, int64_t pathLength, uint64_t rate);
// The handle's last recorded failure, or null.
const char *ksar_get_read_stream_error_text(const ReadStreamHandle *handle);
void ksar_delete_read_stream(ReadStreamHandle *handle);

// Without an open stream these give 0, false or null.
uint64_t ksar_get_channel_count(const ReadStreamHandle *handle);
uint64_t ksar_get_source_sample_rate(const ReadStreamHandle *handle);
uint64_t ksar_get_retrieval_sample_rate(const ReadStreamHandle *handle);
uint64_t ksar_get_estimated_frame_count(const ReadStreamHandle *handle);
bool ksar_is_seekable(const ReadStreamHandle *handle);
bool ksar_has_incremental_support(const ReadStreamHandle *handle);
// Waits (milliseconds) used while following a WAV file that is still being
// written: the pause before each retry and the total allowed.
void ksar_set_incremental_timeouts(ReadStreamHandle *handle, int32_t retryWaitMs, int32_t overallWaitMs);
char *ksar_get_track_name(const ReadStreamHandle *handle);
void ksar_free_track_name(char *name);
char *ksar_get_artist_name(const ReadStreamHandle *handle);
void ksar_free_artist_name(char *name);

// Reads up to n frames into out (n × channels values, interleaved) and
// returns the number read. Fewer than n means the end of the stream, or a
// failure when the error text is (newly) set. channels × n must not exceed
// 2147483647; a larger request is refused with an error text.
uint64_t ksar_read_interleaved_frames(ReadStreamHandle *handle, int64_t n, double *out);
// Whether the stream moved to the frame.
bool ksar_seek(ReadStreamHandle *handle, uint64_t frame);

// ---- Write streams ----

char **ksaw_get_supported_file_extensions(void);
void ksaw_free_supported_file_extensions(char **extensions);
bool ksaw_is_extension_supported_for(const char *path, int64_t pathLength);
char *ksaw_get_default_uncompressed_extension(void);
char *ksaw_get_default_lossy_extension(void);
void ksaw_free_extension(char *extension);

// Creates the file; never returns null. A non-null error text afterwards
// means that creating failed; the handle must still be deleted.
WriteStreamHandle *ksaw_create_write_stream(const char *path, int64_t pathLength, uint64_t channelCount,
                                            uint64_t sampleRate);
const char *ksaw_get_write_stream_error_text(const WriteStreamHandle *handle);
// Writes n frames of channels interleaved values each; a failure sets the
// error text. channels × n must not exceed 2147483647.
void ksaw_write_interleaved_frames(WriteStreamHandle *handle, int64_t n, const double *frames);
// Hands the frames written so far to the file; a failure sets the error text.
void ksaw_flush(WriteStreamHandle *handle);
// Finishes and closes the file.
void ksaw_delete_write_stream(WriteStreamHandle *handle);

#ifdef __cplusplus
}
#endif
