// The blob endpoint against a Node `http` server in the same run: a 100 MiB file download and
// a 30 MiB image upload, their time and the serving process's memory growth. Runs under
// xvfb-run: an upload lands on the real clipboard, served by this process's main loop.
//   ostrel_blob_bench --node-peer bench/peers/blob_server.js
#include <gtk/gtk.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <random>
#include <thread>

#include "bench_table.hpp"
#include "clip/blob_endpoint.hpp"
#include "clip/blob_ids.hpp"
#include "clip/clip_stores.hpp"
#include "platform/image_codec.hpp"
#include "shell/clipboard_services.hpp"
#include "support/child_process.hpp"
#include "support/process_memory.hpp"

namespace {

using namespace ostrel;
using tcp = asio::ip::tcp;

// Sends the request and reads the answer through a fixed buffer; the seconds it took.
double exchange(std::uint16_t port, const std::string& head, const std::string& body,
                std::uint64_t* answered_bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  const auto start = std::chrono::steady_clock::now();
  boost::system::error_code ended;
  asio::write(socket, asio::buffer(head), ended);
  asio::write(socket, asio::buffer(body), ended);
  std::vector<char> buffer(256 * 1024);
  std::uint64_t total = 0;
  std::string start_of_answer;
  for (;;) {
    const std::size_t count = socket.read_some(asio::buffer(buffer), ended);
    total += count;
    if (start_of_answer.size() < 200)
      start_of_answer.append(buffer.data(), std::min<std::size_t>(count, 200));
    if (ended)
      break;
  }
  *answered_bytes = total;
  // A refused request would time the refusal: the figures would mean nothing.
  if (start_of_answer.rfind("HTTP/1.1 200", 0) != 0) {
    std::cerr << "blob bench: " << start_of_answer.substr(0, start_of_answer.find("\r\n\r\n") + 80)
              << "\n";
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `work` on a thread of its own while this (the GTK) thread serves the clipboard.
template <class F>
auto pumping(F work) {
  auto future = std::async(std::launch::async, std::move(work));
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return future.get();
}

Task<void> accept_blob_requests(tcp::acceptor& acceptor) {
  for (;;) {
    // Each connection on a strand of its own, as the device server hands them over.
    tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(Runtime::instance().io()),
                                                        asio::use_awaitable);
    const auto peer = socket.remote_endpoint();
    auto strand = socket.get_executor();
    spawn_on(strand, handle_blob_connection(std::move(socket), peer, nullptr));
  }
}

std::string offer(std::uint64_t size, bool is_file) {
  const std::string id = new_blob_id();
  const auto now = ClipClock::now();
  clip_offer_store().insert(
      id, ClipOffer{"bench.png", "", now + kClipEntryLifetime, size, is_file, false}, now);
  return "/blob/" + id;
}

}  // namespace

int main(int argc, char** argv) {
  std::string node_peer = "bench/peers/blob_server.js";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--node-peer")
      node_peer = argv[i + 1];
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "blob bench: no display (run under xvfb-run)\n";
    return 1;
  }
  // The GTK pasteboard and image codec, as the program installs them at start.
  install_clipboard_services();
  const auto folder =
      std::filesystem::temp_directory_path() / ("ostrel-blob-bench-" + new_blob_id());
  std::filesystem::create_directories(folder);
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

