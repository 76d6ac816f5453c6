#pragma once
// Owning handles for GLib and GTK objects, so every reference we take is dropped exactly once.

#include <glib-object.h>
#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace ostrel {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One strong reference to a GObject of type T.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes the object's floating reference as ours, or adds a reference when it has none.
template <class T>
GObjectPtr<T> ref_sink(T* object) {
  g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

// A toplevel-like widget (a window, a popup menu) is also held by GTK itself: dropping our
// reference alone would leave it alive, so it is destroyed first.
struct WidgetDestroy {
  void operator()(GtkWidget* widget) const {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
};
using OwnedWidget = std::unique_ptr<GtkWidget, WidgetDestroy>;

// A shared reference to a GObject: copies add a reference, for handlers that outlive the
// call that handed the object over.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller owns (a "transfer full" return).
  explicit GObjectRef(T* owned) : object_(owned) {}
  GObjectRef(const GObjectRef& other) : object_(other.object_) {
    if (object_)
      g_object_ref(object_);
  }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectRef() {
    if (object_)
      g_object_unref(object_);
  }

  // Adds our own reference to an object someone else owns.
  static GObjectRef share(T* borrowed) {
    if (borrowed)
      g_object_ref(borrowed);
    return GObjectRef(borrowed);
  }

  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace ostrel
