// The exit paths' record: the process-wide list of close actions (the closes
// of native audio streams and decode-cache files) and the list of temporary
// backing files that still exist. Their owners close them; the record only
// makes sure that nothing is left when the process ends or a new session
// replaces the application state. Actions run most recently registered
// first, then every backing file still listed is closed and removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace storage {

class TempBackingFile;

class FileCloseCallbacks {
public:
    using Action = std::function<void()>;

    // Puts the action at the head of the list.
    static void add(Action action);

    // Runs every action, head first, and leaves the list empty; then closes
    // and removes every temporary backing file still listed. Each action is
    // taken off the list before it runs, so none runs twice; an action that
    // fails is logged and the remaining actions still run.
    static void callAll();

    // Number of actions waiting, each listed backing file counting as one.
    static std::size_t size();

    // Lists a temporary backing file (at its creation), returning its key in
    // the record, and unlists it by that key (at its end). Listed files are
    // closed in the order of their listing.
    static int64_t list(TempBackingFile *file);
    static void unlist(int64_t key);
};

// Removes one file with a single unlink call; raises foundation::SysErr with
// the error number when that fails.
void removeFile(const std::string &path);

}  // namespace storage
