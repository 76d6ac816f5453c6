#pragma once
// Hands memory freed after a burst of work (large layouts sent to many devices, a storm of
// devices that came and went) back to the system once the device server has gone quiet.

namespace ostrel {

// Notes work that freed, or will free, much memory. Cheap; call it as often as such work
// happens: the memory is returned once, a little after the last call.
void return_memory_when_quiet();

}  // namespace ostrel
