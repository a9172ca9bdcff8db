// How the C library's allocator hands memory back to the system.
#pragma once

namespace foundation {

// Keeps freed memory in the process for reuse instead of handing it back to
// the system after every large free. A render or a read-back builds windows of
// a few megabytes of columns (a thousand small vectors, or one large one) and
// drops them again; by default the allocator gives the top of the heap back
// once more than 128 KiB are free there and maps every block of 128 KiB or
// more afresh, so each window pays a page fault per 4 KiB page it touches.
// This sets, from the start, the limits the allocator would reach by itself
// only after freeing a block of the largest size it adapts to: blocks below
// 32 MiB come from the heap, and up to 64 MiB of free heap stay in the
// process. Only for the C library that has these settings; elsewhere it
// does nothing. Called once, before any work.
void keepFreedMemoryForReuse();

// While a large release goes on (on: true) a small freed block is merged
// with its free neighbours as it is freed, beyond the per-size cache of a
// few blocks, instead of waiting on the allocator's deferred lists of small
// blocks (its "fast bins"); off: the lists again, which serve the analyses'
// churn of small blocks faster. With the lists on during a release, the
// millions of small blocks of an ended session's columns, freed a slice at
// a time between requests, piled up there, and the next free of a block of
// 64 KiB or more merged them all at once: 0.3 s in one free, which held a
// request behind it. Switching merges what the lists hold (few blocks while
// they are off). Only for the C library that has the setting; elsewhere it
// does nothing.
void mergeFreedBlocksAtOnce(bool on);

// Hands the free memory of the heap back to the system: the free pages in
// the middle of the heap as well as at its top (the C library's
// `malloc_trim(0)`), which the settings above keep in the process. For after
// a large release (an ended session's analyses), once nothing more is being
// freed, so that the process's resident memory falls back to what it uses.
// Only for the C library that has it; elsewhere it does nothing.
//
// It cannot be cut into steps: it walks the whole heap and gives back every
// free run of pages, one system call each (about a microsecond a page on
// the development machine, a virtual machine). Since a release merges freed
// blocks as they go (above), that is all it does: about 50 ms for the
// 470 MB of a three-hour pitch track. Called again after every step, it would give back
// the same runs again each time (80-100 ms a call), so it is called once,
// when the release is over.
void giveFreedMemoryBack();

}  // namespace foundation
