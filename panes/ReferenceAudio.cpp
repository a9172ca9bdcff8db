#include "panes/ReferenceAudio.h"

#include "panes/FileAudio.h"

namespace panes {

ReferenceOpenResult openReferenceAudio(const std::string &fileName, const storage::TempFolder &tempDir) {
    audiofile::FileOpenResult opened = audiofile::openReferenceFile(fileName, tempDir);
    if (!opened.opened) return {nullptr, opened.failure};
    return {std::make_shared<FileAudio>(std::move(*opened.opened)), {}};
}

void closeReferenceAudio(const std::shared_ptr<RecordingAudio> &audio) {
    if (FileAudio *file = fileAudio(audio)) file->close();
}

}  // namespace panes
