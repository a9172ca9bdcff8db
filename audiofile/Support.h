// Small pieces the audio accesses share: the names of a stream and its
// failures.
#pragma once

#include "foundation/Result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrum {
class AudioStreamState;
}

namespace audiofile {

// A track or artist name of a stream; an empty name is none.
std::optional<std::string> nameOf(std::optional<std::string> name);

// The failure recorded on a native reader or writer, with its kind; none
// while there is none.
std::optional<foundation::Failed> streamFailure(const kestrum::AudioStreamState &stream);

// A stream that opened without channels: "Audio stream reports no channels",
// a file that cannot be decoded (InvalidFileFormat).
foundation::Failed noChannels();

}  // namespace audiofile
