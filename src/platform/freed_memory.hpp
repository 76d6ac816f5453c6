#pragma once
// How the process's allocator treats freed buffers of a few hundred kilobytes.

namespace ostrel {

// Layouts and other large messages are built and freed many times a second under load. By
// default the C library hands such buffers back to the system on free and takes fresh pages
// for the next one, and every fresh page is a page fault: about a millisecond for a 108 KB
// layout. Buffers up to 1 MiB stay in the heap for reuse instead. Once, at start, before any
// thread.
void keep_freed_buffers_for_reuse();

// Gives the system back the freed memory every heap of the process holds: what the reuse
// above keeps, and what each thread's heap kept after a burst. Walks every heap (a few
// milliseconds at most); call it off the runtime, after the burst.
void return_freed_memory();

}  // namespace ostrel
