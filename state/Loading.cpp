#include "state/Loading.h"

namespace state {

// Audio files cannot be opened yet: every file is reported with this error
// and no recording is made.
StepResult loadFiles(AppState s, const std::vector<std::string> &filenames) {
    std::vector<protocol::FileLoadResult> files;
    for (auto it = filenames.rbegin(); it != filenames.rend(); ++it)
        files.push_back(protocol::FileLoadFailed{"Audio file access is not available", *it});
    return {std::move(s), {responses::loadResult(files)}};
}

}  // namespace state
