// Opening the audio files of recordings and of the alignment reference. Each
// file is opened twice: unchanged (all channels, the file's own rate) for
// playback and display, and as the one-channel 24000 Hz analysis source.
// The close action of every successful open is registered with the
// file-close callbacks at once; when the second open fails, the first is
// closed at once, so a file either opens whole or leaves nothing open.
#pragma once

#include "audiofile/AudioSource.h"

#include <optional>
#include <string>

namespace audiofile {

inline constexpr double analysisRate = 24000.0;

struct FileOpens {
    Opened full;
    Opened analysis;
};

struct FileOpenResult {
    std::optional<FileOpens> opened;
    std::string failure;
};

// The opens of a file of a load-files request (logs "Loading audio from
// \"<path>\"..." under "app" first).
FileOpenResult openRecordingFile(const std::string &path, const std::optional<std::string> &tempDir);

// The opens of the alignment reference, with their "setAlignmentReference'"
// messages under "app".
FileOpenResult openReferenceFile(const std::string &path, const std::optional<std::string> &tempDir);

}  // namespace audiofile
