// Audio files as the program uses them: a reader and a writer that each own
// one stream, the last failure on it (kind and text) and a reusable float
// buffer, and convert between the caller's doubles and the streams' floats.
// Neither throws: a failure is recorded and read back through errorText()
// and failureKind(), and stays until the next one replaces it. Exhausted
// memory ends the process. The C interface (ks_audio.h) is these two classes
// behind a handle.
//
//   AudioReader r("/music/take1.wav");
//   if (const char *e = r.errorText()) ...;   // "File "..." not found", ...
//   std::vector<double> v(4096 * r.channelCount());
//   uint64_t got = r.read(4096, v.data());
#pragma once

#include "foundation/Result.h"
#include "native/NativeExceptions.h"
#include "native/audio/AudioReadStream.h"
#include "native/audio/AudioWriteStream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kestrum {

// The last failure of a stream, and the float buffer of its conversions.
class AudioStreamState {
public:
    // The text of the last failure, or null; valid until the next failure.
    const char *errorText() const { return m_failure ? m_failure->text.c_str() : nullptr; }
    std::optional<FailureKind> failureKind() const;
    // The last failure as it came: its kind, text and the system's code it
    // carries (Failure::errnum); none before the first.
    const std::optional<foundation::Failed> &failure() const { return m_failure; }

    // Records the refusal of a negative frame count by the named operation:
    // "Negative frame count passed to <function>" (InvalidArgument).
    void refuseNegativeCount(const char *function);

protected:
    // Records "message (detail)", or whichever of the two is not empty, or
    // "(unknown error)"; recorded while a failure is handled, with its code.
    void record(FailureKind kind, const std::string &message, const std::string &detail = {});
    // Records a failure held as a value, as it came.
    void record(foundation::Failed failure);

    // Runs f; what it throws is recorded with its kind (a failure's own, a
    // native exception's included; Other for any other), its text and
    // detail(), and fallback returned.
    template <typename R, typename D, typename F>
    R attempt(const char *where, R fallback, D &&detail, F &&f);

    // The buffer, grown to hold samples floats; it never shrinks.
    float *buffer(int32_t samples, const char *where);

private:
    struct Free {
        void operator()(float *p) const { std::free(p); }
    };
    std::optional<foundation::Failed> m_failure;
    std::unique_ptr<float, Free> m_buffer;
    int32_t m_capacity = 0;
};

class AudioReader : public AudioStreamState {
public:
    // Opens the file. Why it did not open is the failure: of kind
    // FileNotFound, FileReadFailed (not a regular file), UnknownFileType (no
    // reader for the extension), or what the reader threw (InvalidFileFormat
    // for a file it cannot decode, ...).
    explicit AudioReader(const std::string &path);
    // The same, then delivers the frames resampled to rate (0: the file's own
    // rate; above 1536000 clamped with a warning).
    AudioReader(const std::string &path, uint64_t rate);
    // No stream, and the failure of kind InvalidArgument with this text.
    static AudioReader refused(const std::string &message);

    bool isOpen() const { return m_stream != nullptr; }
    // Without an open stream these give 0, false or none.
    uint64_t channelCount() const;
    uint64_t sourceSampleRate() const;
    uint64_t retrievalSampleRate() const;
    uint64_t estimatedFrameCount() const;
    bool isSeekable() const;
    bool hasIncrementalSupport() const;
    // Waits (milliseconds) used while following a WAV file that is still
    // being written: the pause before each retry and the total allowed.
    void setIncrementalTimeouts(int32_t retryWaitMs, int32_t overallWaitMs);
    std::optional<std::string> trackName() const;
    std::optional<std::string> artistName() const;

    // Reads up to n frames into out (n × channels values, interleaved) and
    // returns the number read. Fewer than n means the end of the stream, or a
    // failure when one is (newly) recorded. channels × n must not exceed
    // 2147483647; a larger or negative request is refused (InvalidArgument).
    uint64_t read(int64_t n, double *out);
    // Whether the stream moved to the frame.
    bool seek(uint64_t frame);

private:
    AudioReader() = default;

    std::unique_ptr<AudioReadStream> m_stream;
};

class AudioWriter : public AudioStreamState {
public:
    // Creates the file. Why it was not created is the failure (UnknownFileType
    // for an extension no writer serves, or what the writer threw).
    AudioWriter(const std::string &path, uint64_t channelCount, uint64_t sampleRate);
    static AudioWriter refused(const std::string &message);

    bool isOpen() const { return m_stream != nullptr; }
    // Writes n frames of channels interleaved values each; a failure is
    // recorded. channels × n must not exceed 2147483647.
    void write(int64_t n, const double *frames);
    // Hands the frames written so far to the file; a failure is recorded.
    void flush();

private:
    AudioWriter() = default;

    std::unique_ptr<AudioWriteStream> m_stream;
};

}  // namespace kestrum
