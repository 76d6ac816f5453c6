// The pasteboard on Linux: the GTK clipboard (the CLIPBOARD selection), used only on the GTK
// main thread. Each step is posted to the default main context and its answer awaited here,
// on the blocking pool; the main thread itself never waits for another program.
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <utility>
#include <variant>

#include "core/process_wide.hpp"
#include "platform/gtk/gtk_services.hpp"
#include "platform/gtk/main_context.hpp"

namespace ostrel {

namespace {

// GTK gives up on a silent clipboard owner by itself; this only guards against a main loop
// that does not run at all.
constexpr auto kMainLoopPatience = std::chrono::seconds(60);

constexpr const char* kUriListTarget = "text/uri-list";
// What file managers put on the clipboard for copied files: "copy" and one URI per line.
constexpr const char* kFileManagerTarget = "x-special/gnome-copied-files";
constexpr std::array<const char*, 3> kImageTargets = {"image/png", "image/tiff", "image/jpeg"};
// The text forms GTK turns into UTF-8, the best first.
constexpr std::array<const char*, 5> kTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                     "COMPOUND_TEXT", "TEXT", "STRING"};

template <class T>
using Promise = std::shared_ptr<std::promise<T>>;

// Runs `start` on the main thread and waits for the value it (or a callback it arranged)
// hands to the promise.
template <class T>
PasteboardResult<T> on_main_loop(std::function<void(Promise<PasteboardResult<T>>)> start) {
  auto promise = std::make_shared<std::promise<PasteboardResult<T>>>();
  auto answer = promise->get_future();
  post_to_main_context(
      [start = std::move(start), promise]() mutable { start(std::move(promise)); });
  if (answer.wait_for(kMainLoopPatience) != std::future_status::ready)
    return fail(pasteboard_other_error("the main loop did not answer"));
  return answer.get();
}

GtkClipboard* general_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr)
    return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

std::vector<std::string> target_names(GdkAtom* atoms, gint count) {
  std::vector<std::string> names;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    names.emplace_back(name);
    g_free(name);
  }
  return names;
}

