/*
 * Installs a new program file over the running one and then execs it. The replacement is staged
 * next to the target and renamed into place; the restart resolves the path again, rebuilds the
 * argument list from /proc and swaps the process image. Failures come back as error texts, and a
 * restart that fails leaves the old program running.
 */
#include "shell/executable_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/unique_fd.hpp"

namespace ostrel {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string error_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

Status write_all(int fd, std::string_view bytes) {
  // A write may take part of the data: if 4 of 10 bytes go out, the next round starts at the
  // fifth. An interrupted call is repeated.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return fail(error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Marks every descriptor above 2 close-on-exec; listening sockets must not outlive the exec.
void close_descriptors_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return;
  // Kernels before 5.11: walk the descriptor table.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir)
    return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // The entries "." and ".." read as 0 here, so the test below skips them.
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own)
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

Expected<std::filesystem::path, std::string> current_executable_path() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec)
    return fail("Cannot find the program file: " + ec.message());
  if (path.size() > kDeletedSuffix.size() &&
      path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) ==
          0) {
    path.resize(path.size() - kDeletedSuffix.size());
  }
  return std::filesystem::path(path);
}

Expected<std::vector<std::string>, std::string> original_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in)
    return fail("Cannot read this process's arguments");
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Each argument ends in a NUL, so "a\0\0b\0" yields "a", "" and "b": empty arguments are kept,
  // and the final NUL adds none.
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    arguments.emplace_back(raw.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  if (arguments.empty())
    return fail("This process has no arguments to restart with");
  return arguments;
}

Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  const auto failure = [&target](const std::string& why) {
    return fail("Could not install the update to " + target.string() + ": " + why);
  };
  // Used when the target does not exist yet; otherwise its permission bits are copied, without
  // set-user-ID, set-group-ID or sticky.
  mode_t mode = 0755;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0)
    mode = info.st_mode & 0777;
  else if (errno != ENOENT)
    return failure(error_text(errno));

  auto parent = target.parent_path();
  if (parent.empty())
    parent = ".";
  // Staging in the target's own directory keeps the rename within one filesystem. For "/opt/app"
  // the pattern is "/opt/.app.update-XXXXXX", and mkostemp writes the chosen name back into this
  // string.
  std::string staging = (parent / ("." + target.filename().string() + ".update-XXXXXX")).string();
  UniqueFd fd(::mkostemp(staging.data(), O_CLOEXEC));
  if (!fd.valid())
    return failure(error_text(errno));
  // Callers build the error text before this runs, so unlink cannot overwrite the errno they
  // report.
  const auto abandon = [&staging, &failure](const std::string& why) {
    ::unlink(staging.c_str());
    return failure(why);
  };
  if (auto written = write_all(fd.get(), bytes); !written)
    return abandon(written.error());
  // mkostemp creates the file as 0600, so the mode must be set. The contents are flushed before
  // the rename, so that a crash cannot leave the target's name on unwritten data.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0)
    return abandon(error_text(errno));
  if (fd.close() != 0)
    return abandon(error_text(errno));
  if (::rename(staging.c_str(), target.c_str()) != 0)
    return abandon(error_text(errno));
  // Make the rename durable; a failure here still leaves a complete file in place.
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid())
    ::fsync(dir.get());
  return {};
}

Status restart_process() {
  auto path = current_executable_path();
  if (!path)
    return fail("Could not restart: " + path.error());
  auto arguments = original_arguments();
  if (!arguments)
    return fail("Could not restart: " + arguments.error());
  // The pointers lead into the strings of `arguments`, which must stay alive and unchanged until
  // execv; the closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& argument : *arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Comes after the steps that can fail early. It just sets flags, so descriptors stay open if
  // execv fails.
  close_descriptors_on_exec();
  // A mask blocked by the calling thread would carry over into the new program.
  sigset_t none;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(path->c_str(), argv.data());
  return fail("Could not restart " + path->string() + ": " + error_text(errno));
}

}  // namespace ostrel
