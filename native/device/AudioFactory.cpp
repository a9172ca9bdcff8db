/*
 * Chooses and builds live audio connections, with PortAudio ("port") as the only compiled-in
 * implementation. The name and device queries answer only for that name. Each create call first
 * checks its application pointers, throwing std::logic_error on null, then passes a Mode to
 * createIO. createIO builds a PortAudioIO and returns it only when both its source and target
 * report OK. The one-direction calls narrow the resulting SystemAudioIO to the interface they
 * return through as. Failures come back as a Result with a kind and text, and a warning also goes
 * to standard error.
 */
#include "native/device/AudioFactory.h"

#include "native/device/PortAudioIO.h"

#include <iostream>
#include <memory>
#include <stdexcept>

namespace kestrum {

// Only "port" is listed, although descriptions below also exist for "jack" and "pulse".
std::vector<std::string> AudioFactory::getImplementationNames() { return {"port"}; }

std::string AudioFactory::getImplementationDescription(const std::string &implementation) {
    // An empty name stands for automatic choice.
    if (implementation.empty()) return "(auto)";
    if (implementation == "jack") return "JACK Audio Connection Kit";
    if (implementation == "pulse") return "PulseAudio Server";
    if (implementation == "port") return "PortAudio Driver";
    return "(unknown)";
}

// Any other name, including the empty one that createIO treats as PortAudio, gives an empty list.
std::vector<std::string> AudioFactory::getRecordDeviceNames(const std::string &implementation) {
    if (implementation == "port") return PortAudioIO::getRecordDeviceNames();
    return {};
}

std::vector<std::string> AudioFactory::getPlaybackDeviceNames(const std::string &implementation) {
    if (implementation == "port") return PortAudioIO::getPlaybackDeviceNames();
    return {};
}

namespace {

// The object made for one direction of a connection.
template <typename T>
foundation::Result<std::unique_ptr<T>> as(foundation::Result<std::unique_ptr<SystemAudioIO>> made) {
    // A failure is passed on unchanged. Otherwise ownership moves into unique_ptr<T>, which works
    // because SystemAudioIO derives from both SystemPlaybackTarget and SystemRecordSource.
    if (!made) return made.failure();
    return std::unique_ptr<T>(std::move(made).value());
}

}  // namespace

foundation::Result<std::unique_ptr<SystemPlaybackTarget>> AudioFactory::createCallbackPlayTarget(
    ApplicationPlaybackSource *source, const Preference &preference) {
    if (!source) throw std::logic_error("ApplicationPlaybackSource must be provided");
    // Playback mode passes a null record target.
    return as<SystemPlaybackTarget>(createIO(Mode::Playback, nullptr, source, preference));
}

foundation::Result<std::unique_ptr<SystemRecordSource>> AudioFactory::createCallbackRecordSource(
    ApplicationRecordTarget *target, const Preference &preference) {
    if (!target) throw std::logic_error("ApplicationRecordTarget must be provided");
    return as<SystemRecordSource>(createIO(Mode::Record, target, nullptr, preference));
}

foundation::Result<std::unique_ptr<SystemAudioIO>> AudioFactory::createCallbackIO(ApplicationRecordTarget *target,
                                                                                  ApplicationPlaybackSource *source,
                                                                                  const Preference &preference) {
    if (!target || !source) {
        throw std::logic_error("ApplicationRecordTarget and ApplicationPlaybackSource must both be provided");
    }
    return createIO(Mode::Duplex, target, source, preference);
}

foundation::Result<std::unique_ptr<SystemAudioIO>> AudioFactory::createIO(Mode mode, ApplicationRecordTarget *target,
                                                                          ApplicationPlaybackSource *source,
                                                                          const Preference &preference) {
    foundation::Failed failed;
    // Both an empty name and "port" select PortAudio. Any other name fails without opening a
    // device.
    if (!preference.implementation.empty() && preference.implementation != "port") {
        failed = {foundation::FailureKind::UnknownThing, "Requested audio driver is not compiled in"};
    } else {
        auto io = std::make_unique<PortAudioIO>(mode, target, source, preference.recordDevice,
                                                preference.playbackDevice);
        // The object is kept only if both sides report OK, even in a one-direction mode. Otherwise
        // its start-up error text becomes the failure and the object is destroyed on return.
        if (io->isSourceOK() && io->isTargetOK()) return std::unique_ptr<SystemAudioIO>(std::move(io));
        std::cerr << "WARNING: AudioFactory::createCallbackIO: Failed to open PortAudio I/O" << std::endl;
        failed = {foundation::FailureKind::ImplementationError, io->getStartupErrorString()};
    }
    // This warning is printed on both failure paths.
    std::cerr << "WARNING: AudioFactory::createIO: No suitable implementation available" << std::endl;
    return failed;
}

}  // namespace kestrum
