// Opening the audio files of recordings and of the alignment reference. Each
// file is opened twice: unchanged (all channels, the file's own rate) for
// playback and display, and as the one-channel 24000 Hz analysis source.
// The close action of every successful open is registered at once with the
// file-close callbacks of the folder (TempFolder::closes), when it has them; when the second open fails, the first is
// closed at once, so a file either opens whole or leaves nothing open.
#pragma once

#include "audiofile/AudioSource.h"
#include "foundation/Result.h"
#include "storage/OpenDescriptors.h"

#include <optional>
#include <string>

namespace audiofile {

inline constexpr double analysisRate = 24000.0;

// The lowest sample rate of a file that is opened at all. The analysis of
// the file at its own rate with the shortest hop, the tracked detail of the
// magnitude spectrogram (frames of the power of two at or above a twelfth of
// the rate, hop an eighth of a frame), needs a hop of one frame at least:
// 60 Hz gives frames of 8 and a hop of 1, 59 Hz frames of 4 and no hop. A
// lower rate is refused at load: "Sample rate <r> Hz is below the lowest
// accepted, 60 Hz".
inline constexpr double lowestRate = 60.0;

struct FileOpens {
    Opened full;
    Opened analysis;
};

// A file is opened twice as a foundation::Result<FileOpens>: both opens, or
// why the file could not be opened: the failure's kind (FileNotFound,
// InvalidFileFormat, UnknownFileType, ...) and its text, the load result's
// error.

// The opens of a file of a load-files request (logs "Loading audio from
// \"<path>\"..." under "app" first). Their reads compare their deadlines with
// `clock`.
foundation::Result<FileOpens> openRecordingFile(const std::string &path, const storage::TempFolder &tempDir,
                                                const foundation::ClockFn &clock);

// The opens of the alignment reference, with their "setAlignmentReference'"
// messages under "app".
foundation::Result<FileOpens> openReferenceFile(const std::string &path, const storage::TempFolder &tempDir,
                                                const foundation::ClockFn &clock);

}  // namespace audiofile
