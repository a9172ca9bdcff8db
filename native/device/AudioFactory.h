// Creates device connections by implementation name ("port", or empty for
// automatic) and device names (empty for the system default devices).
#pragma once

#include "native/device/AudioIO.h"
#include "native/device/DeviceLog.h"

#include <string>
#include <vector>

namespace kestrum {

class AudioFactory {
public:
    struct Preference {
        std::string implementation;  // empty: automatic
        std::string recordDevice;    // empty: the default device
        std::string playbackDevice;  // empty: the default device
    };
    using LogCallback = kestrum::LogCallback;

    static std::vector<std::string> getImplementationNames();
    static std::string getImplementationDescription(const std::string &implementation);
    static std::vector<std::string> getRecordDeviceNames(const std::string &implementation);
    static std::vector<std::string> getPlaybackDeviceNames(const std::string &implementation);

    // Each returns the caller's object, or null with errorString saying why
    // (warnings also go to standard error). A null application pointer is a
    // std::logic_error.
    static SystemPlaybackTarget *createCallbackPlayTarget(ApplicationPlaybackSource *source,
                                                          const Preference &preference, std::string &errorString);
    static SystemRecordSource *createCallbackRecordSource(ApplicationRecordTarget *target,
                                                          const Preference &preference, std::string &errorString);
    static SystemAudioIO *createCallbackIO(ApplicationRecordTarget *target, ApplicationPlaybackSource *source,
                                           const Preference &preference, std::string &errorString);

    static void setLogCallback(LogCallback *callback) { Log::setLogCallback(callback); }

private:
    static SystemAudioIO *createIO(Mode mode, ApplicationRecordTarget *target, ApplicationPlaybackSource *source,
                                   const Preference &preference, std::string &errorString);
};

}  // namespace kestrum
