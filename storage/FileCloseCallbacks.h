// The exit paths' record: the process-wide list of close actions (the closes
// of native audio streams and decode-cache files) and the list of temporary
// backing files that still exist. Their owners close them; the record only
// makes sure that nothing is left when the process ends or a new session
// replaces the application state. Actions run most recently registered
// first, then every backing file still listed is closed and removed, and
// last every removal list (FileRemovals) removes what it still holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace storage {

class FileRemovals;
class TempBackingFile;

class FileCloseCallbacks {
public:
    using Action = std::function<void()>;

    // Puts the action at the head of the list.
    static void add(Action action);

    // Runs every action, head first, and leaves the list empty; then closes
    // and removes every temporary backing file still listed (a file whose
    // folder has a removal list goes to it), and empties every removal list
    // still listed, without a budget. Each action is
    // taken off the list before it runs, so none runs twice; an action that
    // fails is logged and the remaining actions still run.
    static void callAll();

    // The same without emptying the removal lists: a new session hands the
    // old session's files to its list and goes on at once.
    static void closeAll();

    // Number of actions waiting, each listed backing file counting as one.
    static std::size_t size();

    // Lists a temporary backing file (at its creation), returning its key in
    // the record, and unlists it by that key (at its end). Listed files are
    // closed in the order of their listing.
    static int64_t list(TempBackingFile *file);
    static void unlist(int64_t key);

    // The same for a removal list, from its creation to its end.
    static int64_t listRemovals(FileRemovals *removals);
    static void unlistRemovals(int64_t key);
};

// Removes one file with a single unlink call; raises foundation::SysErr with
// the error number when that fails.
void removeFile(const std::string &path);

}  // namespace storage
