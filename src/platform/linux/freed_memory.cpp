#include "platform/freed_memory.hpp"

#include <malloc.h>

namespace ostrel {

void keep_freed_buffers_for_reuse() {
  // Fixed thresholds in glibc's own ratio (it trims above twice the mapping threshold);
  // setting them also stops its adjusting them while running.
  constexpr int kMapAbove = 1024 * 1024;
  (void)::mallopt(M_MMAP_THRESHOLD, kMapAbove);
  (void)::mallopt(M_TRIM_THRESHOLD, 2 * kMapAbove);
}

void return_freed_memory() {
  (void)::malloc_trim(0);
}

}  // namespace ostrel
