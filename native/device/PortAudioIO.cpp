/*
 * Drives a PortAudio stream. The constructor opens a PortAudio session, then start resolves device
 * names to indices, picks rate and channel counts, opens the stream with fallbacks, reads its
 * latencies, tells the source and target the result, sizes the BlockProcessor buffers and starts
 * the stream. If the session or start fails, the session is dropped and no stream remains.
 * PortAudio's callback hands each block to process, which runs the BlockProcessor with the current
 * gain and balance and catches every exception. suspend, resume and suppressRecordSide stop,
 * restart or reopen the same stream on the owner's thread and flush the processor's report.
 */
#include "native/device/PortAudioIO.h"

#include "native/NativeAbort.h"
#include "native/device/DeviceLog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>

namespace kestrum {

namespace {

void log(const std::string &text) { Log::log("PortAudioIO: " + text); }

// Uses default stream formatting, so 44100.0 prints as 44100 and 0.2 as 0.2.
std::string text(double value) {
    std::ostringstream s;
    s << value;
    return s.str();
}

std::string text(int value) { return std::to_string(value); }

std::string errorText(PaError error) { return Pa_GetErrorText(error); }

// Serialises Pa_Initialize and Pa_Terminate between sessions created on different threads.
std::mutex &initialisationMutex() {
    static std::mutex m;
    return m;
}

// Frames in seconds at rate, plus a millisecond's margin, truncated.
int latencyFrames(double seconds, double rate) {
    // Example: 0.0116 s at 44100 Hz gives 511.56, plus 0.001 is 511.561, truncated to 511. NaN,
    // negative or over-INT_MAX results give 0.
    const double frames = std::trunc(std::fma(seconds, rate, 0.001));
    return frames >= 0.0 && frames <= INT_MAX ? static_cast<int>(frames) : 0;
}

int maxChannels(const PaDeviceInfo *info, bool record) {
    return record ? info->maxInputChannels : info->maxOutputChannels;
}

int deviceIndex(const std::string &name, bool record) {
    log("getDeviceIndex: name = \"" + name + "\", record = " + (record ? "1" : "0"));
    // The side's default device is used for an empty name, a failed device count or no match. Only
    // devices with at least one channel on that side can match, and the first exact name wins.
    const PaDeviceIndex fallback = record ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (name.empty()) return fallback;
    const int n = Pa_GetDeviceCount();
    if (n < 0) {
        log("error in retrieving device index: " + errorText(n));
        return fallback;
    }
    for (int i = 0; i < n; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (info && maxChannels(info, record) >= 1 && name == info->name) return i;
    }
    return fallback;
}

// Lowers channels to the device's maximum when it has one.
void limitChannels(int &channels, int device, bool record) {
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (!info) return;
    const int max = maxChannels(info, record);
    // A device that reports no channels on that side leaves the count as it is.
    if (max >= 1 && channels > max) channels = max;
}

}  // namespace

// One Pa_Initialize paired with one Pa_Terminate; PortAudio counts them, so
// sessions may overlap. A failed initialisation is not paired.
class PortAudioSession {
public:
    PortAudioSession() {
        {
            std::lock_guard<std::mutex> lock(initialisationMutex());
            m_ok = Pa_Initialize() == paNoError;
        }
        if (!m_ok) log("ERROR: Failed to initialize PortAudio");
    }
    ~PortAudioSession() {
        std::lock_guard<std::mutex> lock(initialisationMutex());
        // Terminates only when this session's initialisation succeeded, keeping PortAudio's count
        // balanced.
        if (m_ok) Pa_Terminate();
    }
    PortAudioSession(const PortAudioSession &) = delete;
    PortAudioSession &operator=(const PortAudioSession &) = delete;

    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

namespace {

std::vector<std::string> deviceNames(bool record) {
    // Each listing runs in its own session, initialised and terminated around it.
    PortAudioSession session;
    if (!session.ok()) return {};
    const int n = Pa_GetDeviceCount();
    if (n < 0) {
        log("error in retrieving device list: " + errorText(n));
        return {};
    }
    log("have " + text(n) + " device(s)");
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info) continue;
        log(text(i + 1) + "/" + text(n) + ": \"" + info->name + "\", channels in " + text(info->maxInputChannels) +
            ", out " + text(info->maxOutputChannels) + ", default rate " + text(info->defaultSampleRate));
        // Every device is logged, but only those with a channel on the requested side are
        // returned.
        if (maxChannels(info, record) >= 1) names.push_back(info->name);
    }
    return names;
}

}  // namespace

