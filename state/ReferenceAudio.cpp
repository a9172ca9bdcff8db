#include "state/ReferenceAudio.h"

namespace state {

// Audio files cannot be opened yet: every reference fails with this text.
ReferenceOpenResult openReferenceAudio(const std::string &, const std::optional<std::string> &) {
    return {nullptr, "Audio file access is not available"};
}

}  // namespace state
