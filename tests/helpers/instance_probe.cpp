// A companion stand-in for the single-instance tests. The first launch prints "primary",
// then one JSON line per later launch it is handed, until its standard input ends. A later
// launch prints "handed-over" and exits 0. The folder comes from OSTREL_INSTANCE_DIR.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  const char* folder = std::getenv("OSTREL_INSTANCE_DIR");
  ostrel::Launch self{{argv, argv + argc}, std::filesystem::current_path()};
  std::mutex output;
  auto print = [&output](const ostrel::Launch& launch) {
    ostrel::Json line = {{"args", launch.arguments}, {"cwd", launch.working_directory.string()}};
    std::lock_guard guard(output);
    std::printf("%s\n", ostrel::to_compact_json(line).c_str());
    std::fflush(stdout);
  };
  auto claim = ostrel::claim_single_instance(
      {std::string(ostrel::kBundleIdentifier), folder ? folder : ""}, self, print);
  if (!claim) {
    std::fprintf(stderr, "claim failed: %s\n", claim.error().c_str());
    return 2;
  }
  if (claim->handed_over()) {
    std::printf("handed-over\n");
    return 0;
  }
  {
    std::lock_guard guard(output);
    std::printf("primary\n");
    std::fflush(stdout);
  }
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