std::vector<std::string> PortAudioIO::getRecordDeviceNames() { return deviceNames(true); }

std::vector<std::string> PortAudioIO::getPlaybackDeviceNames() { return deviceNames(false); }

void PortAudioIO::StreamCloser::operator()(PaStream *stream) const noexcept { Pa_CloseStream(stream); }

PortAudioIO::PortAudioIO(Mode mode, ApplicationRecordTarget *target, ApplicationPlaybackSource *source,
                         const std::string &recordDevice, const std::string &playbackDevice)
    : SystemAudioIO(target, source), m_processor(target, source), m_mode(mode) {
    log("starting");
    m_session = std::make_unique<PortAudioSession>();
    // A failed session or start drops the session. On a start failure, start has already closed
    // any stream it opened, so no stream outlives its session.
    if (!m_session->ok() || !start(recordDevice, playbackDevice)) m_session.reset();
}

bool PortAudioIO::start(const std::string &recordDevice, const std::string &playbackDevice) {
    // Called for its log output only: it logs every device, and the returned names are discarded.
    deviceNames(false);
    // A single-direction mode drops the unused application object here and in the processor, so
    // later steps and the callback see null for it.
    if (m_mode == Mode::Playback) {
        m_target = nullptr;
        m_processor.forgetTarget();
    } else if (m_mode == Mode::Record) {
        m_source = nullptr;
        m_processor.forgetSource();
    }
    m_recordDevice = deviceIndex(recordDevice, true);
    m_playbackDevice = deviceIndex(playbackDevice, false);
    log("Obtained playback device index " + text(m_playbackDevice) + " and record device index " +
        text(m_recordDevice));
    chooseFormat();
    const PaError opened = openStream();
    if (opened != paNoError) {
        fail("Failed to open PortAudio stream: " + errorText(opened));
        return false;
    }
    takeLatencies();
    informApplication();
    // Sized after takeLatencies, so a block size left to PortAudio (0) has already been replaced
    // by one derived from latency.
    m_processor.allocate(m_bufferSize);
    const PaError started = Pa_StartStream(m_stream.get());
    if (started != paNoError) {
        fail("Failed to start PortAudio stream: " + errorText(started));
        // A stream that opened but failed to start is closed here through its holder.
        m_stream.reset();
        return false;
    }
    const ChannelLayout &l = m_processor.layout();
    log("started successfully: rate " + text(m_sampleRate) + ", device input channels " + text(l.input) +
        " to record target channels " + text(l.target) + ", play source channels " + text(l.source) +
        " to device output channels " + text(l.output) + ", buffer channels " + text(m_processor.bufferChannels()) +
        ", buffer size " + text(m_bufferSize) + ", input latency " + text(m_inputLatency) + ", output latency " +
        text(m_outputLatency));
    return true;
}

void PortAudioIO::fail(const std::string &error) {
    m_startupError = error;
    log("ERROR: " + error);
}

// Rate and channel counts: the application objects' wishes over the playback
// device's defaults, the source's rate over the target's, channels within
// what the devices have.
void PortAudioIO::chooseFormat() {
    // Example: source 48000 Hz with 0 channels, target 44100 Hz with 1 channel. The rate is 48000
    // and a warning is logged. The result is source 2, target 1, input 1, and output 2 unless the
    // playback device has fewer channels.
    ChannelLayout &l = m_processor.layout();
    const PaDeviceInfo *playback = Pa_GetDeviceInfo(m_playbackDevice);
    // Uses the playback device's default rate, or 0 when that index has no device info.
    m_sampleRate = playback ? playback->defaultSampleRate : 0.0;
    l.source = 2;
    l.target = 2;
    int sourceRate = 0;
    if (m_source) {
        sourceRate = m_source->getApplicationSampleRate();
        if (sourceRate != 0) m_sampleRate = sourceRate;
        if (const int c = m_source->getApplicationChannelCount(); c != 0) l.source = c;
    }
    if (m_target) {
        const int targetRate = m_target->getApplicationSampleRate();
        // The target's rate is taken only when the source gave none; when the two agree, the
        // result is the same.
        if (targetRate != 0 && sourceRate != 0 && targetRate != sourceRate) {
            log("WARNING: Source and target both provide sample rates, but different ones (source " +
                text(sourceRate) + ", target " + text(targetRate) + ") - using source rate");
        } else if (targetRate != 0) {
            m_sampleRate = targetRate;
        }
        if (const int c = m_target->getApplicationChannelCount(); c != 0) l.target = c;
    }
    // Used when neither the device nor the application objects gave a rate.
    if (m_sampleRate == 0.0) m_sampleRate = 44100.0;
    l.input = l.target;
    l.output = l.source;
    limitChannels(l.input, m_recordDevice, true);
    limitChannels(l.output, m_playbackDevice, false);
}

