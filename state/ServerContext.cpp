/*
 * Builds the shared per-process context, whose folder is wired to the context's own close record
 * and released list.
 */
#include "state/ServerContext.h"

namespace state {

// closes and released are declared before tempDir, so they exist when it is built.
ServerContext::ServerContext(storage::TempFolder folder, std::string tunableSettings)
    : tempDir(folder.withCloses(closes).withReleased(released)), tunables(std::move(tunableSettings)) {}

std::shared_ptr<ServerContext> ServerContext::make(storage::TempFolder folder, std::string tunableSettings) {
    return std::make_shared<ServerContext>(std::move(folder), std::move(tunableSettings));
}

}  // namespace state
