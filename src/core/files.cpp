#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/unique_fd.hpp"

namespace ostrel {

namespace {

Expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return Unexpected(IoError::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n)
      return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

Expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return Unexpected(IoError::from_errno(errno));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return Unexpected(IoError::from_errno(errno));
    }
    if (got == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  if (!is_valid_utf8(content)) {
    return Unexpected(IoError::custom("stream did not contain valid UTF-8"));
  }
  return content;
}

Expected<void, IoError> create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return Unexpected(IoError::from_errno(ec.value()));
  return {};
}

Expected<void, IoError> write_file_synced(const std::filesystem::path& path,
                                          std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid())
    return Unexpected(IoError::from_errno(errno));
  if (auto written = write_all(fd.get(), bytes); !written)
    return written;
  if (::fsync(fd.get()) != 0)
    return Unexpected(IoError::from_errno(errno));
  if (fd.close() != 0)
    return Unexpected(IoError::from_errno(errno));
  return {};
}

Expected<void, StagedWriteError> write_file_staged(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   RenameFlush rename_flush) {
  using Step = StagedWriteError::Step;
  auto staging = target;
  staging += ".tmp";
  auto fail_at = [](Step step, int code) {
    return Unexpected(StagedWriteError{step, IoError::from_errno(code)});
  };
  // A write that fails once the staging file exists removes it: a disk that ran full would
  // otherwise keep a partial one beside the target.
  auto fail_removing = [&staging](Step step, int code) {
    ::unlink(staging.c_str());
    return Unexpected(StagedWriteError{step, IoError::from_errno(code)});
  };
  {
    UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid())
      return fail_at(Step::staging, errno);
    if (auto written = write_all(fd.get(), bytes); !written) {
      ::unlink(staging.c_str());
      return Unexpected(StagedWriteError{Step::staging, written.error()});
    }
    if (::fsync(fd.get()) != 0)
      return fail_removing(Step::staging, errno);
    if (fd.close() != 0)
      return fail_removing(Step::staging, errno);
  }
  if (::rename(staging.c_str(), target.c_str()) != 0)
    return fail_removing(Step::committing, errno);
  if (rename_flush == RenameFlush::now)
    flush_directory_of(target);
  return {};
}

void flush_directory_of(const std::filesystem::path& target) {
  // Makes a rename durable; a failure here leaves a complete file either way.
  auto parent = target.parent_path();
  if (parent.empty())
    parent = ".";
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid())
    ::fsync(dir.get());
}

}  // namespace ostrel
