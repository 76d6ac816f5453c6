// The updater against a real HTTPS server on 127.0.0.1 (python3, a certificate made by
// openssl) with archives signed by real minisign key pairs, all made at test time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "shell/updater.hpp"
#include "support/child_process.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Drives the updater through check, download, signature check and install, using the command line
// tools openssl, minisign and gzip to make its input. The fixture starts an HTTPS server over a
// temporary folder; a test publishes an archive, puts the resulting signature into update.json,
// and then lets an updater check and install. The order matters, since the manifest carries the
// signature of an archive that must exist first. Results are judged by the bytes of the install
// target and by what else lies in its folder. The last test runs a probe that replaces its own
// program file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before a tool
// or the server reads them.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    www_ = config_.root() / "www";
    keys_ = config_.root() / "keys";
    install_dir_ = config_.root() / "install";
    for (const auto& dir : {www_ / "downloads", keys_, install_dir_})
      fs::create_directories(dir);

    cert_ = keys_ / "cert.pem";
    // The certificate is self-signed, so the same file serves as the server's certificate and as
    // the extra CA of the client. The address has to be in subjectAltName, because clients match
    // an IP host against that entry.
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", (keys_ / "tls.key").string(), "-out", cert_.string(), "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // Only "release" is ever configured in the updater; "other" makes valid signatures from the
    // wrong key. With -W the keys have no password, so signing never stops to ask for one.
    for (const char* name : {"release", "other"}) {
      run({"minisign", "-G", "-W", "-p", (keys_ / (std::string(name) + ".pub")).string(), "-s",
           (keys_ / (std::string(name) + ".key")).string()});
    }

    testing::ChildOptions server;
    server.argv = {OSTREL_PYTHON3, OSTREL_HTTPS_SERVER_PY, www_.string(), cert_.string(),
                   (keys_ / "tls.key").string()};
    server_ = std::make_unique<testing::ChildProcess>(std::move(server));
    // The port is known only from this line, and waiting for it also keeps a test from connecting
    // too early.
    auto port = server_->read_line();
    ASSERT_TRUE(port) << "the HTTPS server did not start";
    base_ = "https://127.0.0.1:" + *port;

    // The install target stands in for the program file: /bin/true until updated.
    target_ = install_dir_ / "ostrel-companion";
    fs::copy_file("/bin/true", target_);
    fs::permissions(target_, fs::perms(0755));
    // A real program rather than made-up bytes, so that a test can run the target after the
    // install.
    new_program_ = read_file("/bin/echo");
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result; a failed tool is
  // recorded and the test goes on with whatever it printed.
  std::string run(const std::vector<std::string>& argv) {
    std::string output;
    const int status = testing::run_command(argv, &output);
    EXPECT_EQ(status, 0) << argv[0] << ": " << output;
    return output;
  }

  // Builds a fresh working set on each call, so a test case can break one field without touching
  // the others.
  UpdaterSettings settings() {
    UpdaterSettings settings;
    settings.endpoint = base_ + "/downloads/update.json";
    // The setting's usual form: the base64 of the public key file.
    settings.public_key = run({"base64", "-w0", (keys_ / "release.pub").string()});
    settings.extra_ca_file = cert_;
    settings.install_target = target_;
    return settings;
  }

  // Publishes `archive` and returns its .minisig text made with `key`.
  std::string publish_archive(const std::string& name, const std::string& archive,
                              const std::string& key, bool legacy = false) {
    const fs::path file = www_ / "downloads" / name;
    write_file(file, archive);
    // The signature stays outside the served folder and reaches the updater only through the
    // manifest.
    const fs::path signature = keys_ / (name + ".minisig");
    std::vector<std::string> sign = {"minisign", "-S",
                                     "-s",       (keys_ / (key + ".key")).string(),
                                     "-m",       file.string(),
                                     "-x",       signature.string(),
                                     "-t",       "ostrel " + name};
    // The legacy form signs the file's bytes themselves, where the default form signs a hash of
    // them.
    if (legacy)
      sign.push_back("-l");
    run(sign);
    return read_file(signature);
  }

  std::string gzip(const std::string& bytes) {
    const fs::path plain = keys_ / "archive";
    write_file(plain, bytes);
    // gzip replaces "archive" with "archive.gz"; -f lets a later call in the same test overwrite
    // the earlier result.
    run({"gzip", "-9", "-f", plain.string()});
    return read_file(keys_ / "archive.gz");
  }

  void publish_manifest(const std::string& version, const std::string& archive_name,
                        const std::string& signature) {
    Json manifest = {
        {"version", version},
        {"notes", "Faster pads"},
        {"pub_date", "2026-12-01T09:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", base_ + "/downloads/" + archive_name}, {"signature", signature}}}}}};
    // There is one manifest file, so each call replaces the previous offer.
    write_file(www_ / "downloads" / "update.json", manifest.dump());
  }

  UpdateInfo checked_update(const Updater& updater) {
    auto update = updater.check();
    EXPECT_TRUE(update) << update.error();
    EXPECT_TRUE(update && update->has_value());
    // The result has two layers: the outer one is empty on an error, the inner one when there is
    // nothing newer. Both are tested before the double dereference, and a failure gives an empty
    // UpdateInfo.
    return update && *update ? **update : UpdateInfo{};
  }

  // The target still is the program it was, and nothing was left beside it.
  void expect_target_untouched() {
    EXPECT_EQ(read_file(target_), read_file("/bin/true"));
    // Exactly one entry means that no partial download or temporary file stayed next to the
    // target.
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_), fs::directory_iterator()), 1);
  }

  testing::TempConfig config_;
  fs::path www_, keys_, install_dir_, cert_, target_;
  // Declared after config_, so it is destroyed first and the server goes before the folder it
  // serves from.
  std::unique_ptr<testing::ChildProcess> server_;
  std::string base_;
  std::string new_program_;
};

