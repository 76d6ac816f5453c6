#pragma once
// The self-updater: asks the update endpoint for a newer version, downloads its archive with
// progress, checks the archive's minisign signature against the configured public key, and
// only then replaces the program file. All calls block; the command bridge runs them on the
// blocking pool. An Updater never changes after construction, so any thread may use it.
//
// The manifest format is in update_manifest.hpp, the archive format in update_archive.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/product.hpp"

namespace ostrel {

// The release signing key: the base64 of its minisign public key file.
inline constexpr std::string_view kDefaultUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDY1QzZGM0NDNUFCRTg2MgpSV1JpNkt2RlBHOWNS"
    "aS9TZkFETmtEbTdiZ3VKOUV4bms4RWlxb1NyVnhWUEw4V3YxVm5HU2VlUgo=";

// This build's entry in the manifest's "platforms": "linux-x86_64", "linux-aarch64".
std::string_view update_platform();

struct UpdaterSettings {
  std::string endpoint{kUpdateEndpoint};
  // Any form parse_minisign_public_key reads; normally the 152-character base64 text.
  std::string public_key{kDefaultUpdatePublicKey};
  // Trust anchors (PEM) for the HTTPS connections in place of the system bundle (tests,
  // private mirrors); empty: the system's.
  std::filesystem::path extra_ca_file;
  // The file an update replaces; empty: the running program's own file.
  std::filesystem::path install_target;
  std::string current_version{kAppVersion};
  std::string platform{update_platform()};
  std::uint64_t max_manifest_bytes = 1024 * 1024;
  std::uint64_t max_archive_bytes = 512ull * 1024 * 1024;
};

// A newer version offered by the endpoint.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// What the page shows while downloading: one started (with the announced length, when
// there is one), a progress per received chunk, and finished once the whole archive is in.
struct DownloadEvent {
  enum class Kind { started, progress, finished };
  Kind kind = Kind::started;
  std::optional<std::uint64_t> content_length;
  std::size_t chunk_length = 0;
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// An executable whose archive's signature verified; only the updater makes one, so nothing
// unverified can reach install().
class VerifiedUpdate {
 public:
  const std::string& version() const { return version_; }
  std::size_t size() const { return executable_.size(); }

 private:
  friend class Updater;
  VerifiedUpdate(std::string version, std::string executable)
      : version_(std::move(version)), executable_(std::move(executable)) {}
  std::string version_;
  std::string executable_;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings = {});

  const UpdaterSettings& settings() const { return settings_; }

  // The newer version the endpoint offers, or none when this one is current.
  Expected<std::optional<UpdateInfo>, std::string> check() const;

  // Downloads and verifies; nothing on disk changes.
  Expected<VerifiedUpdate, std::string> download(const UpdateInfo& update,
                                                 const DownloadProgress& progress) const;
  // Replaces the program file (or the configured install target).
  Status install(const VerifiedUpdate& update) const;
  Status download_and_install(const UpdateInfo& update, const DownloadProgress& progress) const;

  // Starts the (new) program in place of this process with the same arguments; returns only
  // on failure.
  static Status restart();

 private:
  UpdaterSettings settings_;
};

}  // namespace ostrel
