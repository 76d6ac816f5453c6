#pragma once
#include <memory>
#include <string>

#include "core/async_queue.hpp"

namespace ostrel {

// Replies for one device only (clipboard answers): an unbounded queue of JSON texts that its
// session writes out. Texts pushed after the session ended are dropped.
using SessionOutbox = std::shared_ptr<AsyncQueue<std::string>>;

}  // namespace ostrel
