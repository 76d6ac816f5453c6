/*
 * Prepares a throwaway home on disk, then forks a child whose environment points there and which
 * becomes the program. The folder must exist first, since the child's variables are paths inside
 * it.
 */
#include "private_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace ostrel::bench {

PrivateHome make_private_home(std::string_view prefix, std::uint16_t port,
                              const std::string& layout) {
  // mkdtemp replaces the X's in place, so this string then holds the real folder name.
  std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("no temporary folder");
  PrivateHome home{pattern};
  std::filesystem::create_directories(home.config());
  std::filesystem::create_directories(home.root / "runtime");
  ::chmod((home.root / "runtime").c_str(), 0700);
  // The temporary stream closes at the end of the statement, so the file is written before any
  // launch.
  std::ofstream(home.config() / "server.json")
      << R"({"wsPort":)" << port << R"(,"webEnabled":false,"webPort":8090})";
  std::ofstream(home.config() / "layout.json") << layout;
  return home;
}

pid_t start_in_home(const PrivateHome& home, const std::string& program, bool hidden,
                    const std::function<void()>& in_child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.root / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home.root / "runtime").c_str(), 1);
    // Runs after the home variables are set, so it can override them.
    if (in_child)
      in_child();
    if (hidden)
      ::execl(program.c_str(), program.c_str(), "--hidden", static_cast<char*>(nullptr));
    else
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The parent returns at once: a failed exec shows only as exit status 127 when the caller reaps
  // the child.
  return pid;
}

}  // namespace ostrel::bench
