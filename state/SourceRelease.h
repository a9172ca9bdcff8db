// Giving back the decode caches of the analysis sources nothing reads any
// more. Every recording's one-channel 24 kHz analysis source is decoded into
// a cache file as long as the recording (a few hundred megabytes an hour);
// once the recording's analyses have read it, the waveform and the other
// modes that draw the file at its own rate never read it again. Its readers:
//
//   - a recording's alignment, until its features are made (the warping
//     reads only those); no reference set yet counts as a reader to come;
//   - the reference recording's salient moments and tuning (the only
//     recording that has them), and the alignments of all the others,
//     which read its tuning and features;
//   - the recording's regions whose pane reads the analysis source (the
//     constant-Q, pitch, vectrogram, reassigning and melodic-range panes and
//     the tracked details), on view or not.
//
// When none of them remains and the server's own files in the temporary
// folder take half the hidden regions' limit or more (state/TempBudget.h:
// at most 2 GB by default), the cache is given up (its file goes to the
// folder's removal list) and the source's frame count stays known; a later
// reader (a reference set again, a new mode's pane) decodes it once more
// and reads the same frames. Below that the caches stay: decoding again costs about a
// third of a CPU second a minute of audio, for every recording, in the
// first view that reads them. The check is made after each analysis step;
// it only ever gives back a finished cache.
#pragma once

#include "state/AppState.h"

namespace state {

// Whether the recording's analysis source has no remaining reader.
bool analysisSourceUnread(const AppState &s, int64_t recordingId);

// Whether the server's own files in the temporary folder take half the
// hidden regions' limit or more (counted from its own records, whatever
// else the folder holds).
bool folderCrowded(const AppState &s);

// When the folder is crowded, gives up the finished caches of the
// recordings' analysis sources without a remaining reader; returns how many
// were given up. The reference's own
// open (read only when no recording is loaded from its file) keeps its
// cache while the reference is set.
int64_t releaseUnreadAnalysisSources(const AppState &s);

}  // namespace state
