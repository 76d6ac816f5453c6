#include "platform/freed_memory.hpp"

#include <malloc.h>

namespace ostrel {

void keep_freed_buffers_for_reuse() {
  // Fixed thresholds; setting them also stops glibc's adjusting them while running. The free
  // top a thread's heap keeps stays there until that heap frees again, which after a burst
  // may be never, and every worker has a heap of its own: half a MiB each keeps a layout
  // stream's buffers (no more page faults than with 2 MiB) and leaves 4 MiB less behind
  // after a storm of 2,000 devices.
  constexpr int kMapAbove = 1024 * 1024;
  (void)::mallopt(M_MMAP_THRESHOLD, kMapAbove);
  (void)::mallopt(M_TRIM_THRESHOLD, kMapAbove / 2);
}

void return_freed_memory() {
  (void)::malloc_trim(0);
}

}  // namespace ostrel
