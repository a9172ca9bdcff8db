#include "audiofile/Loading.h"

#include "audiofile/FileBackedAccess.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "storage/FileCloseCallbacks.h"

namespace audiofile {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;

namespace {

// One open. Whatever goes wrong with one file (a length beyond the time
// range, a division by a zero the header gave, an overflow, memory the file
// asks for and the machine lacks) is that file's failure, described as its
// error text, never a failure of the process.
OpenResult openOnce(std::optional<int64_t> channels, const storage::TempFolder &tempDir,
                    const std::string &path, std::optional<double> rate) {
    try {
        return RandomAccessFileBackedFromAudioFile::open(channels, tempDir, path, rate);
    } catch (const std::exception &e) {
        return OpenResult::failed(foundation::describeFailure(e));
    }
}

std::string rateRefused(double rate) {
    namespace Format = foundation::Format;
    return "Sample rate " + Format::realOrInt(rate) + " Hz is below the lowest accepted, " +
           Format::realOrInt(lowestRate) + " Hz";
}

// The two opens; a file below the lowest rate is closed again at once and
// counts as a failed first open. `failed` reports which open failed (true:
// the first).
FileOpenResult openTwice(const std::string &path, const storage::TempFolder &tempDir,
                         void (*failed)(bool first, const std::string &text)) {
    OpenResult full = openOnce(std::nullopt, tempDir, path, std::nullopt);
    if (full.opened && !(full.opened->info.rate >= lowestRate)) {
        const double rate = full.opened->info.rate;
        full.opened->close();
        full = OpenResult::failed(rateRefused(rate));
    }
    if (!full.opened) {
        failed(true, full.failure);
        return {std::nullopt, full.failure};
    }
    storage::FileCloseCallbacks::add(full.opened->close);
    OpenResult analysis = openOnce(1, tempDir, path, analysisRate);
    if (!analysis.opened) {
        failed(false, analysis.failure);
        full.opened->close();
        return {std::nullopt, analysis.failure};
    }
    storage::FileCloseCallbacks::add(analysis.opened->close);
    return {FileOpens{std::move(*full.opened), std::move(*analysis.opened)}, {}};
}

}  // namespace

FileOpenResult openRecordingFile(const std::string &path, const storage::TempFolder &tempDir) {
    Log::info(LogCategory::App, "Loading audio from \"%1\"...", [&] { return LogArgs{path}; });
    return openTwice(path, tempDir, [](bool, const std::string &) {});
}

FileOpenResult openReferenceFile(const std::string &path, const storage::TempFolder &tempDir) {
    Log::info(LogCategory::App,
              "setAlignmentReference': opening reference audio file \"%1\" (note: this may not always be used, "
              "depending on whether we have a non-reference to align to it)",
              [&] { return LogArgs{path}; });
    return openTwice(path, tempDir, [](bool first, const std::string &text) {
        if (first)
            Log::info(LogCategory::App, "setAlignmentReference': open failed: %1", [&] { return LogArgs{text}; });
        else
            Log::info(LogCategory::App, "setAlignmentReference': second open failed: %1",
                      [&] { return LogArgs{text}; });
    });
}

}  // namespace audiofile
