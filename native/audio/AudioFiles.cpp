/*
 * Wraps the audio read and write streams so that callers see failures as recorded state instead of
 * exceptions. AudioStreamState keeps the last failure and one reusable float buffer; attempt runs
 * a stream call, records any exception it throws with the stream's error text as detail, and
 * returns a fallback, except that an allocation failure aborts the process. Readers and writers
 * check that a frame count fits 32-bit sample counts, then convert between the caller's doubles
 * and the stream's floats through that buffer. The getters answer zero, false or no value when no
 * stream was opened.
 */
#include "native/audio/AudioFiles.h"

#include "native/NativeAbort.h"
#include "native/audio/AudioReadStreamFactory.h"
#include "native/audio/AudioWriteStreamFactory.h"

#include <climits>
#include <exception>
#include <new>

namespace kestrum {

namespace {

// Samples in n frames of c channels, or -1 when that does not fit the
// interface's 32-bit counts.
int64_t sampleCount(uint64_t channels, int64_t n) {
    // Callers have already refused negative n, so the unsigned cast is exact. With 2 channels, the
    // limit is INT32_MAX / 2 = 1073741823 frames, so n = 1073741824 gives -1; zero channels give 0
    // samples for any n.
    if (channels != 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(INT32_MAX) / channels) return -1;
    return static_cast<int64_t>(channels * static_cast<uint64_t>(n));
}

std::string tooLarge(int64_t n, uint64_t channels, const char *function) {
    return "Frame count " + std::to_string(n) + " for " + channelCountText(channels) + " is too large for " +
           function;
}

std::string noDetail() { return {}; }

}  // namespace

std::optional<FailureKind> AudioStreamState::failureKind() const {
    if (!m_failure) return std::nullopt;
    return m_failure->kind;
}

void AudioStreamState::record(foundation::Failed failure) { m_failure = std::move(failure); }

// Joins the two texts as "message (detail)", keeps whichever one is non-empty, or falls back to a
// fixed placeholder when both are empty.
void AudioStreamState::record(FailureKind kind, const std::string &message, const std::string &detail) {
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
    record(foundation::Failed{kind, std::move(text)});
}

void AudioStreamState::refuseNegativeCount(const char *function) {
    record(FailureKind::InvalidArgument, std::string("Negative frame count passed to ") + function);
}

// detail is called only after a failure, so the stream's error text describes the call that just
// failed. A foundation::Failure keeps its own kind; any other exception is recorded as Other.
template <typename R, typename D, typename F>
R AudioStreamState::attempt(const char *where, R fallback, D &&detail, F &&f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        abortOutOfMemory(where);
    } catch (const foundation::Failure &e) {
        record(e.kind(), e.what(), detail());
    } catch (const std::exception &e) {
        record(FailureKind::Other, e.what(), detail());
    } catch (...) {
        record(FailureKind::Other, {}, detail());
    }
    return fallback;
}

float *AudioStreamState::buffer(int32_t samples, const char *where) {
    // The buffer only grows and is reused while samples fit the capacity. It is released before
    // the new allocation so that the old and new blocks are never held together; its contents are
    // not kept across growth.
    if (!m_buffer || samples > m_capacity) {
        m_buffer.reset();
        m_buffer.reset(allocateOrAbort<float>(static_cast<size_t>(samples), where));
        m_capacity = samples;
    }
    return m_buffer.get();
}

AudioReader::AudioReader(const std::string &path) {
    // Exceptions from opening are recorded by attempt, and a failed Result is recorded as it is;
    // in both cases m_stream stays null.
    attempt("ks_audio: creating a stream", 0, noDetail, [&] {
        foundation::Result<std::unique_ptr<AudioReadStream>> opening = AudioReadStreamFactory::openReadStream(path);
        if (opening)
            m_stream = std::move(opening).value();
        else
            record(opening.failure());
        return 0;
    });
}

AudioReader::AudioReader(const std::string &path, uint64_t rate) : AudioReader(path) {
    // The retrieval rate is applied only when opening succeeded; otherwise the recorded failure
    // stands.
    if (m_stream) m_stream->setRetrievalSampleRate(rate);
}

AudioReader AudioReader::refused(const std::string &message) {
    AudioReader r;
    r.record(FailureKind::InvalidArgument, message);
    return r;
}

