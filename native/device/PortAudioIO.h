// The PortAudio device implementation: one stream for playback, recording or
// both, whose real-time callback runs a BlockProcessor. Everything it reports
// goes to the device log (Log) with the prefix "PortAudioIO: ".
#pragma once

#include "native/device/AudioIO.h"
#include "native/device/BlockProcessor.h"

#include <memory>
#include <portaudio.h>
#include <string>
#include <vector>

namespace kestrum {

class PortAudioSession;

class PortAudioIO : public SystemAudioIO {
public:
    // Opens and starts the stream. Device problems leave no stream and, when
    // a stream failed to open or start, say why in getStartupErrorString().
    PortAudioIO(Mode mode, ApplicationRecordTarget *target, ApplicationPlaybackSource *source,
                const std::string &recordDevice, const std::string &playbackDevice);
    ~PortAudioIO() override;

    PortAudioIO(const PortAudioIO &) = delete;
    PortAudioIO &operator=(const PortAudioIO &) = delete;

    static std::vector<std::string> getRecordDeviceNames();
    static std::vector<std::string> getPlaybackDeviceNames();

    void suspend() override;
    void resume() override;
    bool isSourceOK() const override;
    void suppressRecordSide(bool suppress) override;
    bool isTargetOK() const override;
    double getCurrentTime() const override;

    std::string getStartupErrorString() const { return m_startupError; }

private:
    struct StreamCloser {
        void operator()(PaStream *stream) const noexcept;
    };
    using Stream = std::unique_ptr<PaStream, StreamCloser>;

    bool start(const std::string &recordDevice, const std::string &playbackDevice);
    void chooseFormat();
    PaError openStream();
    PaError openWith(unsigned long framesPerBuffer);
    void takeLatencies();
    void informApplication();
    PaError closeStream();
    void fail(const std::string &error);
    int process(const void *input, void *output, unsigned long frames) noexcept;
    static int callback(const void *input, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *,
                        PaStreamCallbackFlags, void *self) noexcept;

    std::unique_ptr<PortAudioSession> m_session;  // outlives the stream
    BlockProcessor m_processor;                   // outlives the stream
    Stream m_stream;
    int m_recordDevice = paNoDevice;
    int m_playbackDevice = paNoDevice;
    Mode m_mode;
    double m_sampleRate = 0.0;
    int m_bufferSize = 0;
    int m_inputLatency = 0;
    int m_outputLatency = 0;
    bool m_suspended = false;
    bool m_recordEnabled = true;
    std::string m_startupError;
};

}  // namespace kestrum
