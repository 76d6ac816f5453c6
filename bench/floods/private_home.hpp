#pragma once
// A home, configuration and runtime folder of the benches' own for the program users run:
// nothing it reads or writes is the user's, and no other run's instance takes its launch over.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::bench {

struct PrivateHome {
  std::filesystem::path root;
  std::filesystem::path config() const { return root / "config" / "com.nordwyn.ostrel.app"; }
};

// A fresh folder under /tmp named from `prefix`, its "server.json" listening on `port` and its
// "layout.json" holding `layout`; std::runtime_error when no folder can be made.
PrivateHome make_private_home(std::string_view prefix, std::uint16_t port,
                              const std::string& layout);

// Starts `program` (with "--hidden" when `hidden`) in `home`; `in_child` runs in the child
// before, for what else it needs (a display, a bus, a log file, a descriptor limit).
pid_t start_in_home(const PrivateHome& home, const std::string& program, bool hidden,
                    const std::function<void()>& in_child = {});

}  // namespace ostrel::bench
