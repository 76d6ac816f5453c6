/*
 * Carries an update from the endpoint to the program file in separate steps. check fetches the
 * manifest and returns an offer only for a strictly newer version, download turns that offer into
 * a VerifiedUpdate held in memory, and install writes it over the target. Each step stops at the
 * first failure and passes on its text. Restarting is left to the caller, also after
 * download_and_install.
 */
#include "shell/updater.hpp"

#include "shell/executable_install.hpp"
#include "shell/https_client.hpp"
#include "shell/minisign.hpp"
#include "shell/update_archive.hpp"
#include "shell/update_manifest.hpp"
#include "shell/version_compare.hpp"

namespace ostrel {

namespace {

Expected<MinisignPublicKey, std::string> configured_key(const UpdaterSettings& settings) {
  auto key = parse_minisign_public_key(settings.public_key);
  if (!key)
    return fail("The configured update public key is not usable: " + key.error());
  return key;
}

}  // namespace

// Fixed when the program is compiled. The text is the default key looked up under the manifest's
// "platforms", so a build asks for the archive of its own processor.
std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "unknown processor: name its update platform here"
#endif
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

Expected<std::optional<UpdateInfo>, std::string> Updater::check() const {
  // A key that can never verify is reported now, before the user waits for a download.
  if (auto key = configured_key(settings_); !key)
    return fail(key.error());
  HttpsOptions options;
  options.extra_ca_file = settings_.extra_ca_file;
  options.max_bytes = settings_.max_manifest_bytes;
  auto body = https_get(settings_.endpoint, options);
  if (!body)
    return fail(body.error());
  auto manifest = parse_update_manifest(*body, settings_.platform);
  if (!manifest)
    return fail(manifest.error());
  auto newer = is_newer_version(manifest->version, settings_.current_version);
  if (!newer)
    return fail(newer.error());
  // An empty optional is a success with nothing to offer, which callers must tell apart from an
  // error. An endpoint that serves the running version or an older one ends here.
  if (!*newer)
    return std::optional<UpdateInfo>();
  UpdateInfo info;
  info.version = std::move(manifest->version);
  info.current_version = settings_.current_version;
  info.notes = std::move(manifest->notes);
  info.pub_date = std::move(manifest->pub_date);
  info.url = std::move(manifest->url);
  info.signature = std::move(manifest->signature);
  return std::optional<UpdateInfo>(std::move(info));
}

Expected<VerifiedUpdate, std::string> Updater::download(const UpdateInfo& update,
                                                        const DownloadProgress& progress) const {
  auto key = configured_key(settings_);
  if (!key)
    return fail(key.error());
  // Parsed before the transfer, so a malformed signature costs no download.
  auto signature = parse_minisign_signature(update.signature);
  if (!signature)
    return fail("Update refused: " + signature.error());

  HttpsOptions options;
  options.extra_ca_file = settings_.extra_ca_file;
  options.max_bytes = settings_.max_archive_bytes;
  HttpsProgress events;
  // Calling an empty std::function throws, so without a listener the events stay unset. The
  // lambdas hold `progress` by reference, which is enough because they are used only during the
  // https_get call below.
  if (progress) {
    events.started = [&progress](std::optional<std::uint64_t> length) {
      progress(DownloadEvent{DownloadEvent::Kind::started, length, 0});
    };
    events.chunk = [&progress](std::size_t length) {
      progress(DownloadEvent{DownloadEvent::Kind::progress, std::nullopt, length});
    };
  }
  auto archive = https_get(update.url, options, events);
  if (!archive)
    return fail(archive.error());
  // Sent before verification and unpacking, so a listener that has seen finished may still get an
  // error from this call.
  if (progress)
    progress(DownloadEvent{DownloadEvent::Kind::finished, std::nullopt, 0});

  // Returning here keeps bytes that failed verification away from zlib and the ELF check.
  if (auto verified = verify_minisign(*key, *signature, *archive); !verified)
    return fail(verified.error());
  auto executable = unpack_update_archive(*archive, settings_.max_archive_bytes);
  if (!executable)
    return fail(executable.error());
  return VerifiedUpdate(update.version, std::move(*executable));
}

Status Updater::install(const VerifiedUpdate& update) const {
  std::filesystem::path target = settings_.install_target;
  if (target.empty()) {
    auto own = current_executable_path();
    if (!own)
      return fail(own.error());
    target = std::move(*own);
  }
  return replace_executable(target, update.executable_);
}

Status Updater::download_and_install(const UpdateInfo& update,
                                     const DownloadProgress& progress) const {
  // A failed download or verification returns before install, so the target file is not touched.
  auto downloaded = download(update, progress);
  if (!downloaded)
    return fail(downloaded.error());
  return install(*downloaded);
}

Status Updater::restart() {
  return restart_process();
}

}  // namespace ostrel