PaError PortAudioIO::openWith(unsigned long framesPerBuffer) {
    const ChannelLayout &l = m_processor.layout();
    // Both sides ask for a fixed 0.2 s suggested latency. Both parameter sets are built even when
    // one side is left out of the open.
    const PaStreamParameters input{m_recordDevice, l.input, paFloat32, 0.2, nullptr};
    const PaStreamParameters output{m_playbackDevice, l.output, paFloat32, 0.2, nullptr};
    // Duplex opens input only while the record side is not suppressed; Record opens no output, and
    // every other mode opens output.
    const bool wantInput = m_mode == Mode::Record || (m_mode == Mode::Duplex && m_recordEnabled);
    const bool wantOutput = m_mode != Mode::Record;
    PaStream *stream = nullptr;
    const PaError error = Pa_OpenStream(&stream, wantInput ? &input : nullptr, wantOutput ? &output : nullptr,
                                        m_sampleRate, framesPerBuffer, paNoFlag, &PortAudioIO::callback, this);
    // Only a successful open replaces m_stream.
    if (error == paNoError) m_stream.reset(stream);
    return error;
}

// Frames per buffer left to PortAudio, then 1024; then, unless both sides
// already have two channels, the same with two channels each.
PaError PortAudioIO::openStream() {
    // m_bufferSize mirrors the frames per buffer asked for, with 0 meaning PortAudio chooses;
    // takeLatencies later replaces 0.
    m_bufferSize = 0;
    PaError error = openWith(0);
    if (error == paNoError) return error;
    m_bufferSize = 1024;
    error = openWith(1024);
    if (error == paNoError) return error;
    ChannelLayout &l = m_processor.layout();
    // The 2x2 retry is skipped when both sides already have two channels; the 1024-frame error is
    // returned.
    if (l.input == 2 && l.output == 2) return error;
    log("WARNING: Failed to open PortAudio stream: " + errorText(error) + ": trying again with 2x2 configuration");
    l.input = 2;
    l.output = 2;
    m_bufferSize = 0;
    error = openWith(0);
    m_bufferSize = 1024;
    if (error != paNoError) error = openWith(1024);
    return error;
}

void PortAudioIO::takeLatencies() {
    if (const PaStreamInfo *info = Pa_GetStreamInfo(m_stream.get())) {
        m_outputLatency = latencyFrames(info->outputLatency, m_sampleRate);
        m_inputLatency = latencyFrames(info->inputLatency, m_sampleRate);
    }
    // When PortAudio chose the block size, the output latency in frames is used, or the input
    // latency when that is 0. For example, 0.0116 s at 44100 Hz gives 511.
    if (m_bufferSize == 0) m_bufferSize = m_outputLatency != 0 ? m_outputLatency : m_inputLatency;
    log("block size " + text(m_bufferSize));
}

void PortAudioIO::informApplication() {
    ChannelLayout &l = m_processor.layout();
    // Rounded to whole hertz for the application objects, so 44100.0 becomes 44100.
    const int rate = static_cast<int>(std::lround(m_sampleRate));
    if (m_source) {
        m_source->setSystemPlaybackBlockSize(m_bufferSize);
        m_source->setSystemPlaybackSampleRate(rate);
        m_source->setSystemPlaybackLatency(m_outputLatency);
        m_source->setSystemPlaybackChannelCount(l.output);
    }
    if (m_target) {
        // A target with no channel wish takes the device's input count, so the processor maps
        // input channels one to one.
        if (m_target->getApplicationChannelCount() == 0) l.target = l.input;
        m_target->setSystemRecordBlockSize(m_bufferSize);
        m_target->setSystemRecordSampleRate(rate);
        m_target->setSystemRecordLatency(m_inputLatency);
        m_target->setSystemRecordChannelCount(l.input);
    }
}

