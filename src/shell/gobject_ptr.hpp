#pragma once
// Owns one reference of a GObject.

#include <glib-object.h>

#include <utility>

namespace ostrel {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return).
  explicit GObjectPtr(T* owned) : object_(owned) {}
  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_)
      g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_)
      g_object_unref(object_);
  }

  static GObjectPtr adopt_ref(T* borrowed) {
    if (borrowed)
      g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace ostrel
