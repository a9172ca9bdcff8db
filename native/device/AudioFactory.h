// Creates device connections by implementation name ("port", or empty for
// automatic) and device names (empty for the system default devices).
#pragma once

#include "foundation/Result.h"
#include "native/device/AudioIO.h"
#include "native/device/DeviceLog.h"

#include <memory>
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

    // Each gives the caller's object, or why there is none: a driver that is
    // not compiled in ("Requested audio driver is not compiled in", kind
    // UnknownThing) or devices that could not be opened (their start-up
    // error text, kind ImplementationError); warnings also go to standard
    // error. A null application pointer is a std::logic_error.
    static foundation::Result<std::unique_ptr<SystemPlaybackTarget>> createCallbackPlayTarget(
        ApplicationPlaybackSource *source, const Preference &preference);
    static foundation::Result<std::unique_ptr<SystemRecordSource>> createCallbackRecordSource(
        ApplicationRecordTarget *target, const Preference &preference);
    static foundation::Result<std::unique_ptr<SystemAudioIO>> createCallbackIO(ApplicationRecordTarget *target,
                                                                               ApplicationPlaybackSource *source,
                                                                               const Preference &preference);

    static void setLogCallback(LogCallback *callback) { Log::setLogCallback(callback); }

private:
    static foundation::Result<std::unique_ptr<SystemAudioIO>> createIO(Mode mode, ApplicationRecordTarget *target,
                                                                       ApplicationPlaybackSource *source,
                                                                       const Preference &preference);
};

}  // namespace kestrum
