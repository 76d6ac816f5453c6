#include "support/process_tree.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::testing {

namespace {

namespace fs = std::filesystem;

struct TaskStat {
  char state = '?';
  pid_t parent = 0;
};

// The state and parent of /proc/…/stat, read after the command name, which may hold spaces
// and parentheses of its own.
std::optional<TaskStat> read_stat(const fs::path& stat) {
  std::ifstream in(stat);
  std::string line;
  if (!std::getline(in, line))
    return std::nullopt;
  const auto end_of_name = line.rfind(')');
  if (end_of_name == std::string::npos)
    return std::nullopt;
  std::istringstream fields(line.substr(end_of_name + 1));
  TaskStat result;
  if (!(fields >> result.state >> result.parent))
    return std::nullopt;
  return result;
}

std::optional<pid_t> pid_of(const fs::path& dir) {
  const std::string name = dir.filename().string();
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size())
    return std::nullopt;
  return pid;
}

bool any_thread_runnable(pid_t pid) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const auto stat = read_stat(task.path() / "stat");
    if (stat && stat->state == 'R')
      return true;
  }
  return false;
}

}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto pid = pid_of(entry.path());
    if (!pid)
      continue;
    if (const auto stat = read_stat(entry.path() / "stat"))
      children.emplace(stat->parent, *pid);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it)
      tree.push_back(it->second);
  }
  return tree;
}

bool process_tree_runnable(pid_t root) {
  for (const pid_t pid : process_tree(root)) {
    if (any_thread_runnable(pid))
      return true;
  }
  return false;
}

}  // namespace ostrel::testing