TEST_F(UpdaterTest, CheckOffersOnlyANewerVersion) {
  const std::string signature = publish_archive("app.gz", gzip(new_program_), "release");
  const Updater updater(settings());
  struct Case {
    const char* version;
    bool offered;
  };
  // Numbers are compared field by field against 26.11.2622: 26.12 wins at the second field, and
  // 26.10.9999 loses there, before 9999 counts. A missing field equals zero, so 26.11.2622.0 is
  // the same version.
  for (const Case c : {Case{"26.11.2700", true}, Case{"v26.12", true}, Case{"26.11.2622", false},
                       Case{"26.11.2622.0", false}, Case{"26.10.9999", false}}) {
    publish_manifest(c.version, "app.gz", signature);
    auto update = updater.check();
    // Having nothing newer to offer is a success with an empty value, not an error.
    ASSERT_TRUE(update) << c.version << ": " << update.error();
    ASSERT_EQ(update->has_value(), c.offered) << c.version;
    if (c.offered) {
      // The version is passed on as the manifest wrote it, with its leading "v".
      EXPECT_EQ((*update)->version, c.version);
      EXPECT_EQ((*update)->current_version, "26.11.2622");
      EXPECT_EQ((*update)->notes, "Faster pads");
      EXPECT_EQ((*update)->pub_date, "2026-12-01T09:00:00Z");
      EXPECT_EQ((*update)->url, base_ + "/downloads/app.gz");
    }
  }
}

TEST_F(UpdaterTest, CheckFailuresAreReported) {
  // No app.gz is published and "sig" is no signature; none of the errors expected below is about
  // either.
  publish_manifest("27.0", "app.gz", "sig");
  struct Case {
    const char* name;
    UpdaterSettings settings;
    const char* error_part;
  };
  std::vector<Case> cases;
  cases.push_back({"missing manifest", settings(), "answered 404"});
  cases.back().settings.endpoint = base_ + "/downloads/missing.json";
  cases.push_back({"certificate not trusted", settings(), "certificate"});
  cases.back().settings.extra_ca_file.clear();
  cases.push_back({"plain http", settings(), "only https://"});
  // The expected text is about the scheme, so a mere failure to connect to this port would not
  // pass.
  cases.back().settings.endpoint = "http://127.0.0.1:1/downloads/update.json";
  cases.push_back({"unusable key", settings(), "configured update public key is not usable"});
  cases.back().settings.public_key = "RWQ=";
  cases.push_back({"manifest too large", settings(), "larger than"});
  cases.back().settings.max_manifest_bytes = 10;
  for (const auto& c : cases) {
    auto update = Updater(c.settings).check();
    ASSERT_FALSE(update.has_value()) << c.name;
    EXPECT_TRUE(contains(update.error(), c.error_part)) << c.name << ": " << update.error();
  }
}

TEST_F(UpdaterTest, SignedArchiveInstallsWithProgress) {
  const std::string archive = gzip(new_program_);
  const std::string signature = publish_archive("app.gz", archive, "release");
  publish_manifest("26.12.0", "app.gz", signature);
  const Updater updater(settings());
  const UpdateInfo update = checked_update(updater);

  std::vector<DownloadEvent> events;
  auto installed = updater.download_and_install(
      update, [&events](const DownloadEvent& event) { events.push_back(event); });
  ASSERT_TRUE(installed) << installed.error();

  // One started, at least one progress and one finished event.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
  EXPECT_EQ(events.front().content_length, archive.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);
  std::size_t received = 0;
  // Skips the first and last event: with five events it looks at 1, 2 and 3.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::progress);
    received += events[i].chunk_length;
  }
  // Progress counts the bytes of the compressed archive as sent, not those of the unpacked
  // program.
  EXPECT_EQ(received, archive.size());

  EXPECT_EQ(read_file(target_), new_program_);
  // The mask leaves out the set-id and sticky bits and compares the rest.
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(run({target_.string(), "installed", "and running"}), "installed and running\n");
}

