// What the server keeps for the whole process beside the application state:
// the exit paths' record, the temporary folder with its naming state, the
// list of open descriptors and the removal list, the tunables and the
// constant-Q kernel cache. The server makes one context
// at start-up (app/Server.cpp); the first state holds it and every copy of
// the state and every new session shares it, so nothing of it is
// process-wide state. Each lower folder sees only its own part, handed down
// by the state: the storage layer the folder (which carries a weak reference
// to the record), the scheduler and the dispatch the tunables, the pipelines
// and the analyses the kernel cache; nothing below the state sees the
// context itself.
//
// Tests make their own context, with the folder and tunable settings they
// need.
#pragma once

#include "constantq/Kernel.h"
#include "foundation/ReleasedWork.h"
#include "panes/Tunables.h"
#include "storage/FileCloseCallbacks.h"
#include "storage/OpenDescriptors.h"

#include <memory>
#include <string>

namespace state {

struct ServerContext {
    // The context over `folder`: a new exit paths' record, which the folder
    // (and every copy made from it) then carries, and the tunables over
    // `tunableSettings` (panes::tunableOverride; empty: every default).
    explicit ServerContext(storage::TempFolder folder, std::string tunableSettings = std::string());
    ServerContext(const ServerContext &) = delete;
    ServerContext &operator=(const ServerContext &) = delete;

    // The same, shared, as the state holds it.
    static std::shared_ptr<ServerContext> make(storage::TempFolder folder = storage::TempFolder(),
                                               std::string tunableSettings = std::string());

    // The exit paths' record: the closes of the audio readers and the files
    // and removal lists still listed, run at every exit and on a new session.
    const std::shared_ptr<storage::FileCloseCallbacks> closes = std::make_shared<storage::FileCloseCallbacks>();
    // What has been given up and not yet let go of (foundation/ReleasedWork.h):
    // the pieces of ended sessions, withdrawn alignments and released
    // regions, and the large stores they let go of, freed in budgeted steps
    // between requests. The folder carries a weak reference to it.
    const std::shared_ptr<foundation::ReleasedWork> released = std::make_shared<foundation::ReleasedWork>();
    // The temporary folder and the list that bounds the open descriptors of
    // the stores and readers; a new session keeps both.
    storage::TempFolder tempDir;
    // The idle work's budgets and the drawings' render modes, each worked
    // out and logged at its first read.
    panes::Tunables tunables;
    // The constant-Q kernels built so far, one per parameter record, kept
    // for the server's life (a new session keeps them).
    const std::shared_ptr<constantq::KernelCache> kernels = std::make_shared<constantq::KernelCache>();
};

}  // namespace state
