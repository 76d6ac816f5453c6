/*
 * Wraps a callable in a one-shot idle source on GLib's default main context; the source owns it
 * from then on.
 */
#include "platform/gtk/main_context.hpp"

#include <glib.h>

#include <memory>

namespace ostrel {

namespace {

struct MainContextJob {
  std::function<void()> job;
};

gboolean run_job(gpointer data) {
  static_cast<MainContextJob*>(data)->job();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) {
  std::unique_ptr<MainContextJob> owned(static_cast<MainContextJob*>(data));
}

}  // namespace

void post_to_main_context(std::function<void()> job) {
  auto owned = std::make_unique<MainContextJob>(MainContextJob{std::move(job)});
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // After release() the source alone frees the job, through free_job, even if it is destroyed
  // before running.
  g_source_set_callback(source, run_job, owned.release(), free_job);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace ostrel
