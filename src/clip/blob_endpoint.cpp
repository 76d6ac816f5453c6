/*
 * Serves one HTTP request on an accepted socket: it reads the head, then sends a stored clipboard
 * item for GET or takes an offered upload for PUT, and finally drains and closes the connection.
 * Handlers return an Outcome, and handle_blob_connection turns that into the JSON answer, so only
 * the GET path writes to the socket itself. Network waits run as coroutines raced against a timer,
 * while file calls that may block go through run_blocking. An uploaded file is written under a
 * staging name, renamed when complete, put on the pasteboard, announced to the app and then pasted
 * if the offer asks for it.
 */
#include "clip/blob_endpoint.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <filesystem>

#include "clip/blob_request.hpp"
#include "clip/clip_stores.hpp"
#include "clip/download_target.hpp"
#include "clip/paste_shortcut.hpp"
#include "clip/pasteboard_access.hpp"
#include "clip/pasteboard_job.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace ostrel {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Every single read or write waits at most this long for the peer.
constexpr auto kPeerPatience = std::chrono::seconds(30);
// Upper bound of the buffer that read_body fills before it calls its sink.
constexpr std::size_t kBodyPiece = 1024 * 1024;
// Largest piece that write_within puts under one timer, so a big body may take longer than the
// patience as long as each piece gets through.
constexpr std::size_t kSendChunk = 256 * 1024;
// Bytes an upload may exceed its offered size by: an offer of 5000 bytes admits a body of up to
// 6024.
constexpr std::uint64_t kUploadSlack = 1024;
// How long a finished connection keeps reading what the device still sends before closing.
constexpr auto kDrainTime = std::chrono::seconds(5);

// Codes without a case, such as 400, 405, 431 and 500, go out with the phrase "Error"; the number
// carries the meaning.
const char* reason_for(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    default:
      return "Error";
  }
}

// Values in the system category are errno numbers, so they get the same wording as failed file
// calls; other categories, such as asio's own, keep their message.
std::string describe(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category())
    return IoError::from_errno(error.value()).text();
  return error.message();
}

HttpFailure io_failure(std::uint16_t code, int error_number) {
  return HttpFailure{code, IoError::from_errno(error_number).text()};
}

