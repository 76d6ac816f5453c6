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

// The targets, then the contents of the first wanted target that is offered.
using Contents = std::optional<std::vector<std::uint8_t>>;
struct ContentsRequest {
  std::function<const char*(const std::vector<std::string>&)> choose;
  Promise<PasteboardResult<Contents>> promise;
};

void on_contents(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<ContentsRequest> request(static_cast<ContentsRequest*>(data));
  const gint length = gtk_selection_data_get_length(selection);
  if (length < 0) {
    request->promise->set_value(Contents());
    return;
  }
  const guchar* bytes = gtk_selection_data_get_data(selection);
  request->promise->set_value(Contents(std::in_place, bytes, bytes + length));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
  std::unique_ptr<ContentsRequest> request(static_cast<ContentsRequest*>(data));
  const char* target = request->choose(target_names(atoms, count));
  if (target == nullptr) {
    request->promise->set_value(Contents());
    return;
  }
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern(target, FALSE), on_contents,
                                 request.release());
}

PasteboardResult<Contents> read_contents(
    std::function<const char*(const std::vector<std::string>&)> choose) {
  return on_main_loop<Contents>([choose = std::move(choose)](auto promise) mutable {
    GtkClipboard* clipboard = general_clipboard();
    if (clipboard == nullptr) {
      promise->set_value(fail(std::string(kPasteboardNotSupported)));
      return;
    }
    gtk_clipboard_request_targets(clipboard, on_targets,
                                  new ContentsRequest{std::move(choose), std::move(promise)});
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
      GtkClipboard* clipboard = general_clipboard();
      if (clipboard == nullptr) {
        promise->set_value(fail(std::string(kPasteboardNotSupported)));
        return;
      }
      gtk_clipboard_request_text(
          clipboard,
          [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<Promise<PasteboardResult<std::optional<std::string>>>> answer(
                static_cast<Promise<PasteboardResult<std::optional<std::string>>>*>(data));
            (*answer)->set_value(text == nullptr ? std::optional<std::string>()
                                                 : std::optional<std::string>(text));
          },
          new Promise<PasteboardResult<std::optional<std::string>>>(std::move(promise)));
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
