#include "native/device/AudioFactory.h"

#include "native/device/PortAudioIO.h"

#include <iostream>
#include <memory>
#include <stdexcept>

namespace kestrum {

std::vector<std::string> AudioFactory::getImplementationNames() { return {"port"}; }

std::string AudioFactory::getImplementationDescription(const std::string &implementation) {
    if (implementation.empty()) return "(auto)";
    if (implementation == "jack") return "JACK Audio Connection Kit";
    if (implementation == "pulse") return "PulseAudio Server";
    if (implementation == "port") return "PortAudio Driver";
    return "(unknown)";
}

std::vector<std::string> AudioFactory::getRecordDeviceNames(const std::string &implementation) {
    if (implementation == "port") return PortAudioIO::getRecordDeviceNames();
    return {};
}

std::vector<std::string> AudioFactory::getPlaybackDeviceNames(const std::string &implementation) {
    if (implementation == "port") return PortAudioIO::getPlaybackDeviceNames();
    return {};
}

SystemPlaybackTarget *AudioFactory::createCallbackPlayTarget(ApplicationPlaybackSource *source,
                                                             const Preference &preference, std::string &errorString) {
    if (!source) throw std::logic_error("ApplicationPlaybackSource must be provided");
    return createIO(Mode::Playback, nullptr, source, preference, errorString);
}

SystemRecordSource *AudioFactory::createCallbackRecordSource(ApplicationRecordTarget *target,
                                                             const Preference &preference, std::string &errorString) {
    if (!target) throw std::logic_error("ApplicationRecordTarget must be provided");
    return createIO(Mode::Record, target, nullptr, preference, errorString);
}

SystemAudioIO *AudioFactory::createCallbackIO(ApplicationRecordTarget *target, ApplicationPlaybackSource *source,
                                              const Preference &preference, std::string &errorString) {
    if (!target || !source) {
        throw std::logic_error("ApplicationRecordTarget and ApplicationPlaybackSource must both be provided");
    }
    return createIO(Mode::Duplex, target, source, preference, errorString);
}

SystemAudioIO *AudioFactory::createIO(Mode mode, ApplicationRecordTarget *target, ApplicationPlaybackSource *source,
                                      const Preference &preference, std::string &errorString) {
    if (!preference.implementation.empty() && preference.implementation != "port") {
        errorString = "Requested audio driver is not compiled in";
    } else {
        auto io = std::make_unique<PortAudioIO>(mode, target, source, preference.recordDevice,
                                                preference.playbackDevice);
        if (io->isSourceOK() && io->isTargetOK()) return io.release();
        std::cerr << "WARNING: AudioFactory::createCallbackIO: Failed to open PortAudio I/O" << std::endl;
        errorString = io->getStartupErrorString();
    }
    std::cerr << "WARNING: AudioFactory::createIO: No suitable implementation available" << std::endl;
    return nullptr;
}

}  // namespace kestrum
