// GLib's slice allocator, told before GLib starts. Linked into the program as an object of its
// own (not through a library archive, which would leave it out: nothing calls it).

#include <glib.h>

#include <string_view>

namespace {

// GLib before 2.76 keeps every block its slice allocator ever handed out in caches of its own
// and never gives them back: a tray menu that listed two thousand devices leaves tens of MB
// behind once they are gone. Taken from the C library's heap instead, the blocks go back to
// the system when the heap is trimmed. A G_SLICE the user set decides instead. Runs before a
// sanitizer's runtime may have started, so it is left uninstrumented.
[[gnu::no_sanitize_address]] void take_glib_slices_from_the_heap(int, char**, char** environment) {
  for (char** entry = environment; entry && *entry; ++entry) {
    if (std::string_view(*entry).starts_with("G_SLICE="))
      return;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_slice_set_config(G_SLICE_CONFIG_ALWAYS_MALLOC, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// GLib reads its setting when it hands out its first slice, inside its own constructors: too
// early for main, or for a G_SLICE put in the environment then. The executable's
// pre-initialisation runs ahead of every shared library's constructors.
[[gnu::used, gnu::section(".preinit_array")]] void (*const kTakeGlibSlicesFromTheHeap)(
    int, char**, char**) = take_glib_slices_from_the_heap;

}  // namespace