// One read of at most the buffer's size, within the peer's patience.
Task<Expected<std::size_t, HttpFailure>> read_some_within(tcp::socket& socket,
                                                          asio::mutable_buffer buffer,
                                                          const char* closed_text) {
  // The timer is made anew for each call, so the limit is on silence and not on the whole request.
  asio::steady_timer limit(socket.get_executor(), kPeerPatience);
  // as_tuple returns errors as values. With exceptions, the || operator would not count a failed
  // read as finished and would go on waiting for the timer.
  auto outcome = co_await (socket.async_read_some(buffer, asio::as_tuple(asio::use_awaitable)) ||
                           limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 1 means the timer finished first; the pending read has been cancelled by then.
  if (outcome.index() == 1)
    co_return Unexpected(HttpFailure{408, "timeout"});
  const auto [error, count] = std::get<0>(outcome);
  // The peer's orderly close is told apart from other errors because its wording depends on the
  // caller: "closed" in the head, "closed early" in the body.
  if (error == asio::error::eof)
    co_return Unexpected(HttpFailure{400, closed_text});
  if (error)
    co_return Unexpected(HttpFailure{400, describe(error)});
  co_return count;
}

// Writes it all; each piece of at most 256 KiB gets the peer's patience.
Task<boost::system::error_code> write_within(tcp::socket& socket, asio::const_buffer data) {
  // Empty data skips the loop and counts as success. 600 KiB goes out as pieces of 256, 256 and 88
  // KiB, each with a new timer.
  while (data.size() > 0) {
    const auto piece = asio::buffer(data, kSendChunk);
    asio::steady_timer limit(socket.get_executor(), kPeerPatience);
    auto outcome =
        co_await (asio::async_write(socket, piece, asio::as_tuple(asio::use_awaitable)) ||
                  limit.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1)
      co_return asio::error::timed_out;
    const auto [error, count] = std::get<0>(outcome);
    if (error)
      co_return error;
    // async_write without an error has written the whole piece, so this moves the view to the next
    // unsent byte.
    data += count;
  }
  co_return boost::system::error_code();
}

// Collects reads until the blank line that ends the head turns up. The last read may already hold
// the start of the body, which is handed on as the body prefix because the socket won't deliver it
// again.
Task<Expected<BlobRequest, HttpFailure>> read_blob_request(tcp::socket& socket) {
  std::string buffer;
  buffer.reserve(kBlobReadChunk);
  std::array<char, kBlobReadChunk> chunk{};
  for (;;) {
    auto count = co_await read_some_within(socket, asio::buffer(chunk), "closed");
    if (!count)
      co_return Unexpected(std::move(count).error());
    buffer.append(chunk.data(), *count);
    // The whole buffer is searched each time, so an end marker split across two reads is still
    // found. The size limit is tested after each read of at most 1024 bytes, which keeps the
    // buffer at 17408 bytes or fewer.
    auto end = find_blob_head_end(buffer);
    if (!end)
      co_return Unexpected(std::move(end).error());
    // The 4 skips the marker itself: with 100 bytes read and the marker at 60, the head is bytes 0
    // to 59 and the prefix is the 36 bytes from 64 on.
    if (*end)
      co_return parse_blob_head(std::string_view(buffer).substr(0, **end),
                                buffer.substr(**end + 4));
  }
}

Json error_body(std::string text) {
  Json body = Json::object();
  body["error"] = std::move(text);
  return body;
}

std::string ok_header(const std::string& mime, std::uint64_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + mime +
         "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// What a handler ends with: a failure, a JSON body to answer, or nothing (the GET answer
// was written already).
using Outcome = Expected<std::optional<Json>, HttpFailure>;

// The size is read from the open descriptor, so both belong to the same file even if the path is
// replaced afterwards.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// How far one trip to the blocking pool got. The offset is valid on errors too, so the next trip
// resumes there.
struct SendfileStep {
  std::uint64_t offset = 0;
  int error_number = 0;  // 0: all sent; EAGAIN: the socket is full
};

// Sends the file's bytes up to `size` with sendfile: from the page cache to the socket, never
// through our memory. sendfile may wait on the disk, so it runs on the blocking pool until the
// socket is full; the worker then waits for room, with the peer's patience.
Task<Expected<void, HttpFailure>> send_file(tcp::socket& socket, int fd, std::uint64_t size) {
  boost::system::error_code ignored;
  // Without this a full socket would hold the pool thread inside sendfile; now the call returns
  // EAGAIN and the wait moves to the coroutine.
  socket.native_non_blocking(true, ignored);
  const int out = socket.native_handle();
  std::uint64_t offset = 0;
  // An empty file never enters the loop: its header alone is the answer.
  while (offset < size) {
    const SendfileStep step = co_await run_blocking([out, fd, offset, size] {
      // sendfile advances this variable by the bytes it sent and leaves the file's own position
      // alone, so the loop needs no addition of its own.
      auto at = static_cast<off_t>(offset);
      while (static_cast<std::uint64_t>(at) < size) {
        // Each call asks for at most 1 GiB, so 2.5 GiB takes at least three calls. The loop copes
        // with short counts in any case.
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - static_cast<std::uint64_t>(at), 1u << 30));
        const ssize_t count = ::sendfile(out, fd, &at, want);
        if (count > 0)
          continue;
        if (count < 0 && errno == EINTR)
          continue;
        // Nothing sent: the file ended before its size (it shrank), or a real failure.
        return SendfileStep{static_cast<std::uint64_t>(at), count == 0 ? ENODATA : errno};
      }
      return SendfileStep{static_cast<std::uint64_t>(at), 0};
    });
    // Kept before the error checks, so that progress made ahead of an EAGAIN isn't sent twice.
    offset = step.offset;
    // ENODATA is the lambda's own sign for a zero count. The header has already promised the full
    // size, so the transfer can't end as a success.
    if (step.error_number == ENODATA)
      co_return Unexpected(HttpFailure{500, "file ended early"});
    if (step.error_number != 0 && step.error_number != EAGAIN)
      co_return Unexpected(io_failure(500, step.error_number));
    if (step.error_number == 0)
      break;
    // Only EAGAIN gets here. The timer covers one wait for room, and the loop then goes back to
    // the pool for the next stretch.
    asio::steady_timer limit(socket.get_executor(), kPeerPatience);
    auto outcome =
        co_await (socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable)) ||
                  limit.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1)
      co_return Unexpected(HttpFailure{500, describe(asio::error::timed_out)});
    if (const auto [error] = std::get<0>(outcome); error)
      co_return Unexpected(HttpFailure{500, describe(error)});
  }
  co_return Expected<void, HttpFailure>();
}

