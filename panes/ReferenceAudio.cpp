/*
 * Wraps a reference file, opened through audiofile::openReferenceFile, as a FileAudio behind the
 * RecordingAudio interface. It closes that audio early only when fileAudio finds a FileAudio
 * behind the pointer.
 */
#include "panes/ReferenceAudio.h"

#include "panes/FileAudio.h"

namespace panes {

foundation::Result<std::shared_ptr<RecordingAudio>> openReferenceAudio(const std::string &fileName,
                                                                       const storage::TempFolder &tempDir,
                                                                       const foundation::ClockFn &clock) {
    foundation::Result<audiofile::FileOpens> opened = audiofile::openReferenceFile(fileName, tempDir, clock);
    // A failed open passes its failure on unchanged, so no audio object is made.
    if (!opened) return opened.failure();
    return std::shared_ptr<RecordingAudio>(std::make_shared<FileAudio>(std::move(*opened)));
}

void closeReferenceAudio(const std::shared_ptr<RecordingAudio> &audio) {
    if (FileAudio *file = fileAudio(audio)) file->close();
}

}  // namespace panes
