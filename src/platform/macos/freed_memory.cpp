#include "platform/freed_memory.hpp"

namespace ostrel {

// The thresholds are glibc's; the system allocator here is left as it is.
void keep_freed_buffers_for_reuse() {}

// The system allocator returns freed memory on its own.
void return_freed_memory() {}

}  // namespace ostrel
