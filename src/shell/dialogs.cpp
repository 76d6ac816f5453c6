/*
 * Turns a page's dialog call into a GTK dialog and answers it from the dialog's response signal.
 * The text fields are read first, then the filters for a chooser, so a wrongly typed argument is
 * answered with an error before a window exists. The reply then moves into a heap-allocated
 * PendingDialog, which travels as the signal's data pointer; the response handler takes ownership
 * back, replies and frees it. The shell is held weakly, so an operation that outlives it opens its
 * dialog without a parent.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include "core/app_prefs.hpp"
#include "core/product.hpp"
#include "shell/call_args.hpp"

namespace ostrel {

namespace {

struct PendingDialog {
  BridgeReply reply;
  // Decides the form of the answer: true or false for a question, null for a plain message.
  bool question = false;
};

// Labels in the interface's language when the page gives none (window.alert and
// window.confirm give none).
struct DefaultLabels {
  const char* ok;
  const char* cancel;
  const char* yes;
  const char* no;
  const char* open;
  const char* save;
};

// Asked anew for each dialog, so a change of language shows in the next one opened.
DefaultLabels default_labels() {
  if (is_english_locale())
    return {"OK", "Cancel", "Yes", "No", "Open", "Save"};
  return {"Đồng ý", "Hủy", "Có", "Không", "Mở", "Lưu"};
}

// Closing the dialog with Escape or from its title bar gives neither YES nor OK, so a question
// closed that way answers false, just as its No button does.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  pending->reply(pending->question ? to_compact_json(Json(yes)) : std::string("null"));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Answers with the chosen path, or with null when the user cancels or GTK has no local file name
// for the choice. A native dialog is not a widget: the unref gives back the reference that
// show_chooser got on creating it.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      result = std::string(path);
      g_free(path);
    }
  }
  pending->reply(to_compact_json(result));
  g_object_unref(dialog);
}

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Filters as the page gives them: [{"name": "Audio", "extensions": ["mp3", "wav"]}].
Expected<std::vector<FileFilter>, std::string> read_filters(const CallArgs& args) {
  auto given = args.any("filters");
  std::vector<FileFilter> filters;
  // A missing key makes any() fail, and here that means the same as null: no filters, not an
  // error.
  if (!given || given->is_null())
    return filters;
  auto wrong = [&](const std::string& what) { return fail(args.invalid("filters", what)); };
  if (!given->is_array())
    return wrong(invalid_type(*given, "a sequence"));
  for (const auto& entry : *given) {
    if (!entry.is_object())
      return wrong(invalid_type(entry, "a map"));
    // Reads one entry with the same argument reader as a call, under the name "filter"; wrong()
    // then wraps its message as an error of `filters`.
    const CallArgs fields("filter", entry);
    auto name = fields.optional_text("name");
    if (!name)
      return wrong(name.error());
    FileFilter filter{name->value_or(""), {}};
    auto extensions = fields.any("extensions");
    if (extensions && !extensions->is_null()) {
      if (!extensions->is_array())
        return wrong(invalid_type(*extensions, "a sequence"));
      for (const auto& extension : *extensions) {
        if (!extension.is_string())
          return wrong(invalid_type(extension, "a string"));
        filter.extensions.push_back(extension.get<std::string>());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// The optional text fields of a dialog call, read in one go; the first wrong one is the error.
struct DialogTexts {
  std::optional<std::string> message, title, kind, buttons, ok_label, cancel_label, default_path;
};

Expected<DialogTexts, std::string> read_texts(const CallArgs& args) {
  DialogTexts texts;
  // Pairs the page's key with the field it fills. The order matters when several are wrong: the
  // first one listed is the one reported.
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"message", &texts.message},
      {"title", &texts.title},
      {"kind", &texts.kind},
      {"buttons", &texts.buttons},
      {"okLabel", &texts.ok_label},
      {"cancelLabel", &texts.cancel_label},
      {"defaultPath", &texts.default_path}};
  for (const auto& [key, target] : fields) {
    auto value = args.optional_text(key);
    if (!value)
      return fail(std::move(value).error());
    *target = std::move(*value);
  }
  return texts;
}

// Gives null when the shell is gone or its window is hidden; the dialogs accept that and open on
// their own.
GtkWindow* parent_window(const std::weak_ptr<GtkShell>& shell) {
  auto live = shell.lock();
  if (!live || !live->window_visible())
    return nullptr;
  return GTK_WINDOW(live->window_widget());
}

void show_message(const DialogTexts& texts, GtkWindow* parent, BridgeReply reply) {
  const DefaultLabels labels = default_labels();
  // A value other than "yes_no" falls back to the single OK button.
  const bool question = texts.buttons.value_or("") == "yes_no";
  const std::string kind = texts.kind.value_or("info");
  // An error or warning kind wins over the question icon: buttons "yes_no" with kind "warning"
  // shows the warning icon and still has both buttons.
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                              : question          ? GTK_MESSAGE_QUESTION
                                                  : GTK_MESSAGE_INFO;
  // The page's text goes in through "%s", so a percent sign in it is shown and not read as a
  // format. The dialog starts without stock buttons because those would carry GTK's labels instead
  // of the page's.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL), type,
                             GTK_BUTTONS_NONE, "%s", texts.message.value_or("").c_str());
  if (question) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel_label.value_or(labels.no).c_str(),
                          GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), texts.ok_label.value_or(labels.yes).c_str(),
                          GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), texts.ok_label.value_or(labels.ok).c_str(),
                          GTK_RESPONSE_OK);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), texts.title.value_or(std::string(kDisplayName)).c_str());
  auto* pending = new PendingDialog{std::move(reply), question};  // freed in the response
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

void show_chooser(const DialogTexts& texts, const std::vector<FileFilter>& filters, bool save,
                  GtkWindow* parent, BridgeReply reply) {
  const DefaultLabels labels = default_labels();
  const std::string title = texts.title.value_or(save ? labels.save : labels.open);
  const std::string accept = texts.ok_label.value_or(save ? labels.save : labels.open);
  const std::string cancel = texts.cancel_label.value_or(labels.cancel);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      accept.c_str(), cancel.c_str());
  // Modal only when there is a visible parent to block, whereas show_message is modal in either
  // case.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  if (save) {
    // GTK asks about an existing file before it accepts, so the path that reaches the page is one
    // the user agreed to replace.
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    // Offered as the name to save under; an open dialog makes no use of it.
    if (texts.default_path && !texts.default_path->empty())
      gtk_file_chooser_set_current_name(files, texts.default_path->c_str());
  }
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    // An extension comes without its dot: "mp3" becomes the pattern "*.mp3".
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(files, gtk_filter);  // takes the floating reference
  }
  auto* pending = new PendingDialog{std::move(reply), false};  // freed in the response
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

ShellOperations make_dialog_operations(const std::shared_ptr<GtkShell>& shell) {
  // Builds one operation from two switches; `save` has no effect when `message` is set. The name
  // is captured as a bare pointer, so it has to be a string literal or live as long as the
  // operation.
  auto dialog = [weak = std::weak_ptr<GtkShell>(shell)](const char* name, bool message, bool save) {
    return ShellOperation{name, [weak, name, message, save](const Json& raw, BridgeReply reply) {
                            const CallArgs args(name, raw);
                            auto texts = read_texts(args);
                            if (!texts) {
                              reply(fail(std::move(texts).error()));
                              return;
                            }
                            if (message) {
                              show_message(*texts, parent_window(weak), std::move(reply));
                              return;
                            }
                            auto filters = read_filters(args);
                            if (!filters) {
                              reply(fail(std::move(filters).error()));
                              return;
                            }
                            show_chooser(*texts, *filters, save, parent_window(weak),
                                         std::move(reply));
                          }};
  };
  // To add an operation: one entry here, and its name in the permissions of app_config.cpp.
  return {dialog("dialog:message", true, false), dialog("dialog:open", false, false),
          dialog("dialog:save", false, true)};
}

}  // namespace ostrel