uint64_t AudioReader::channelCount() const { return m_stream ? m_stream->getChannelCount() : 0; }
uint64_t AudioReader::sourceSampleRate() const { return m_stream ? m_stream->getSampleRate() : 0; }
uint64_t AudioReader::retrievalSampleRate() const { return m_stream ? m_stream->getRetrievalSampleRate() : 0; }
uint64_t AudioReader::estimatedFrameCount() const { return m_stream ? m_stream->getEstimatedFrameCount() : 0; }
bool AudioReader::isSeekable() const { return m_stream && m_stream->isSeekable(); }
bool AudioReader::hasIncrementalSupport() const { return m_stream && m_stream->hasIncrementalSupport(); }

void AudioReader::setIncrementalTimeouts(int32_t retryWaitMs, int32_t overallWaitMs) {
    if (m_stream) m_stream->setIncrementalTimeouts(retryWaitMs, overallWaitMs);
}

std::optional<std::string> AudioReader::trackName() const {
    if (!m_stream) return std::nullopt;
    return m_stream->getTrackName();
}

std::optional<std::string> AudioReader::artistName() const {
    if (!m_stream) return std::nullopt;
    return m_stream->getArtistName();
}

uint64_t AudioReader::read(int64_t n, double *out) {
    constexpr const char *function = "ksar_read_interleaved_frames";
    if (n < 0) {
        refuseNegativeCount(function);
        return 0;
    }
    if (n == 0 || !m_stream) return 0;
    AudioReadStream &stream = *m_stream;
    const int64_t samples = sampleCount(stream.getChannelCount(), n);
    if (samples < 0) {
        record(FailureKind::InvalidArgument, tooLarge(n, stream.getChannelCount(), function));
        return 0;
    }
    float *floats = buffer(static_cast<int32_t>(samples), function);
    // On an exception, got is 0. Only got times the channel count values are converted, so when
    // the stream returns fewer than n frames, the rest of out is left untouched.
    const uint64_t got = attempt(
        function, uint64_t{0}, [&] { return stream.getError(); },
        [&] { return stream.getInterleavedFrames(static_cast<uint64_t>(n), floats); });
    const size_t values = static_cast<size_t>(got * stream.getChannelCount());
    for (size_t i = 0; i < values; ++i) out[i] = static_cast<double>(floats[i]);
    return got;
}

bool AudioReader::seek(uint64_t frame) {
    if (!m_stream) return false;
    return attempt(
        "ksar_seek", false, [&] { return m_stream->getError(); }, [&] { return m_stream->seek(frame); });
}

AudioWriter::AudioWriter(const std::string &path, uint64_t channelCount, uint64_t sampleRate) {
    attempt("ks_audio: creating a stream", 0, noDetail, [&] {
        m_stream = AudioWriteStreamFactory::createWriteStream(path, channelCount, sampleRate);
        return 0;
    });
}

AudioWriter AudioWriter::refused(const std::string &message) {
    AudioWriter w;
    w.record(FailureKind::InvalidArgument, message);
    return w;
}

void AudioWriter::write(int64_t n, const double *frames) {
    constexpr const char *function = "ksaw_write_interleaved_frames";
    if (n < 0) {
        refuseNegativeCount(function);
        return;
    }
    if (n == 0 || !m_stream) return;
    AudioWriteStream &stream = *m_stream;
    // The frame count is checked before any conversion, so frames must hold n times the channel
    // count doubles.
    const int64_t samples = sampleCount(stream.getChannelCount(), n);
    if (samples < 0) {
        record(FailureKind::InvalidArgument, tooLarge(n, stream.getChannelCount(), function));
        return;
    }
    float *floats = buffer(static_cast<int32_t>(samples), function);
    for (int64_t i = 0; i < samples; ++i) floats[i] = static_cast<float>(frames[i]);
    attempt(
        function, 0, [&] { return stream.getError(); },
        [&] {
            // The conversion to float has already filled the buffer, so a failing write still
            // leaves the converted samples in it for the next call to overwrite.
            stream.putInterleavedFrames(static_cast<uint64_t>(n), floats);
            return 0;
        });
}

void AudioWriter::flush() {
    if (!m_stream) return;
    // The stream's own flush may fail like any write; its failure is recorded and the call returns
    // normally.
    attempt(
        "ksaw_flush", 0, [&] { return m_stream->getError(); },
        [&] {
            m_stream->flush();
            return 0;
        });
}

}  // namespace kestrum
