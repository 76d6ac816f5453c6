// Work posted to the GTK main thread runs there, even while no thread iterates the context.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/gtk/main_context.hpp"

namespace ostrel {
namespace {

TEST(MainContext, AJobPostedWhileNobodyIteratesWaitsForTheMainThread) {
  std::atomic<bool> ran = false;
  std::thread::id ran_on;
  std::thread poster([&] {
    post_to_main_context([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  poster.join();
  EXPECT_FALSE(ran) << "the job ran on the posting thread";
  while (!ran)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace ostrel
