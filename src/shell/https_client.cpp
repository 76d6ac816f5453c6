/*
 * Downloads one address into memory on the calling thread. https_get sets up a fresh curl handle,
 * points it at a Transfer on its own stack and blocks in curl_easy_perform, which hands each piece
 * of the body to on_body. The outcome is then sorted from the most specific cause to the least:
 * size, HTTP status, any other curl error. Both on_body and the end of https_get call
 * announce_start, and a flag keeps the start from being reported twice.
 */
#include "shell/https_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/app_handle.hpp"

namespace ostrel {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { ::curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// The result of the single global start is kept, so if it fails, every later download in this
// process fails too.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = ::curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Reaches on_body as a raw pointer. The pointers inside borrow from https_get's frame and
// arguments, which holds only because the transfer ends before https_get returns.
struct Transfer {
  CURL* handle = nullptr;
  const HttpsOptions* options = nullptr;
  const HttpsProgress* progress = nullptr;
  std::string body;
  bool started = false;
  bool too_large = false;
};

void announce_start(Transfer& transfer) {
  if (transfer.started)
    return;
  transfer.started = true;
  // curl reports -1 when the server announced no length, and the callback then gets nullopt; an
  // announced 0 is passed on as 0.
  curl_off_t length = -1;
  ::curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (transfer.progress->started) {
    transfer.progress->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Checked before anything is announced or stored. With a limit of 65536 and 65000 bytes held, a
  // piece of 536 still fits and one of 537 ends the transfer.
  if (transfer.body.size() + length > transfer.options->max_bytes) {
    transfer.too_large = true;
    return 0;  // aborts the transfer
  }
  announce_start(transfer);
  transfer.body.append(data, length);
  if (transfer.progress->chunk && length > 0)
    transfer.progress->chunk(length);
  return length;
}

}  // namespace

Expected<std::string, std::string> https_get(std::string_view url, const HttpsOptions& options,
                                             const HttpsProgress& progress) {
  const std::string address(url);
  if (address.rfind("https://", 0) != 0)
    return fail("Refusing to download from " + address + ": only https:// addresses are used");
  if (!curl_ready())
    return fail("libcurl could not be initialised");
  CurlHandle handle(::curl_easy_init());
  if (!handle)
    return fail("libcurl could not create a transfer");

  Transfer transfer;
  transfer.handle = handle.get();
  transfer.options = &options;
  transfer.progress = &progress;
  char error_text[CURL_ERROR_SIZE] = {};
  static const std::string user_agent = "Ostrel-Companion/" + std::string(kAppVersion);

  CURL* h = handle.get();
  ::curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  ::curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  ::curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  ::curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  ::curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  ::curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  ::curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.extra_ca_file.empty())
    ::curl_easy_setopt(h, CURLOPT_CAINFO, options.extra_ca_file.c_str());
  ::curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  ::curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  ::curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer (under 1 byte/s for a minute) is given up rather than hanging.
  ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  ::curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  ::curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  ::curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  ::curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  ::curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = ::curl_easy_perform(h);
  // Must come first: stopping in on_body surfaces as a plain write error, which would otherwise
  // get the generic text below.
  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    return fail("The download from " + address + " is larger than the " +
                std::to_string(options.max_bytes) + " bytes allowed");
  }
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    ::curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return fail("The server answered " + std::to_string(status) + " for " + address);
  }
  if (result != CURLE_OK) {
    // The buffer stays empty when curl has no detail to give, hence the fallback.
    std::string reason = error_text[0] ? error_text : ::curl_easy_strerror(result);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
      reason.pop_back();
    return fail("Could not download " + address + ": " + reason);
  }
  announce_start(transfer);  // an empty body still starts and ends
  return std::move(transfer.body);
}

}  // namespace ostrel
