// The exit paths' record: the list of close actions (the closes of native
// audio streams and decode-cache files) and the list of temporary backing
// files that still exist. Their owners close them; the record only makes
// sure that nothing is left when the process ends or a new session replaces
// the application state. Actions run most recently registered first, then
// every backing file still listed is closed and removed, and last every
// removal list (FileRemovals) removes what it still holds.
//
// There is one record per server: the server's context owns it (see
// docs/state.md), and the temporary folder the state hands to every store
// and reader carries a weak reference to it (TempFolder::closes), so that
// whatever registers itself finds it without a process-wide list. A folder
// without a record (tests, benchmarks) registers nothing: its files are
// closed by their owners alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace storage {

class FileRemovals;
class TempBackingFile;

class FileCloseCallbacks {
public:
    using Action = std::function<void()>;

    FileCloseCallbacks() = default;
    FileCloseCallbacks(const FileCloseCallbacks &) = delete;
    FileCloseCallbacks &operator=(const FileCloseCallbacks &) = delete;

    // Puts the action at the head of the list.
    void add(Action action);

    // Runs every action, head first, and leaves the list empty; then closes
    // and removes every temporary backing file still listed (a file whose
    // folder has a removal list goes to it), and empties every removal list
    // still listed, without a budget. Each action is
    // taken off the list before it runs, so none runs twice; an action that
    // fails is logged and the remaining actions still run.
    void callAll();

    // The same without emptying the removal lists: a new session hands the
    // old session's files to its list and goes on at once.
    void closeAll();

    // callAll for the end of the process, the blocks given back to the disk
    // by processes of their own (docs/storage.md, "Removal at the end"):
    // every file still listed is closed to its removal list, and every list
    // hands its files and folders over (FileRemovals::handOverAll); where no
    // process can be started, they are removed here. Then it waits for those
    // processes, its own alone, stepping the lists meanwhile, while any
    // runs: at most `waitedAtMost` when they free at most
    // `waitedForAtMostBytes`, so that the folder is empty when the end is
    // seen, and not at all when they free more. The first process of a pid
    // namespace waits for them whatever they free, at most `outlivedAtMost`,
    // since its end would end them.
    void endProcess();
    static constexpr std::chrono::milliseconds waitedAtMost{1000};
    static constexpr int64_t waitedForAtMostBytes = int64_t{256} << 20;
    static constexpr std::chrono::seconds outlivedAtMost{30};

    // Number of actions waiting, each listed backing file counting as one.
    std::size_t size() const;

    // Lists a temporary backing file (at its creation), returning its key in
    // the record, and unlists it by that key (at its end). Listed files are
    // closed in the order of their listing.
    int64_t list(TempBackingFile *file);
    void unlist(int64_t key);

    // The same for a removal list, from its creation to its end.
    int64_t listRemovals(FileRemovals *removals);
    void unlistRemovals(int64_t key);

private:
    // Steps every removal list until all are done (true) or `atMost`
    // has passed.
    bool waitForRemovals(std::chrono::milliseconds atMost);

    std::deque<Action> actions_;
    std::map<int64_t, TempBackingFile *> files_;
    std::map<int64_t, FileRemovals *> removals_;
    int64_t nextKey_ = 0;
};

// Where a file or removal list is listed: the record (while it lives) and
// the key, so that the entry's end unlists it. An entry made with no record,
// or whose record has gone, unlists nothing.
class CloseListing {
public:
    CloseListing() = default;
    CloseListing(std::weak_ptr<FileCloseCallbacks> record, int64_t key) : record_(std::move(record)), key_(key) {}
    // Unlists a file (files) or a removal list (removals) by its key.
    void unlistFile() const;
    void unlistRemovals() const;

private:
    std::weak_ptr<FileCloseCallbacks> record_;
    int64_t key_ = 0;
};

// Removes one file with a single unlink call; raises foundation::SysErr with
// the error number when that fails.
void removeFile(const std::string &path);

}  // namespace storage
