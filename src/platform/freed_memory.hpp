#pragma once
// How the process's allocator treats freed buffers of a few hundred kilobytes.

namespace ostrel {

// Layouts and other large messages are built and freed many times a second under load. By
// default the C library hands such buffers back to the system on free and takes fresh pages
// for the next one, and every fresh page is a page fault: about a millisecond for a 108 KB
// layout. Buffers up to 1 MiB stay in the heap for reuse instead. Once, at start, before any
// thread.
void keep_freed_buffers_for_reuse();

// Hands the heap's free pages back to the system, every thread's arena included: after a
// burst of work on the runtime's workers (thousands of runs ended at once) their arenas keep
// what the burst freed, below the trim threshold, for the life of the process otherwise.
// Takes milliseconds on a large heap: call it rarely, off the runtime's workers.
void give_freed_memory_back();

}  // namespace ostrel
