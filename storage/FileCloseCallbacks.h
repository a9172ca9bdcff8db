// The process-wide list of close actions: the closes of native audio streams,
// decode-cache files and temporary backing files. Actions run most recently
// registered first, at the orderly end of the process and when a new session
// replaces the application state.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace storage {

class FileCloseCallbacks {
public:
    using Action = std::function<void()>;

    // Puts the action at the head of the list.
    static void add(Action action);

    // Runs every action, head first, and leaves the list empty. Each action is
    // taken off the list before it runs, so none runs twice; an action that
    // fails is logged and the remaining actions still run.
    static void callAll();

    // Number of actions waiting.
    static std::size_t size();
};

// Removes one file with a single unlink call; raises foundation::SysErr with
// the error number when that fails.
void removeFile(const std::string &path);

}  // namespace storage
