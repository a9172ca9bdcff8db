// Small pieces the audio accesses share: their instance counters and the
// names of a stream.
#pragma once

#include "foundation/MathUtil.h"
#include "foundation/Result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrum {
class AudioStreamState;
}

namespace audiofile {

// A process-wide instance counter: each take gives the current value and
// counts on; taking the largest value raises Overflow.
struct InstanceCounter {
    int64_t next = 0;
    int64_t take() {
        const int64_t n = next;
        next = foundation::Checked::add(n, 1);
        return n;
    }
};

// A track or artist name of a stream; an empty name is none.
std::optional<std::string> nameOf(std::optional<std::string> name);

// The failure recorded on a native reader or writer, with its kind; none
// while there is none.
std::optional<foundation::Failed> streamFailure(const kestrum::AudioStreamState &stream);

// A stream that opened without channels: "Audio stream reports no channels",
// a file that cannot be decoded (InvalidFileFormat).
foundation::Failed noChannels();

}  // namespace audiofile