Task<Outcome> serve_file(tcp::socket& socket, std::filesystem::path path, const std::string& mime) {
  // Opening and measuring come before any header is written, so a file that is gone can still be
  // answered with a proper status.
  auto opened = co_await run_blocking([path]() -> Expected<OpenedFile, HttpFailure> {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Whatever made the open fail, the device gets 404; the cause is in the text.
    if (!fd.valid())
      return Unexpected(
          HttpFailure{404, format_keyed_error("native.clipRead", IoError::from_errno(errno))});
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
      return Unexpected(io_failure(500, errno));
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
  });
  if (!opened)
    co_return Unexpected(std::move(opened).error());
  const int fd = opened->fd.get();
  const std::uint64_t size = opened->size;
  // Kept in a local because write_within holds only a view of it across its suspensions.
  const std::string header = ok_header(mime, size);
  if (auto error = co_await write_within(socket, asio::buffer(header)))
    co_return Unexpected(HttpFailure{500, describe(error)});
  if (auto sent = co_await send_file(socket, fd, size); !sent)
    co_return Unexpected(std::move(sent).error());
  // Closing can wait on the file system too, so the descriptor is moved to the blocking pool and
  // closed there.
  co_await run_blocking([file = std::move(opened->fd)]() mutable { file.reset(); });
  co_return std::optional<Json>();
}

// Looks the item up by id and sends it from a file or from memory, depending on what the entry
// holds. Header and content are written here, so success returns an empty Outcome and the caller
// adds no JSON.
Task<Outcome> serve_blob(tcp::socket& socket, const BlobRequest& request) {
  auto entry = blob_store().find(request.id, ClipClock::now());
  if (!entry)
    co_return Unexpected(HttpFailure{404, format_keyed_error("native.clipExpired", "")});
  if (const auto* path = std::get_if<std::filesystem::path>(&entry->source)) {
    auto served = co_await serve_file(socket, *path, entry->mime);
    if (!served)
      co_return served;
  } else {
    const SharedBytes bytes = std::get<SharedBytes>(entry->source);
    const std::string header = ok_header(entry->mime, bytes->size());
    const std::array<asio::const_buffer, 1> head{asio::buffer(header)};
    if (auto error = co_await write_within(socket, head[0]))
      co_return Unexpected(HttpFailure{500, describe(error)});
    if (auto error = co_await write_within(socket, asio::buffer(*bytes)))
      co_return Unexpected(HttpFailure{500, describe(error)});
  }
  write_log("debug", "clip", "sent blob (" + request.id + ")");
  co_return std::optional<Json>();
}

// Reads the body after its prefix, handing each piece to `sink`, which may fail.
template <class Sink>
Task<Expected<void, HttpFailure>> read_body(tcp::socket& socket, const BlobRequest& request,
                                            std::uint64_t length, Sink sink) {
  // Bytes beyond the declared length are ignored. With length 3000 and a prefix of 500, 2500
  // remain to be read; with length 300 the sink gets 300 bytes and nothing is read.
  const std::size_t from_prefix =
      static_cast<std::size_t>(std::min<std::uint64_t>(length, request.body_prefix.size()));
  if (from_prefix > 0) {
    auto taken = co_await sink(std::string_view(request.body_prefix).substr(0, from_prefix));
    if (!taken)
      co_return taken;
  }
  // Reads gather into one piece before the sink sees it, so a file upload takes one trip to
  // the blocking pool per piece rather than per network read.
  std::uint64_t missing = length - from_prefix;
  // Small bodies get a buffer of just their size. When the prefix held everything, the buffer is
  // empty and the loop below doesn't run.
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kBodyPiece, missing)));
  while (missing > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), missing));
    std::size_t filled = 0;
    // A read may return less than asked, so this repeats until the piece is full; the timeout
    // starts again with each read.
    while (filled < want) {
      auto count = co_await read_some_within(
          socket, asio::buffer(piece.data() + filled, want - filled), "closed early");
      if (!count)
        co_return Unexpected(std::move(count).error());
      filled += *count;
    }
    // The view points into the buffer that the next round overwrites, so a sink must be done with
    // it, or have copied it, when its task completes.
    auto taken = co_await sink(std::string_view(piece.data(), filled));
    if (!taken)
      co_return taken;
    missing -= filled;
  }
  co_return Expected<void, HttpFailure>();
}

