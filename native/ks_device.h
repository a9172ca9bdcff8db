// Playing audio on a sound device (ksaio_). The program supplies the audio
// through ksaio_sample_callback, which the device code calls from the thread
// running ksaio_start. No function throws. The request loop does not use
// this: play requests are answered with audio payloads.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ksaio_playback PlaybackHandle;

// Opens the default output device for two channels at sampleRate (0: the
// device's own). Never returns null; when no device could be opened,
// ksaio_get_io_error_text says why. A negative nameLength counts as 0.
PlaybackHandle *ksaio_open_playback(const char *name, int nameLength, int sampleRate);
// Why the device could not be opened, or null. Owned by the handle.
const char *ksaio_get_io_error_text(PlaybackHandle *handle);
// The device's rate, 0 when no device was opened.
int ksaio_get_sample_rate(PlaybackHandle *handle);
// Pulls audio from ksaio_sample_callback until it sets its done flag and the
// device has played everything; returns at once without a device.
void ksaio_start(PlaybackHandle *handle, int tag);
void ksaio_suspend_playback(PlaybackHandle *handle);
void ksaio_resume_playback(PlaybackHandle *handle);
// Not while ksaio_start runs on the handle.
void ksaio_close_playback(PlaybackHandle *handle);

// Defined by the program that links the device code. Returns frames x
// channels interleaved values (valid until the next call), or null when it has
// nothing this time; setting *done to non-zero ends playback (the result of
// that call is ignored). tag is the one given to ksaio_start.
const double *ksaio_sample_callback(int tag, int channels, int frames, unsigned char *done);

#ifdef __cplusplus
}
#endif
