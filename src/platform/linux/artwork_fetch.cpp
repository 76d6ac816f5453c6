#include "platform/linux/artwork_fetch.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>

#include "core/unique_fd.hpp"

namespace ostrel {

namespace {

struct GTextFree {
  void operator()(gchar* text) const { g_free(text); }
};

struct CurlDeleter {
  void operator()(CURL* handle) const { ::curl_easy_cleanup(handle); }
};

// O_NONBLOCK: a FIFO or device named by the URL must not hold the reader.
std::optional<std::string> read_regular_file(const char* path, std::size_t max_bytes) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > max_bytes)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;  // shrunk while reading: keep what is there
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = ::curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct Download {
  std::string body;
  std::size_t max_bytes = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& download = *static_cast<Download*>(user);
  const std::size_t length = size * count;
  if (download.body.size() + length > download.max_bytes)
    return 0;  // aborts the transfer
  download.body.append(data, length);
  return length;
}

std::optional<std::string> download(const std::string& url, const ArtworkFetchLimits& limits) {
  if (!curl_ready())
    return std::nullopt;
  std::unique_ptr<CURL, CurlDeleter> handle(::curl_easy_init());
  if (!handle)
    return std::nullopt;
  CURL* h = handle.get();
  Download download{{}, limits.max_bytes};
  const long millis = static_cast<long>(limits.time_limit.count());
  ::curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  ::curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  ::curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  ::curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  ::curl_easy_setopt(h, CURLOPT_MAXREDIRS, 3L);
  ::curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis);
  ::curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis);
  ::curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  ::curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  ::curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  ::curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  ::curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
  if (::curl_easy_perform(h) != CURLE_OK)
    return std::nullopt;
  return std::move(download.body);
}

}  // namespace

std::optional<std::string> fetch_artwork(std::string_view url, const ArtworkFetchLimits& limits) {
  const std::string address(url);
  if (address.starts_with("http://") || address.starts_with("https://"))
    return download(address, limits);
  if (!address.starts_with("file://"))
    return std::nullopt;
  // Percent escapes decoded; a file on another host is not ours to read.
  gchar* raw_host = nullptr;
  std::unique_ptr<gchar, GTextFree> path(g_filename_from_uri(address.c_str(), &raw_host, nullptr));
  std::unique_ptr<gchar, GTextFree> host(raw_host);
  if (!path || (host && std::string_view(host.get()) != "localhost"))
    return std::nullopt;
  return read_regular_file(path.get(), limits.max_bytes);
}

std::string artwork_cache_key(std::string_view url) {
  std::string key(url);
  if (!key.starts_with("file://"))
    return key;
  std::unique_ptr<gchar, GTextFree> path(g_filename_from_uri(key.c_str(), nullptr, nullptr));
  struct stat info {};
  if (path && ::stat(path.get(), &info) == 0) {
    key += "\n" + std::to_string(info.st_size) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  }
  return key;
}

}  // namespace ostrel
