// Opening the audio file chosen as the alignment reference.
#pragma once

#include "foundation/Result.h"
#include "panes/PaneTypes.h"
#include "storage/OpenDescriptors.h"

#include <memory>
#include <optional>
#include <string>

namespace panes {

// Opens the file as the reference (it is opened as a recording would be, in
// the temporary directory given): its audio, or why it could not be opened
// (its kind and text).
foundation::Result<std::shared_ptr<RecordingAudio>> openReferenceAudio(const std::string &fileName,
                                                                       const storage::TempFolder &tempDir,
                                                                       const foundation::ClockFn &clock);

// Closes a reference's audio now (its stream and decode cache go at once
// rather than at the end of the session); the file-close callbacks that
// still hold it later do nothing. Audio of any other kind is left alone.
void closeReferenceAudio(const std::shared_ptr<RecordingAudio> &audio);

}  // namespace panes
