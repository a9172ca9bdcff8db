#include "audiofile/Loading.h"

#include "audiofile/FileBackedAccess.h"
#include "foundation/Contain.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "storage/FileCloseCallbacks.h"

namespace audiofile {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;

namespace {

// One open. Whatever one file raises (a length beyond the time range, a
// division by a zero the header gave, an overflow) is that file's failure,
// with the failure's kind and its description as the error text, never a
// failure of the process; exhausted memory is not contained
// (foundation/Contain.h).
foundation::Result<Opened> openOnce(std::optional<int64_t> channels, const storage::TempFolder &tempDir,
                                    const std::string &path, std::optional<double> rate,
                                    const foundation::ClockFn &clock) {
    std::optional<foundation::Result<Opened>> opened;
    if (std::optional<foundation::Failed> failed = foundation::contain(
            [&] { opened.emplace(RandomAccessFileBackedFromAudioFile::open(channels, tempDir, path, rate, clock)); }))
        return std::move(*failed);
    return std::move(*opened);
}

std::string rateRefused(double rate) {
    namespace Format = foundation::Format;
    return "Sample rate " + Format::realOrInt(rate) + " Hz is below the lowest accepted, " +
           Format::realOrInt(lowestRate) + " Hz";
}

// Registers the close of an opened file in the folder's exit paths' record,
// when it has one.
void listClose(const storage::TempFolder &tempDir, const std::function<void()> &close) {
    if (const std::shared_ptr<storage::FileCloseCallbacks> record = tempDir.closes.lock()) record->add(close);
}

// The two opens; a file below the lowest rate is closed again at once and
// counts as a failed first open. `failed` reports which open failed (true:
// the first).
foundation::Result<FileOpens> openTwice(const std::string &path, const storage::TempFolder &tempDir,
                                        const foundation::ClockFn &clock,
                                        void (*failed)(bool first, const std::string &text)) {
    foundation::Result<Opened> full = openOnce(std::nullopt, tempDir, path, std::nullopt, clock);
    if (full && !(full->info.rate >= lowestRate)) {
        const double rate = full->info.rate;
        full->close();
        full = foundation::Result<Opened>::failure(foundation::FailureKind::Fail, rateRefused(rate));
    }
    if (!full) {
        failed(true, full.error());
        return full.failure();
    }
    listClose(tempDir, full->close);
    foundation::Result<Opened> analysis = openOnce(1, tempDir, path, analysisRate, clock);
    if (!analysis) {
        failed(false, analysis.error());
        full->close();
        return analysis.failure();
    }
    listClose(tempDir, analysis->close);
    return FileOpens{std::move(*full), std::move(*analysis)};
}

}  // namespace

foundation::Result<FileOpens> openRecordingFile(const std::string &path, const storage::TempFolder &tempDir,
                                                const foundation::ClockFn &clock) {
    Log::info(LogCategory::App, "Loading audio from \"%1\"...", [&] { return LogArgs{path}; });
    return openTwice(path, tempDir, clock, [](bool, const std::string &) {});
}

foundation::Result<FileOpens> openReferenceFile(const std::string &path, const storage::TempFolder &tempDir,
                                                const foundation::ClockFn &clock) {
    Log::info(LogCategory::App,
              "setAlignmentReference': opening reference audio file \"%1\" (note: this may not always be used, "
              "depending on whether we have a non-reference to align to it)",
              [&] { return LogArgs{path}; });
    return openTwice(path, tempDir, clock, [](bool first, const std::string &text) {
        if (first)
            Log::info(LogCategory::App, "setAlignmentReference': open failed: %1", [&] { return LogArgs{text}; });
        else
            Log::info(LogCategory::App, "setAlignmentReference': second open failed: %1",
                      [&] { return LogArgs{text}; });
    });
}

}  // namespace audiofile