bool offers(const std::vector<std::string>& targets, std::string_view target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// One conversion of the CLIPBOARD selection, answered on a requestor window of its own.
// GtkClipboard's own requests answer nothing (length -1) for every read after the first one
// that came in parts (INCR: anything above a few hundred KB, such as a screenshot), until the
// process restarts; a conversion on a fresh window has no such memory.
using ConversionDone = std::function<void(GtkSelectionData*)>;

void destroy_requestor(GtkWidget* requestor) {
  // Not from inside its own signal emission.
  g_idle_add(
      +[](gpointer widget) -> gboolean {
        gtk_widget_destroy(static_cast<GtkWidget*>(widget));
        return G_SOURCE_REMOVE;
      },
      requestor);
}

void on_selection_received(GtkWidget* requestor, GtkSelectionData* selection, guint,
                           gpointer data) {
  auto* done = static_cast<ConversionDone*>(data);
  if (auto run = std::exchange(*done, nullptr))
    run(selection);
  destroy_requestor(requestor);
}

void convert_clipboard(GdkAtom target, ConversionDone done) {
  GtkWidget* requestor = gtk_invisible_new();
  gtk_widget_realize(requestor);
  auto* held = new ConversionDone(std::move(done));
  g_signal_connect_data(
      requestor, "selection-received", G_CALLBACK(on_selection_received), held,
      +[](gpointer data, GClosure*) { delete static_cast<ConversionDone*>(data); },
      GConnectFlags{});
  if (gtk_selection_convert(requestor, GDK_SELECTION_CLIPBOARD, target, GDK_CURRENT_TIME) ==
      FALSE) {
    if (auto run = std::exchange(*held, nullptr))
      run(nullptr);
    destroy_requestor(requestor);
  }
}

std::vector<std::string> offered_targets(GtkSelectionData* selection) {
  GdkAtom* atoms = nullptr;
  gint count = 0;
  if (selection == nullptr || gtk_selection_data_get_targets(selection, &atoms, &count) == FALSE)
    return {};
  auto names = target_names(atoms, count);
  g_free(atoms);
  return names;
}

// The targets, then the contents of the first wanted target that is offered.
using Contents = std::optional<std::vector<std::uint8_t>>;
using TargetChoice = std::function<const char*(const std::vector<std::string>&)>;

PasteboardResult<Contents> read_contents(TargetChoice choose) {
  return on_main_loop<Contents>([choose = std::move(choose)](auto promise) mutable {
    if (general_clipboard() == nullptr) {
      promise->set_value(fail(std::string(kPasteboardNotSupported)));
      return;
    }
    convert_clipboard(
        gdk_atom_intern_static_string("TARGETS"),
        [choose = std::move(choose), promise](GtkSelectionData* offered) {
          const char* target = choose(offered_targets(offered));
          if (target == nullptr) {
            promise->set_value(Contents());
            return;
          }
          convert_clipboard(gdk_atom_intern(target, FALSE), [promise](GtkSelectionData* got) {
            const gint length = got == nullptr ? -1 : gtk_selection_data_get_length(got);
            if (length < 0) {
              promise->set_value(Contents());
              return;
            }
            const guchar* bytes = gtk_selection_data_get_data(got);
            promise->set_value(Contents(std::in_place, bytes, bytes + length));
          });
        });
  });
}

std::vector<std::string> paths_of_uris(std::string list, bool file_manager_form) {
  std::vector<std::string> paths;
  if (file_manager_form) {
    // "copy" or "cut" first, then one URI per line.
    const auto first_end = list.find('\n');
    list = first_end == std::string::npos ? std::string() : list.substr(first_end + 1);
    for (auto& c : list)
      if (c == '\n')
        c = '\r';
  }
  gchar** uris = g_uri_list_extract_uris(list.c_str());
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// The files we put on the clipboard, served to whoever asks until another owner takes over.
struct OfferedFiles {
  std::string uri_list;
  std::string file_manager_list;
};

void serve_files(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* files = static_cast<const OfferedFiles*>(data);
  const std::string& text = info == 0 ? files->uri_list : files->file_manager_list;
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(text.data()),
                         static_cast<gint>(text.size()));
}

void drop_files(GtkClipboard*, gpointer data) {
  delete static_cast<OfferedFiles*>(data);
}

class GtkPasteboard final : public Pasteboard {
 public:
  PasteboardResult<std::vector<std::string>> file_paths() override {
    // Decided on the main thread, read here once the answer came (or never, after giving up).
    auto file_manager_form = std::make_shared<std::atomic<bool>>(false);
    auto contents = read_contents([file_manager_form](const auto& targets) -> const char* {
      if (offers(targets, kUriListTarget))
        return kUriListTarget;
      if (offers(targets, kFileManagerTarget)) {
        file_manager_form->store(true);
        return kFileManagerTarget;
      }
      return nullptr;
    });
    if (!contents)
      return fail(std::move(contents).error());
    if (!*contents)
      return std::vector<std::string>();
    const auto& bytes = **contents;
    return paths_of_uris(std::string(bytes.begin(), bytes.end()), file_manager_form->load());
  }

  PasteboardResult<std::optional<std::string>> text() override {
    return on_main_loop<std::optional<std::string>>([](auto promise) {
      if (general_clipboard() == nullptr) {
        promise->set_value(fail(std::string(kPasteboardNotSupported)));
        return;
      }
      convert_clipboard(
          gdk_atom_intern_static_string("TARGETS"), [promise](GtkSelectionData* offered) {
            const auto targets = offered_targets(offered);
            const auto chosen =
                std::find_if(kTextTargets.begin(), kTextTargets.end(),
                             [&](const char* target) { return offers(targets, target); });
            if (chosen == kTextTargets.end()) {
              promise->set_value(std::optional<std::string>());
              return;
            }
            convert_clipboard(gdk_atom_intern(*chosen, FALSE), [promise](GtkSelectionData* got) {
              // GTK turns each text form into UTF-8; nothing for a refused or unreadable one.
              guchar* text = got == nullptr ? nullptr : gtk_selection_data_get_text(got);
              std::optional<std::string> answer;
              if (text != nullptr)
                answer.emplace(reinterpret_cast<const char*>(text));
              g_free(text);
              promise->set_value(std::move(answer));
            });
          });
    });
  }

  PasteboardResult<std::optional<std::vector<std::uint8_t>>> image_data() override {
    return read_contents([](const auto& targets) -> const char* {
      for (const char* target : kImageTargets) {
        if (offers(targets, target))
          return target;
      }
      return nullptr;
    });
  }

  Status write_text(const std::string& text) override {
    return as_status(on_main_loop<std::monostate>([text](auto promise) {
      GtkClipboard* clipboard = general_clipboard();
      if (clipboard == nullptr) {
        promise->set_value(fail(std::string(kPasteboardNotSupported)));
        return;
      }
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      promise->set_value(std::monostate());
    }));
  }

  Status write_files(const std::vector<std::string>& paths) override {
    auto files = std::make_unique<OfferedFiles>();
    files->file_manager_list = "copy";
    for (const auto& path : paths) {
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      if (uri == nullptr)
        continue;
      files->uri_list += std::string(uri) + "\r\n";
      files->file_manager_list += "\n" + std::string(uri);
      g_free(uri);
    }
    return as_status(
        on_main_loop<std::monostate>([files = std::shared_ptr<OfferedFiles>(std::move(files)),
                                      empty = paths.empty()](auto promise) {
          GtkClipboard* clipboard = general_clipboard();
          if (clipboard == nullptr) {
            promise->set_value(fail(std::string(kPasteboardNotSupported)));
            return;
          }
          static const GtkTargetEntry kTargets[] = {
              {const_cast<gchar*>(kUriListTarget), 0, 0},
              {const_cast<gchar*>(kFileManagerTarget), 0, 1},
          };
          // Owning the clipboard with nothing to offer empties it for everyone.
          const bool owned = gtk_clipboard_set_with_data(
                                 clipboard, kTargets, empty ? 0 : G_N_ELEMENTS(kTargets),
                                 serve_files, drop_files, new OfferedFiles(*files)) != FALSE;
          if (!owned)
            promise->set_value(
                fail(pasteboard_other_error("gtk_clipboard_set_with_data returned false")));
          else
            promise->set_value(std::monostate());
        }));
  }

  Status write_image(RgbaImage rgba) override {
    auto shared = std::make_shared<const RgbaImage>(std::move(rgba));
    return as_status(on_main_loop<std::monostate>([shared](auto promise) {
      const RgbaImage& image = *shared;
      GtkClipboard* clipboard = general_clipboard();
      if (clipboard == nullptr) {
        promise->set_value(fail(std::string(kPasteboardNotSupported)));
        return;
      }
      GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                         static_cast<int>(image.height));
      if (pixbuf == nullptr) {
        promise->set_value(fail(std::string(kPasteboardConversionFailure)));
        return;
      }
      const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
      guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
      const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
      for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(rows + y * stride, image.pixels.data() + y * row_bytes, row_bytes);
      gtk_clipboard_set_image(clipboard, pixbuf);
      g_object_unref(pixbuf);
      promise->set_value(std::monostate());
    }));
  }

 private:
  static Status as_status(PasteboardResult<std::monostate> result) {
    if (!result)
      return fail(std::move(result).error());
    return {};
  }
};

}  // namespace

Pasteboard& gtk_pasteboard() {
  static ProcessWide<GtkPasteboard> pasteboard;
  return pasteboard.get();
}

}  // namespace ostrel
