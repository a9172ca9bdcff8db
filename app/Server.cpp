#include "app/Server.h"

#include "app/CommandLine.h"
#include "app/LineReader.h"
#include "foundation/ProcessValues.h"
#include "app/RequestLoop.h"
#include "app/TopLevel.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/StopSignal.h"
#include "protocol/Response.h"
#include "state/AppState.h"
#include "storage/FileRemovals.h"
#include "storage/TempBackingFile.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace app {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;

const char *const banner = "[Recording comparison back end]";

namespace {

std::string compilerText() {
#if defined(__clang__)
    return "Clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "an unknown compiler";
#endif
}

std::string utcDateText(int64_t nanos) {
    std::time_t t = static_cast<std::time_t>(nanos / foundation::Clock::nanosPerSecond);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm);
    return std::string(buf, n);
}

// The server's context, made once: its folder removes the files let go
// between requests, a step at a time (the removal list's folders named with
// the folder's stamp), every end of the server closes what its record holds
// (endServer), and its tunables take their settings from KS_TUNABLES (for
// tests and timing scripts), read here only.
std::shared_ptr<state::ServerContext> makeContext(const CommandLine &cl) {
    const char *tunableSettings = std::getenv("KS_TUNABLES");
    const std::shared_ptr<state::ServerContext> context =
        state::ServerContext::make(storage::TempFolder(cl.tempDir), tunableSettings ? tunableSettings : "");
    context->tempDir = context->tempDir.withRemovals(std::make_shared<storage::FileRemovals>(
        storage::FileRemovals::defaultChunkBytes, context->closes, storage::ClosingPrograms{}, context->tempDir.names));
    setExitRecord(context->closes);
    return context;
}

// The end on a stop signal: status 128 + the signal's number.
[[noreturn]] void stopOnSignal(int signal) {
    Log::info(LogCategory::App, "Stopping on signal %1", [&] { return LogArgs{std::to_string(signal)}; });
    Log::info(LogCategory::App, "Calling file-close callbacks");
    endServer(128 + signal);
}

// The end at the end of input: status 0.
[[noreturn]] void orderlyEnd() {
    Log::info(LogCategory::App, "Calling file-close callbacks");
    endServer(0, "serve exiting normally");
}

}  // namespace

void serve(const std::vector<std::string> &args) {
    const std::string platform = foundation::platformName(foundation::platformFlags());
    installTopLevelHandler();
    foundation::StopSignal::install();
    Log::info(LogCategory::RRLoop, "Server is FFI build (%1) compiled with %2",
              [&] { return LogArgs{platform, compilerText()}; });
    Log::setFormat(foundation::LogFormat::pidTimeLevelMessage);
    Log::configureFileSink();
    std::fprintf(stderr, "%s\n", banner);
    std::fflush(stderr);
    Log::setTimeOrigin(foundation::Clock::now());
    Log::info(LogCategory::App, "Server starting at [UTC] %1",
              [&] { return LogArgs{utcDateText(foundation::Clock::now())}; });
    Log::info(LogCategory::App, "Command-line args are: %1", [&] { return LogArgs{argumentListText(args)}; });

    const CommandLine cl = parseCommandLine(args);
    const std::shared_ptr<state::ServerContext> context = makeContext(cl);
    if (cl.tempDir)
        storage::TempBackingFileFn::prepareDirectory(*cl.tempDir, *context->tempDir.names, *context->tempDir.removals);
    state::AppState initial = state::AppState::create(context, foundation::Clock::now());
    Log::info(LogCategory::App, "New app state created, tempDir is %1",
              [&] { return LogArgs{cl.tempDir.value_or("*none*")}; });
    protocol::ResponseOutput output(cl.binaryPayloads ? protocol::PayloadMode::Binary : protocol::PayloadMode::Base64);
    if (cl.binaryPayloads) Log::info(LogCategory::App, "Binary flag supplied: not applying base64 for payloads");
    protocol::watchStopsWhileBlocked();
    const int64_t pipeBytes = protocol::enlargePipe(STDOUT_FILENO, protocol::wantedPipeBytes);
    if (pipeBytes > 0)
        Log::info(LogCategory::App, "Output pipe of %1 bytes", [&] { return LogArgs{std::to_string(pipeBytes)}; });
    // A write abandoned on a stop signal ends as any stop does. Otherwise the
    // front end has gone: nothing can be answered any more, so the files are
    // tidied away and the process ends with a failure status.
    output.setFailureHandler([] {
        if (const int signal = foundation::StopSignal::received()) stopOnSignal(signal);
        endServer(1);
    });

    foundation::requestLoopSystemInit();
    LineReader input(STDIN_FILENO);
    RequestLoop loop(input, output, std::move(initial));
    loop.run();
    if (const int signal = foundation::StopSignal::received()) stopOnSignal(signal);
    orderlyEnd();
}

}  // namespace app
