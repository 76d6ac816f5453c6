// Replaces its own program file with the program named by its first argument and restarts
// itself; what runs afterwards is that program, with this one's arguments.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/executable_install.hpp"

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  // The environment survives the restart: seeing the mark means the old program came back.
  if (std::getenv("OSTREL_RESTART_PROBE_RAN")) {
    std::printf("the replaced program ran again\n");
    return 6;
  }
  ::setenv("OSTREL_RESTART_PROBE_RAN", "1", 1);
  std::ifstream in(argv[1], std::ios::binary);
  const std::string replacement((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  auto self = ostrel::current_executable_path();
  if (!self)
    return 3;
  if (auto replaced = ostrel::replace_executable(*self, replacement); !replaced) {
    std::fprintf(stderr, "%s\n", replaced.error().c_str());
    return 4;
  }
  auto restarted = ostrel::restart_process();
  std::fprintf(stderr, "%s\n", restarted.error().c_str());
  return 5;
}
