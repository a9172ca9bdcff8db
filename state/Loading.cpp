/*
 * Opens each requested file and adds a recording to the state for each one that opens. For a
 * success it takes the next recording id, builds a Recording from the opened audio and inserts it.
 * A failure is logged and listed with its error but leaves the state as it was. The per-file
 * results are collected in request order, reversed, and returned as one load-result response with
 * the updated state.
 */
#include "state/Loading.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "panes/FileAudio.h"
#include "state/StateOps.h"

#include <algorithm>

namespace state {

using foundation::LogArgs;
using foundation::LogCategory;
namespace Log = foundation::Log;
namespace Format = foundation::Format;

namespace {

// Hands out the counter's current value and advances it with a checked add, so ids taken one after
// another keep increasing.
int64_t takeRecordingId(AppState &s) {
    const int64_t id = s.nextRecordingId;
    s.nextRecordingId = foundation::Checked::add(id, 1);
    return id;
}

// Everything after the last '/', or the whole name when it has none: "a/b.wav" gives "b.wav" and
// "dir/" gives "".
std::string lastPathPiece(const std::string &fileName) {
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Compares byte ranges only, so any non-ASCII byte is dropped from a recording name.
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The recording made of a file's two opens: numbered, named, positioned at
// the default position.
Recording makeRecording(const std::shared_ptr<panes::FileAudio> &audio, const std::string &fileName, int64_t id,
                        const std::string &publicId, const AppState &s) {
    const AudioDescription description = audio->description();
    Log::info(LogCategory::App,
              "makeRecording: successfully opened <file:%1> with rate %2, using tempDir %3, giving it recording id "
              "%4 (publicId id %5)",
              [&] {
                  return LogArgs{lastPathPiece(fileName), Format::real(description.sampleRate),
                                 s.status.context->tempDir.pathOr("*none*"), Format::integer(id), publicId};
              });
    Log::info(LogCategory::App, "makeRecording: original source rate = %1, sourceMono24kHz rate = %2", [&] {
        return LogArgs{Format::real(audio->frames().rate), Format::real(audio->framesMono24kHz().rate)};
    });
    Recording r;
    r.info.id = id;
    r.info.publicId = publicId;
    r.info.audioDescription = description;
    r.info.audio = audio;
    // A new recording starts at the presentation's default position, not at the position of any
    // recording already loaded.
    r.position = s.presentation.defaultPosition;
    return r;
}

AppState withRecording(AppState s, int64_t id, Recording r) {
    const std::shared_ptr<RecordingAudio> audio = r.info.audio;
    s.recordings = inserted(std::move(s.recordings), id, std::move(r));
    // Only the first recording added while no playback exists becomes the playback source, with
    // its other fields zeroed; later loads leave playback on its audio.
    if (!s.playback) s.playback = Playback{0, 0, audio};
    // The duration hint is recomputed over all recordings, and both just-created and
    // just-cleaned-up are cleared because the state now holds a recording.
    s.presentation.durationHint = longestDuration(s.recordings);
    s.status.justCreated = false;
    s.status.justCleanedUp = false;
    return s;
}

}  // namespace

std::string recordingName(const std::string &fileName) {
    const std::string last = lastPathPiece(fileName);
    if (last.empty()) return "unknown";
    size_t at = 0;
    while (at < last.size() && last[at] == '.') ++at;
    if (at == last.size()) return "unknown";
    const size_t end = last.find('.', at);
    const std::string piece = last.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string name;
    for (char c : piece)
        if (isAsciiAlnum(c)) name += c;
    return name;
}

StepResult loadFiles(AppState s, const std::vector<std::string> &filenames, const foundation::ClockFn &clock) {
    std::vector<protocol::FileLoadResult> files;
    files.reserve(filenames.size());
    for (const std::string &fileName : filenames) {
        foundation::Result<audiofile::FileOpens> opened =
            audiofile::openRecordingFile(fileName, s.status.context->tempDir, clock);
        // A failed open lists its error with the file name, and the loop goes on, so later files
        // still load.
        if (!opened) {
            Log::info(LogCategory::App, "Load of \"%1\" failed: %2",
                      [&] { return LogArgs{fileName, opened.error()}; });
            files.push_back(protocol::FileLoadFailed{opened.error(), fileName});
            continue;
        }
        const std::string name = recordingName(fileName);
        // The id is taken only after a successful open, so files that fail use up no ids.
        const int64_t id = takeRecordingId(s);
        const std::string publicId = Format::integer(id) + "/" + name;
        auto audio = std::make_shared<panes::FileAudio>(std::move(*opened));
        s = withRecording(std::move(s), id, makeRecording(audio, fileName, id, publicId, s));
        Log::info(LogCategory::App, "Load of \"%1\" succeeded: recording %2",
                  [&] { return LogArgs{fileName, publicId}; });
        files.push_back(protocol::FileLoaded{fileName, publicId});
    }
    // The answer lists the last requested file first.
    std::reverse(files.begin(), files.end());
    // Moved in, not listed: a list of responses would copy every entry.
    StepResult result{std::move(s), {}};
    result.responses.push_back(responses::loadResult(std::move(files)));
    return result;
}

}  // namespace state
