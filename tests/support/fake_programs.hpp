#pragma once
// Stand-in programs that record how they were called. While a FakePrograms lives, PATH is
// its folder alone: a program a test did not fake is not found, so nothing real (systemctl,
// xdg-open, ...) can ever run from a test.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::testing {

using Call = std::vector<std::string>;  // the arguments, without the program name

class FakePrograms {
 public:
  FakePrograms();
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  // A program `name` that records its arguments and then runs `body` (sh; only built-ins
  // and absolute paths, as PATH holds nothing else). Its path.
  std::filesystem::path add(const std::string& name, const std::string& body = "");
  const std::filesystem::path& dir() const { return dir_; }

  // The recorded calls of `name`, oldest first.
  std::vector<Call> calls(const std::string& name) const;
  // Waits (bounded) until `name` has been called `count` times; the calls by then.
  std::vector<Call> wait_for_calls(const std::string& name, std::size_t count = 1) const;
  // Forgets every call recorded so far.
  void clear_calls();

 private:
  std::filesystem::path dir_;
  std::filesystem::path records_;
  std::string saved_path_;
};

}  // namespace ostrel::testing
