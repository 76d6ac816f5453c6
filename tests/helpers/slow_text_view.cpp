// A GTK text view that takes its time over every key, like a busy application: it sleeps for
// the given milliseconds in each key press before the view handles it. Prints "ready" once it
// has the keyboard focus, then the whole text once it holds the given number of characters or
// its standard input ends.
//
//   ostrel_slow_text_view <characters> <milliseconds per key>

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct State {
  long wanted = 0;
  unsigned delay_ms = 0;
  bool announced = false;
};

gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer data) {
  g_usleep(static_cast<const State*>(data)->delay_ms * 1000UL);
  return FALSE;  // the view types the key as usual
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (!state->announced) {
    state->announced = true;
    std::puts("ready");
    std::fflush(stdout);
  }
  return FALSE;
}

void print_and_quit(GtkTextBuffer* buffer) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

void on_changed(GtkTextBuffer* buffer, gpointer data) {
  const auto* state = static_cast<const State*>(data);
  if (gtk_text_buffer_get_char_count(buffer) >= state->wanted)
    print_and_quit(buffer);
}

// The end of standard input asks for the text as it is.
gboolean on_input(GIOChannel*, GIOCondition, gpointer buffer) {
  print_and_quit(static_cast<GtkTextBuffer*>(buffer));
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3)
    return 2;
  State state{std::atol(argv[1]), static_cast<unsigned>(std::atoi(argv[2])), false};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), &state);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), &state);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed),
                   &state);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input,
                 gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)));
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
