#pragma once
// Process-wide state is created on first use and never destroyed: worker threads that are
// still running while the process exits must never meet a destroyed lock or registry.

#include <cstddef>
#include <new>
#include <utility>

namespace ostrel {

template <class T>
class ProcessWide {
 public:
  template <class... Args>
  explicit ProcessWide(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  ProcessWide(const ProcessWide&) = delete;
  ProcessWide& operator=(const ProcessWide&) = delete;
  // Deliberately no destructor call for T.
  ~ProcessWide() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
};

}  // namespace ostrel
