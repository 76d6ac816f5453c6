#pragma once
// The one way feature code reaches the window, the page, the tray and the main thread.
// The shell implements it; tests use a recording implementation.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/product.hpp"

namespace ostrel {

// Where the desktop window's page comes from; the device port accepts it as an origin.
inline constexpr std::string_view kPageOrigin = "ostrel://localhost";

class AppHandle {
 public:
  using ListenerId = std::uint64_t;
  using Listener = std::function<void(const std::string& payload_json)>;

  virtual ~AppHandle() = default;

  virtual std::string identifier() const = 0;
  virtual std::string version() const = 0;

  // Sends an application event to the page and to the core's own listeners. The payload is a
  // JSON text, already written in the form the receiver must see.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  virtual ListenerId listen(std::string event, Listener listener) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // Runs the job on the main thread (at once when already there); does not wait for it.
  virtual Status run_on_main_thread(std::function<void()> job) = 0;

  // Window and tray hooks.
  virtual Status show_main_window() = 0;
  virtual Status hide_to_background() = 0;
  virtual Status refresh_tray() = 0;
};

using AppRef = std::shared_ptr<AppHandle>;

}  // namespace ostrel
