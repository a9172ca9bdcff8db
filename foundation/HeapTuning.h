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
// process. Only for the C library that has these settings; elsewhere it does
// nothing. Called once, before any work.
void keepFreedMemoryForReuse();

}  // namespace foundation
