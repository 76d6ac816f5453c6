#include "support/fake_programs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace ostrel::testing {

FakePrograms::FakePrograms() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-fakes-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  records_ = dir_ / ".calls";
  std::filesystem::create_directories(dir_ / "bin");
  std::filesystem::create_directories(records_);
  if (const char* path = std::getenv("PATH"))
    saved_path_ = path;
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);
}

FakePrograms::~FakePrograms() {
  ::setenv("PATH", saved_path_.c_str(), 1);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path FakePrograms::add(const std::string& name, const std::string& body) {
  const auto program = dir_ / "bin" / name;
  const std::string record = (records_ / name).string();
  // One file per call, renamed into place so a reader never sees half of it; NUL-separated
  // because arguments may hold anything else.
  std::ofstream(program) << "#!/bin/sh\n"
                         << "printf '%s\\0' \"$#\" \"$@\" > '" << record << ".part.'$$\n"
                         << "/bin/mv '" << record << ".part.'$$ '" << record << ".call.'$$\n"
                         << body << "\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

std::vector<Call> FakePrograms::calls(const std::string& name) const {
  std::vector<std::filesystem::directory_entry> found;
  for (const auto& entry : std::filesystem::directory_iterator(records_)) {
    if (entry.path().filename().string().starts_with(name + ".call."))
      found.push_back(entry);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.last_write_time() < b.last_write_time(); });
  std::vector<Call> result;
  for (const auto& entry : found) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> fields;
    for (std::size_t start = 0; start < raw.size();) {
      const auto end = raw.find('\0', start);
      fields.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    // The first field is the count, so that "no arguments" and "one empty one" differ.
    const auto count = fields.empty() ? 0 : std::stoul(fields.front());
    Call call(fields.begin() + 1, fields.end());
    call.resize(count);
    result.push_back(std::move(call));
  }
  return result;
}

void FakePrograms::clear_calls() {
  std::filesystem::remove_all(records_);
  std::filesystem::create_directories(records_);
}

std::vector<Call> FakePrograms::wait_for_calls(const std::string& name, std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto found = calls(name);
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    found = calls(name);
  }
  return found;
}

}  // namespace ostrel::testing