// Without an app nobody is told, and the result of emit is dropped: the upload's outcome doesn't
// depend on the event.
void emit_received(AppHandle* app, const Json& event) {
  if (app != nullptr)
    (void)app->emit("clip-received", to_compact_json(event));
}

// Runs last in both receive paths, once the pasteboard holds the item, since the shortcut pastes
// what is there. An offer without the paste flag succeeds even without an app.
Task<Expected<void, HttpFailure>> paste_after(AppHandle* app, const ClipOffer& offer) {
  if (!offer.paste)
    co_return Expected<void, HttpFailure>();
  if (app == nullptr)
    co_return Unexpected(HttpFailure{500, "Main thread dispatch failed: no application"});
  auto pasted = co_await paste_via_shortcut(*app);
  if (!pasted)
    co_return Unexpected(HttpFailure{500, pasted.error()});
  co_return Expected<void, HttpFailure>();
}

// Gathers the whole image in memory, writes it to the pasteboard, then announces and pastes it.
// The body is shared because both the sink and the pasteboard job hold on to it.
Task<Outcome> receive_image(tcp::socket& socket, const BlobRequest& request, const ClipOffer& offer,
                            std::uint64_t length, AppHandle* app) {
  // At most the offered size (30 MiB) plus the slack: checked before this reservation.
  auto body = std::make_shared<std::vector<std::uint8_t>>();
  body->reserve(static_cast<std::size_t>(length));
  auto received = co_await read_body(
      socket, request, length, [body](std::string_view piece) -> Task<Expected<void, HttpFailure>> {
        body->insert(body->end(), piece.begin(), piece.end());
        co_return Expected<void, HttpFailure>();
      });
  if (!received)
    co_return Unexpected(std::move(received).error());
  auto written = co_await run_pasteboard_job(
      [body] { return write_pasteboard_image(host_pasteboard(), *body); });
  // Two results are nested: the outer one tells whether the job ran, the inner one whether the
  // pasteboard took the image.
  if (!written)
    co_return Unexpected(HttpFailure{500, written.error()});
  if (!*written)
    co_return Unexpected(HttpFailure{500, written->error()});
  emit_received(app, Json{{"from", offer.from}, {"kind", "image"}});
  write_log("info", "clip", "received image (" + std::to_string(length) + " bytes)");
  if (auto pasted = co_await paste_after(app, offer); !pasted)
    co_return Unexpected(std::move(pasted).error());
  co_return std::optional<Json>(Json{{"ok", true}});
}

// An upload in progress: bytes go to `staging` through `fd`, and `target` is the name that was
// free when the upload began. It may be taken by the end, which place_staged handles.
struct Staging {
  std::filesystem::path target;
  std::filesystem::path staging;
  UniqueFd fd;
};

// Like io_failure, but with the keyed text for failed saves and always with code 500.
HttpFailure write_failure(int error_number) {
  return HttpFailure{500,
                     format_keyed_error("native.clipWrite", IoError::from_errno(error_number))};
}

// The folder (created when missing) and a staging file that no one else writes.
Expected<Staging, HttpFailure> open_staging(const std::string& name, const PathResult& base) {
  if (!base)
    return Unexpected(HttpFailure{500, format_keyed_error("native.clipWrite", base.error())});
  const auto folder = *base / "Ostrel";
  std::error_code created;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(folder, created);
  if (created)
    return Unexpected(write_failure(created.value()));
  // Another upload may take the same free name at the same moment: the staging file is
  // created exclusively, and a lost race looks for the next free name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Chosen again on each attempt, because the name found last time may have been taken since.
    auto target = free_target(folder, name);
    if (!target)
      return Unexpected(write_failure(EEXIST));
    auto staging = staging_path(*target);
    // O_EXCL makes the open fail with EEXIST when the file exists, so two uploads can't write into
    // the same one. The process's umask narrows the 0666.
    UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) {
      mark_own_staging(fd.get());
      return Staging{std::move(*target), std::move(staging), std::move(fd)};
    }
    // Only a lost race is worth another try; errors such as a full disk or missing rights would
    // come back each time.
    if (errno != EEXIST)
      return Unexpected(write_failure(errno));
  }
  return Unexpected(write_failure(EEXIST));
}