TEST_F(UpdaterTest, EverySignatureFormVerifies) {
  struct Case {
    const char* name;
    bool legacy;
    bool signature_as_base64;
    bool gzipped;
  };
  // Four of the eight combinations are enough for any two flags to meet in all their values.
  for (const Case c : {Case{"prehashed, text, gzip", false, false, true},
                       Case{"prehashed, base64, plain program", false, true, false},
                       Case{"legacy, base64, gzip", true, true, true},
                       Case{"legacy, text, plain program", true, false, false}}) {
    // Puts the old program back; otherwise the install of the previous case would already satisfy
    // the comparison at the end.
    fs::copy_file("/bin/true", target_, fs::copy_options::overwrite_existing);
    const std::string archive = c.gzipped ? gzip(new_program_) : new_program_;
    // The name app.bin is the same for packed and plain archives, so it cannot tell the updater
    // which one it gets.
    std::string signature = publish_archive("app.bin", archive, "release", c.legacy);
    if (c.signature_as_base64) {
      write_file(keys_ / "sig.txt", signature);
      signature = run({"base64", "-w0", (keys_ / "sig.txt").string()});
    }
    publish_manifest("27.0", "app.bin", signature);
    const Updater updater(settings());
    auto installed = updater.download_and_install(checked_update(updater), nullptr);
    ASSERT_TRUE(installed) << c.name << ": " << installed.error();
    EXPECT_EQ(read_file(target_), new_program_) << c.name;
  }
}

TEST_F(UpdaterTest, UnverifiedArchivesAreRefused) {
  const std::string archive = gzip(new_program_);
  struct Case {
    const char* name;
    std::string signature;
    std::string served_archive;
    const char* error_part;
  };
  std::vector<Case> cases;
  // The signature belongs to the real archive; the loop below then serves other bytes under the
  // same name.
  cases.push_back({"archive changed after signing", publish_archive("app.gz", archive, "release"),
                   gzip("#!/bin/sh\nrm -rf ~\n"),
                   "signature does not verify with the configured update key"});
  cases.push_back({"signed with another key", publish_archive("app.gz", archive, "other"), archive,
                   "not with the configured update key"});
  {
    std::string signature = publish_archive("app.gz", archive, "release");
    // 18 is the length of the searched text with its newline. The newline also keeps the search
    // from matching the "untrusted comment: " of the first line.
    const auto start = signature.find("\ntrusted comment: ") + 18;
    // Changes "ostrel app.gz" to "ostrel 99.0" and nothing else. The archive's own signature still
    // holds, so the refusal must come from the second signature, which covers the comment.
    signature.replace(start, signature.find('\n', start) - start, "ostrel 99.0");
    cases.push_back({"trusted comment altered", signature, archive,
                     "trusted comment of its signature does not verify"});
  }
  cases.push_back({"not a signature", "hello", archive, "Update refused"});

  for (const auto& c : cases) {
    write_file(www_ / "downloads" / "app.gz", c.served_archive);
    publish_manifest("27.0", "app.gz", c.signature);
    const Updater updater(settings());
    // The check succeeds even with a bad signature, as checked_update expects; the refusal comes
    // only with the install.
    auto installed = updater.download_and_install(checked_update(updater), nullptr);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_TRUE(contains(installed.error(), c.error_part)) << c.name << ": " << installed.error();
    expect_target_untouched();
  }
}

TEST_F(UpdaterTest, DownloadFailuresLeaveTheProgramAlone) {
  const std::string signature = publish_archive("app.gz", gzip(new_program_), "release");
  publish_manifest("27.0", "app.gz", signature);
  auto limited = settings();
  // Far below the size of the packed program, so the limit is what stops the download.
  limited.max_archive_bytes = 100;
  const Updater updater(settings());
  UpdateInfo missing = checked_update(updater);
  // Changed after a successful check, so that only the download meets the 404.
  missing.url = base_ + "/downloads/gone.gz";
  struct Case {
    const char* name;
    UpdaterSettings settings;
    UpdateInfo update;
    const char* error_part;
  };
  const Case cases[] = {
      {"archive missing", settings(), missing, "answered 404"},
      {"archive too large", limited, checked_update(updater), "larger than the 100 bytes"},
  };
  for (const auto& c : cases) {
    auto installed = Updater(c.settings).download_and_install(c.update, nullptr);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_TRUE(contains(installed.error(), c.error_part)) << c.name << ": " << installed.error();
    expect_target_untouched();
  }
}

// A process replaces its own program file and restarts: the new program runs, with the
// arguments the old one was started with.
TEST(Restart, RunsTheReplacedProgramWithTheOriginalArguments) {
  testing::TempConfig config;
  const fs::path app = config.root() / "app";
  // Works on a copy, because the probe overwrites the file it was started from.
  fs::copy_file(OSTREL_RESTART_PROBE_BIN, app);
  testing::ChildOptions options;
  options.argv = {app.string(), "/bin/echo", "two words", "--hidden"};
  testing::ChildProcess probe(std::move(options));
  // The replacement is echo, which prints its arguments but not its own name. "/bin/echo" appears
  // because it was the first argument of the old program and is passed on with the others.
  EXPECT_EQ(probe.read_rest(), "/bin/echo two words --hidden\n");
  EXPECT_EQ(probe.wait(), 0);
  EXPECT_EQ(read_file(app), read_file("/bin/echo"));
}

}  // namespace
}  // namespace ostrel