PaError PortAudioIO::closeStream() {
    // A suspended stream is already stopped and is only closed. If stop fails, abort is tried
    // before closing. release() hands the stream straight to Pa_CloseStream, so the holder's
    // closer does not close it a second time.
    if (!m_stream) return paNoError;
    if (!m_suspended && Pa_StopStream(m_stream.get()) != paNoError) {
        log("ERROR: Failed to stop PortAudio stream");
        if (Pa_AbortStream(m_stream.get()) != paNoError) log("ERROR: Failed to abort PortAudio stream");
    }
    const PaError error = Pa_CloseStream(m_stream.release());
    if (error != paNoError) log("ERROR: Failed to close PortAudio stream");
    return error;
}

PortAudioIO::~PortAudioIO() {
    // The report runs after the stream is closed, when the callback can no longer change the
    // counters, and before the session terminates PortAudio.
    if (closeStream() != paNoError) log("ERROR: Failed to close PortAudio stream");
    m_processor.report();
    m_session.reset();
    log("closed");
}

void PortAudioIO::suspend() {
    log("suspend called");
    // Marked suspended even if stop failed, so a later resume still tries to start the stream.
    if (!m_suspended && m_stream) {
        if (Pa_StopStream(m_stream.get()) != paNoError) log("ERROR: Failed to stop PortAudio stream");
        m_suspended = true;
        log("suspended");
    }
    m_processor.report();
}

void PortAudioIO::resume() {
    log("resume called");
    m_processor.report();
    if (m_suspended && m_stream) {
        if (Pa_StartStream(m_stream.get()) != paNoError) {
            std::cerr << "ERROR: Failed to restart PortAudio stream" << std::endl;
        }
        // Cleared even when the restart failed; that failure goes to standard error rather than
        // the device log.
        m_suspended = false;
        log("resumed");
    }
}

void PortAudioIO::suppressRecordSide(bool suppress) {
    // Returns at once when the record side already has the wanted state or there is no stream.
    // Otherwise the whole stream is closed and reopened, since openWith reads m_recordEnabled to
    // decide on input.
    if (m_recordEnabled == !suppress || !m_stream) return;
    const bool wasSuspended = m_suspended;
    if (closeStream() != paNoError) log("ERROR: Failed to close PortAudio stream in order to change record mode");
    m_processor.report();
    m_recordEnabled = !suppress;
    if (openStream() != paNoError) log("ERROR: Failed to reopen PortAudio stream in order to change record mode");
    // Restarted only if it was running before. A suspended stream stays stopped with m_suspended
    // still true, so resume starts it.
    if (!wasSuspended && m_stream && Pa_StartStream(m_stream.get()) != paNoError) {
        log("ERROR: Failed to restart PortAudio stream");
    }
}

bool PortAudioIO::isSourceOK() const { return m_mode == Mode::Playback || m_stream != nullptr; }

bool PortAudioIO::isTargetOK() const { return m_mode == Mode::Record || m_stream != nullptr; }

// Returns 0 when there is no stream.
double PortAudioIO::getCurrentTime() const { return m_stream ? Pa_GetStreamTime(m_stream.get()) : 0.0; }

int PortAudioIO::callback(const void *input, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *,
                          PaStreamCallbackFlags, void *self) noexcept {
    return static_cast<PortAudioIO *>(self)->process(input, output, frames);
}

int PortAudioIO::process(const void *input, void *output, unsigned long frames) noexcept {
    m_processor.raisePriorityOnce();
    // A block longer than INT_MAX frames is processed as 0 frames.
    const int n = frames > static_cast<unsigned long>(INT_MAX) ? 0 : static_cast<int>(frames);
    try {
        m_processor.process(static_cast<const float *>(input), static_cast<float *>(output), n, getOutputGain(),
                            getOutputBalance());
    } catch (const std::bad_alloc &) {
        abortOutOfMemory("PortAudioIO callback");
    } catch (...) {
        if (output) {
            float *out = static_cast<float *>(output);
            std::fill(out, out + static_cast<size_t>(m_processor.layout().output) * n, 0.0f);
        }
        m_processor.noteFailedBlock();
    }
    // Always continues, so one failed block never stops the stream.
    return paContinue;
}

}  // namespace kestrum