  // 100 MiB of incompressible bytes, and a 30 MiB PNG (noise compresses to about its size).
  const auto large = folder / "large.bin";
  {
    std::mt19937_64 random(1);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(large, std::ios::binary);
    for (int i = 0; i < 100; ++i) {
      for (auto& word : block)
        word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
  }
  RgbaImage noise{2800, 2800, std::vector<std::uint8_t>(2800u * 2800u * 4)};
  std::mt19937 random(2);
  for (auto& byte : noise.pixels)
    byte = static_cast<std::uint8_t>(random());
  const auto png_bytes = encode_png(noise).value();
  const std::string png(png_bytes.begin(), png_bytes.end());
  noise.pixels = {};

  auto& runtime = Runtime::instance();
  tcp::acceptor acceptor(runtime.io(), {asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  spawn_on(runtime.executor(), accept_blob_requests(acceptor));

  testing::ChildOptions options;
  options.argv = {"node", node_peer, large.string()};
  testing::ChildProcess node(std::move(options));
  const auto announced = node.read_line();
  if (!announced || announced->rfind("port ", 0) != 0) {
    std::cerr << "blob bench: the node peer did not start\n";
    return 1;
  }
  const auto node_port = static_cast<std::uint16_t>(std::stoi(announced->substr(5)));

  const pid_t self = ::getpid();
  std::uint64_t bytes = 0;
  bench::Table table({"companion", "node-http"});

  // Download: time and the serving process's peak growth.
  const std::string get_url = register_blob(large, "application/octet-stream");
  // Three downloads from each, taken in turn (the first of a run also pays for pages the
  // file's writing left dirty); the median time counts.
  const long ours_before = testing::status_kib(self, "VmRSS:");
  const long node_before = testing::status_kib(node.pid(), "VmRSS:");
  testing::reset_peak_rss(self);
  testing::reset_peak_rss(node.pid());
  std::vector<double> ours_times;
  std::vector<double> node_times;
  for (int round = 0; round < 3; ++round) {
    ours_times.push_back(pumping([&] {
      return exchange(port, "GET " + get_url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", &bytes);
    }));
    node_times.push_back(
        exchange(node_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", &bytes));
  }
  const long ours_get_growth = testing::status_kib(self, "VmHWM:") - ours_before;
  const long node_get_growth = testing::status_kib(node.pid(), "VmHWM:") - node_before;
  std::sort(ours_times.begin(), ours_times.end());
  std::sort(node_times.begin(), node_times.end());
  const double ours_get = ours_times[1];
  const double node_get = node_times[1];
  table.add("GET 100 MiB file, MiB/s", {100 / ours_get, 100 / node_get}, true);
  table.add("GET 100 MiB file, peak RSS growth MiB",
            {ours_get_growth / 1024.0, node_get_growth / 1024.0}, false);

  // Upload of an image: ours also decodes it and puts it on the clipboard.
  const std::string put_head =
      "PUT " + offer(png.size(), false) +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(png.size()) + "\r\n\r\n";
  const long ours_put_before = testing::status_kib(self, "VmRSS:");
  testing::reset_peak_rss(self);
  const double ours_put = pumping([&] { return exchange(port, put_head, png, &bytes); });
  const long ours_put_growth = testing::status_kib(self, "VmHWM:") - ours_put_before;
  const long node_put_before = testing::status_kib(node.pid(), "VmRSS:");
  testing::reset_peak_rss(node.pid());
  const double node_put = exchange(node_port,
                                   "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                       std::to_string(png.size()) + "\r\n\r\n",
                                   png, &bytes);
  const long node_put_growth = testing::status_kib(node.pid(), "VmHWM:") - node_put_before;
  table.add("PUT 30 MiB image (ours: decoded onto the clipboard), s", {ours_put, node_put}, false);
  table.add("PUT 30 MiB image, peak RSS growth MiB",
            {ours_put_growth / 1024.0, node_put_growth / 1024.0}, false);

  // Upload of the same bytes as a file: straight to disk.
  const std::string file_head =
      "PUT " + offer(png.size(), true) +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(png.size()) + "\r\n\r\n";
  const long ours_file_before = testing::status_kib(self, "VmRSS:");
  testing::reset_peak_rss(self);
  const double ours_file = pumping([&] { return exchange(port, file_head, png, &bytes); });
  const long ours_file_growth = testing::status_kib(self, "VmHWM:") - ours_file_before;
  table.add("PUT 30 MiB file (ours: saved to disk), s", {ours_file, node_put}, false);
  table.add("PUT 30 MiB file, peak RSS growth MiB",
            {ours_file_growth / 1024.0, node_put_growth / 1024.0}, false);

  table.print(std::cout);
  node.kill(SIGTERM);
  std::filesystem::remove_all(folder);
  return 0;
}
