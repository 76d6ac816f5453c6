#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

namespace ostrel {

namespace {

struct PendingDialog {
  BridgeReply reply;
  bool question = false;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  pending->reply(pending->question ? to_compact_json(Json(yes)) : std::string("null"));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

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

// Filters as the page gives them: [{"name": "Audio", "extensions": ["mp3", "wav"]}].
void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array())
    return;
  for (const auto& filter : *filters) {
    if (!filter.is_object())
      continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.value("name", "").c_str());
    if (auto extensions = filter.find("extensions");
        extensions != filter.end() && extensions->is_array()) {
      for (const auto& extension : *extensions) {
        if (!extension.is_string())
          continue;
        gtk_file_filter_add_pattern(gtk_filter, ("*." + extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

void show_message(const Json& args, BridgeReply reply) {
  const bool question = args.value("buttons", "") == "yes_no";
  const std::string kind = args.value("kind", "info");
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                              : question          ? GTK_MESSAGE_QUESTION
                                                  : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                             question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                             args.value("message", "").c_str());
  const std::string title = args.value("title", "Ostrel Companion");
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* pending = new PendingDialog{std::move(reply), question};  // freed in the response
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

void show_chooser(const Json& args, bool save, BridgeReply reply) {
  const std::string title = args.value("title", save ? "Save" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    const std::string suggested = args.value("defaultPath", "");
    if (!suggested.empty())
      gtk_file_chooser_set_current_name(files, suggested.c_str());
  }
  add_filters(files, args);
  auto* pending = new PendingDialog{std::move(reply), false};  // freed in the response
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

ShellOperationHandler make_dialog_operations(const std::shared_ptr<GtkShell>& /*shell*/) {
  return [](const std::string& operation, const Json& args, BridgeReply reply) {
    if (operation == "dialog:message") {
      show_message(args, std::move(reply));
    } else if (operation == "dialog:open") {
      show_chooser(args, false, std::move(reply));
    } else if (operation == "dialog:save") {
      show_chooser(args, true, std::move(reply));
    } else {
      return false;
    }
    return true;
  };
}

}  // namespace ostrel
