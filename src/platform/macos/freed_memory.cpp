#include "platform/freed_memory.hpp"

namespace ostrel {

// The thresholds are glibc's; the system allocator here is left as it is.
void keep_freed_buffers_for_reuse() {}

void give_freed_memory_back() {}

}  // namespace ostrel
