#include "state/AppState.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "panes/Tunables.h"

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

namespace {

constexpr int64_t bytesPerMegabyte = 1'000'000;

// The limit of the hidden regions' files (state/TempBudget.h) that the
// tunable sets, in bytes, logged as "Tunable [hiddenRegionFilesLimit] set to
// %1 bytes"; nothing when it is not set.
std::optional<int64_t> hiddenFilesLimitTunable(const panes::Tunables &tunables) {
    const std::optional<int64_t> megabytes =
        tunables.setting("hiddenRegionFilesLimit", INT64_MAX / bytesPerMegabyte);
    if (!megabytes) return std::nullopt;
    const int64_t bytes = *megabytes * bytesPerMegabyte;
    Log::info(LogCategory::App, "Tunable [%1] set to %2 bytes",
              [&] { return LogArgs{"hiddenRegionFilesLimit", Format::integer(bytes)}; });
    return bytes;
}

}  // namespace

AppState AppState::create(std::shared_ptr<ServerContext> context, int64_t now) {
    AppState s;
    s.status.lastSentProgress = now;
    s.status.context = std::move(context);
    s.status.hiddenFilesLimit = hiddenFilesLimitTunable(s.status.context->tunables);
    return s;
}

bool regionHasWork(const Region &g) { return g.work->hasWork(); }

}  // namespace state
