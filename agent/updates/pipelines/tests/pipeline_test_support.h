// The fixture of the pipeline tests: the test deployment, the scripted HTTPS
// server named as the firmware manifest location, the real CadroUpdater linked
// to this process as the agent, and firmware images with manifests that name
// them, signed by openssl.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/updates/networking/downloader.h"
#include "agent/updates/pipelines/firmware_pipeline.h"
#include "agent/updates/testing/update_testing.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/features.h"
#include "common/util/paths.h"
#include "common/util/settings.h"

namespace hvx::pipeline_testing {

inline constexpr char manifest_path[] = "/api/firmware/manifest/latest";

class pipeline_test : public hvx::testing::cadro_root_test {
 protected:
  // Feature lines besides the manifest location and the test routes.
  virtual std::string extra_flags() { return {}; }
  // False to leave the admin settings store out.
  virtual bool over_the_air() { return true; }

  void SetUp() override {
    cadro_root_test::SetUp();
    // Temporary files of this test (and of its updater) apart from those of
    // tests that run at the same time, so that leftovers can be told.
    if (const char* previous = std::getenv("TMPDIR")) previous_tmpdir_ = previous;
    std::filesystem::create_directories(root() / "tmp");
    ::setenv("TMPDIR", (root() / "tmp").c_str(), 1);
    hvx::update_testing::install_deployment();
    hvx::networking::setup::create();
    log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs");
    server_ = std::make_unique<hvx::update_testing::https_server>(root() / "server");
    ASSERT_TRUE(server_->started());
    hvx::testing::write_file(hvx::util::paths::features_file(),
                             "FWUpdateManifestUrl = \"" + server_->url(manifest_path) +
                                 "\"\ntest_routes_enabled = true\n" + extra_flags());
    hvx::features::create();
    if (!over_the_air()) {
      hvx::testing::write_file(hvx::util::paths::admin_policy_file(), R"({"ota_fw_update": false})");
    }
    hvx::admin_settings::create();
    link_ = std::make_unique<hvx::update_testing::updater_link>();
    ASSERT_TRUE(link_->connected()) << link_->failure() << "\n--- this process's log\n" << log_->text();
    hvx::pipeline::manifest_cache::reset_instance();
    std::filesystem::create_directories(hvx::util::paths::administration_folder());
  }
  void TearDown() override {
    link_.reset();
    hvx::admin_settings::release();
    hvx::features::release();
    server_.reset();
    log_.reset();
    hvx::networking::setup::release();
    if (previous_tmpdir_) {
      ::setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    cadro_root_test::TearDown();
  }

  static hvx::networking::downloader::timing quick() {
    hvx::networking::downloader::timing t;
    t.retry_waits = {std::chrono::milliseconds(10), std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
    return t;
  }

  // A firmware image of random bytes, served by the test server at /images/<name>.
  struct image {
    std::string name;
    std::string bytes;
    std::filesystem::path file;
    std::string hash;  // by openssl
  };
  image make_image(const std::string& name, size_t size, unsigned seed) {
    image i;
    i.name = name;
    std::mt19937 generator(seed);
    i.bytes.resize(size);
    for (auto& c : i.bytes) c = static_cast<char>(generator() & 0xFF);
    i.file = root() / "images" / name;
    hvx::testing::write_file(i.file, i.bytes);
    i.hash = hvx::update_testing::openssl_sha512_base64(i.file);
    hvx::update_testing::response served;
    served.body_file = i.file.string();
    server_->script("/images/" + name, {served});
    return i;
  }
  // A file entry for the image, with a signed link that ends in an expiry.
  nlohmann::json entry(const image& i, const std::string& version, int64_t expires = 4102444800) {
    return {{"ver", version},
            {"url", server_->url("/images/" + i.name) + "?token=t&expires=" + std::to_string(expires)},
            {"metadata",
             {{"filename", i.name + ".fw"},
              {"size", static_cast<int64_t>(i.bytes.size())},
              {"hash", {{"alg", "SHA_512"}, {"base64", i.hash}}}}}};
  }
  // The manifest's text and the signature header value.
  std::pair<std::string, std::string> sign(const nlohmann::json& manifest) {
    std::string text = manifest.dump(2);
    return {text, hvx::update_testing::signing_keys::instance().signature_value(text)};
  }
  // The service answers every manifest request with this manifest.
  void serve_manifest(const nlohmann::json& manifest) {
    auto [text, signature] = sign(manifest);
    server_->script(manifest_path, {{200, {{"X-Hvx-Sig", signature}, {"Content-Type", "application/json"}}, text}});
  }
  // A package of the manifest, its signature and the members, made with zipfile and the scramble tool.
  void write_package(const std::string& file_name, const nlohmann::json& manifest,
                     std::map<std::string, std::string> members) {
    auto [text, signature] = sign(manifest);
    members["manifest.json"] = text;
    members["manifest.sig"] = signature + "\n";
    hvx::update_testing::write_package(hvx::util::paths::administration_folder() / file_name, members);
  }

  std::filesystem::path updates() const { return hvx::util::paths::updates_folder(); }
  bool logged(const std::string& message) {
    for (const auto& m : log_->messages()) {
      if (m == message) return true;
    }
    return false;
  }

  std::unique_ptr<hvx::testing::log_capture> log_;
  std::unique_ptr<hvx::update_testing::https_server> server_;
  std::unique_ptr<hvx::update_testing::updater_link> link_;
  std::optional<std::string> previous_tmpdir_;
};

}  // namespace hvx::pipeline_testing