// Moves the finished file to its name without replacing a file that appeared meanwhile.
Expected<std::filesystem::path, HttpFailure> place_staged(const Staging& staged,
                                                          const std::string& name) {
  // A copy, since later attempts may change the name while the staging file stays where it is.
  std::filesystem::path target = staged.target;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::renameat2(AT_FDCWD, staged.staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
        0)
      return target;
    // EEXIST means the name was taken while the body arrived. The next free name in the same
    // folder is tried, up to eight renames in all.
    if (errno != EEXIST)
      return Unexpected(write_failure(errno));
    auto next = free_target(target.parent_path(), name);
    if (!next)
      break;
    target = std::move(*next);
  }
  return Unexpected(write_failure(EEXIST));
}

// Where received files go: the Downloads folder, else the configuration folder.
PathResult upload_base(AppHandle* app) {
  PathResult base = download_dir();
  // With no app to ask, the error from download_dir is what the caller gets.
  if (!base && app != nullptr)
    base = app_config_dir(*app);
  return base;
}

// Stages the body on disk, renames it into place, then puts its path on the pasteboard. The order
// matters: the path is shared only once the file is complete under its final name.
Task<Outcome> receive_file(tcp::socket& socket, const BlobRequest& request, const ClipOffer& offer,
                           std::uint64_t length, AppHandle* app) {
  PathResult base = upload_base(app);
  auto opened =
      co_await run_blocking([name = offer.name, base] { return open_staging(name, base); });
  if (!opened)
    co_return Unexpected(std::move(opened).error());
  // Shared because the sink, the cleanup and the final step each capture it and must use the same
  // descriptor.
  auto staged = std::make_shared<Staging>(std::move(*opened));

  auto received = co_await read_body(
      socket, request, length,
      [staged](std::string_view piece) -> Task<Expected<void, HttpFailure>> {
        // Capturing the view alone is enough: read_body waits for this task before it reuses the
        // buffer.
        const int error_number = co_await run_blocking([fd = staged->fd.get(), piece]() -> int {
          std::size_t done = 0;
          while (done < piece.size()) {
            // write may take only part of the data, so the rest is offered again from `done` on.
            const ssize_t count = ::write(fd, piece.data() + done, piece.size() - done);
            if (count < 0 && errno == EINTR)
              continue;
            if (count < 0)
              return errno;
            done += static_cast<std::size_t>(count);
          }
          return 0;
        });
        if (error_number != 0)
          co_return Unexpected(io_failure(500, error_number));
        co_return Expected<void, HttpFailure>();
      });
  if (!received) {
    // A body that broke off leaves no partial file behind. The request still fails with the read
    // or write error that came first.
    co_await run_blocking([staged] {
      staged->fd.reset();
      ::unlink(staged->staging.c_str());
    });
    co_return Unexpected(std::move(received).error());
  }
  auto placed = co_await run_blocking(
      [staged, name = offer.name]() -> Expected<std::filesystem::path, HttpFailure> {
        // The saved file is the user's: it no longer reads as a leftover staging file.
        unmark_own_staging(staged->fd.get());
        // Some file systems report a failed write only at close, so the file gets its final name
        // only after close has succeeded.
        if (staged->fd.close() != 0) {
          // Saved first, because unlink may set errno itself.
          const int error_number = errno;
          ::unlink(staged->staging.c_str());
          return Unexpected(io_failure(500, error_number));
        }
        return place_staged(*staged, name);
      });
  if (!placed)
    co_return Unexpected(std::move(placed).error());

  // JSON needs valid UTF-8, while a file name may hold any bytes. The pasteboard therefore gets
  // the raw path, and the event and the answer get this readable form.
  const std::string path_text = utf8_lossy(placed->string());
  auto shared = co_await run_pasteboard_job(
      [path = placed->string()] { return write_pasteboard_files(host_pasteboard(), {path}); });
  if (!shared)
    co_return Unexpected(HttpFailure{500, shared.error()});
  if (!*shared)
    co_return Unexpected(HttpFailure{500, format_keyed_error("native.clipWrite", shared->error())});
  emit_received(
      app, Json{{"from", offer.from}, {"kind", "file"}, {"name", offer.name}, {"path", path_text}});
  write_log("info", "clip", "received file (" + std::to_string(length) + " bytes)");
  if (auto pasted = co_await paste_after(app, offer); !pasted)
    co_return Unexpected(std::move(pasted).error());
  co_return std::optional<Json>(Json{{"ok", true}, {"path", path_text}});
}

