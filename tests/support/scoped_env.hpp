#pragma once
// Sets or removes environment variables for one test and puts the old values back.

#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Unsets the variable when `value` is empty.
  void set(const std::string& name, std::optional<std::string> value);

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

}  // namespace ostrel::testing