Task<Outcome> receive_upload(tcp::socket& socket, const BlobRequest& request, AppHandle* app) {
  // The offer is used up by this request, whatever its outcome.
  auto offer = clip_offer_store().take(request.id, ClipClock::now());
  if (!offer)
    co_return Unexpected(HttpFailure{404, format_keyed_error("native.clipExpired", "")});
  if (!request.content_length)
    co_return Unexpected(HttpFailure{411, "missing content-length"});
  const std::uint64_t length = *request.content_length;
  // An empty body is refused as well. Checking here, before either receiver runs, bounds the
  // memory an image may reserve and the bytes a file may take on disk.
  if (length == 0 || length > offer->size + kUploadSlack)
    co_return Unexpected(HttpFailure{413, format_keyed_error("native.clipTooLarge", "")});
  if (offer->is_file)
    co_return co_await receive_file(socket, request, *offer, length, app);
  co_return co_await receive_image(socket, request, *offer, length, app);
}

// After the answer: closing a socket with unread input resets the connection, which fails
// the device's sending and may drop the answer before the device reads it (an answer still
// queued here, or a peer that discards received data on a reset). So what the device still
// sends is read and dropped until it closes, for a bounded time.
Task<void> close_after_draining(tcp::socket& socket) {
  boost::system::error_code ignored;
  // Tells the device that the answer is complete, so it can close its side and end the drain
  // early.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  const auto drain = [&socket]() -> Task<void> {
    std::array<char, 16 * 1024> dropped{};
    for (;;) {
      const auto [error, count] = co_await socket.async_read_some(
          asio::buffer(dropped), asio::as_tuple(asio::use_awaitable));
      // The peer's close and the cancellation by the timer both arrive as an error and end the
      // loop.
      if (error)
        co_return;
    }
  };
  asio::steady_timer limit(socket.get_executor(), kDrainTime);
  // One timer covers the whole drain, so a device that keeps on sending can't hold the connection
  // past it.
  co_await (drain() || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  socket.close(ignored);
}

}  // namespace

// Content-Length counts the bytes of the compact text. A failed write is dropped, since there is
// no other way left to reach the device.
Task<void> send_json_response(tcp::socket& socket, std::uint16_t status, const Json& body) {
  const std::string text = to_compact_json(body);
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + reason_for(status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
      "\r\nConnection: close\r\n\r\n" + text;
  (void)co_await write_within(socket, asio::buffer(answer));
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// The socket is taken by value and lives in this coroutine's frame, which is what keeps the
// references given to the handlers valid until they return.
Task<void> handle_blob_connection(tcp::socket socket, tcp::endpoint /*peer*/, AppRef app) {
  auto request = co_await read_blob_request(socket);
  if (!request) {
    co_await send_json_response(socket, request.error().code, error_body(request.error().text));
    co_await close_after_draining(socket);
    co_return;
  }
  // Stays in force for methods other than GET and PUT, which are compared by exact case.
  Outcome outcome = Unexpected(HttpFailure{405, "method not allowed"});
  if (request->method == "GET")
    outcome = co_await serve_blob(socket, *request);
  else if (request->method == "PUT")
    outcome = co_await receive_upload(socket, *request, app.get());

  // Three endings: a failure is logged and answered with its code, a JSON body is answered with
  // 200, and an empty optional needs no more than the close.
  if (!outcome) {
    const HttpFailure& failure = outcome.error();
    write_log("warn", "clip", "http " + std::to_string(failure.code) + " failed: " + failure.text);
    co_await send_json_response(socket, failure.code, error_body(failure.text));
  } else if (*outcome) {
    co_await send_json_response(socket, 200, **outcome);
  }
  co_await close_after_draining(socket);
}

void remove_stale_uploads(AppHandle& app) {
  const PathResult base = upload_base(&app);
  if (!base)
    return;
  // Must name the same folder as open_staging, or leftovers would not be found.
  if (const std::size_t removed = remove_stale_staging(*base / "Ostrel"); removed > 0)
    write_log("info", "clip", "removed " + std::to_string(removed) + " unfinished uploads");
}

}  // namespace ostrel
