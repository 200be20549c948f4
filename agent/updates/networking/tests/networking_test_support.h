// The fixture of the networking tests: a fresh CADRO_ROOT with the test
// deployment, libcurl's global state, a captured log, the scripted HTTPS
// server and proxy settings that name no proxy unless a test sets some.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "agent/updates/networking/downloader.h"
#include "agent/updates/networking/proxy_resolution.h"
#include "agent/updates/testing/update_testing.h"
#include "common/testing/cadro_root_test.h"
#include "platform/network/proxy_settings.h"

namespace hvx::networking_testing {

class networking_test : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    hvx::update_testing::install_deployment();
    hvx::networking::setup::create();
    hvx::platform::network::set_settings_source(
        [] { return std::optional<hvx::platform::network::dictionary>(nlohmann::json::object()); });
    hvx::networking::forget_pac_url();
    hvx::networking::pac_downloader::clear_cache();
    log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs");
    server_ = std::make_unique<hvx::update_testing::https_server>(root() / "server");
    ASSERT_TRUE(server_->started());
  }
  void TearDown() override {
    server_.reset();
    log_.reset();
    hvx::platform::network::set_settings_source(nullptr);
    hvx::networking::set_proxy_script_timing({});
    hvx::networking::setup::release();
    cadro_root_test::TearDown();
  }

  // Waits short enough for tests, in the order of the real ones.
  static hvx::networking::downloader::timing quick() {
    hvx::networking::downloader::timing t;
    t.retry_waits = {std::chrono::milliseconds(20), std::chrono::milliseconds(40), std::chrono::milliseconds(60)};
    return t;
  }

  size_t count(const std::string& message) {
    size_t n = 0;
    for (const auto& m : log_->messages()) n += m == message;
    return n;
  }
  bool logged(const std::string& message) { return count(message) > 0; }

  hvx::update_testing::https_server& server() { return *server_; }

  std::unique_ptr<hvx::testing::log_capture> log_;
  std::unique_ptr<hvx::update_testing::https_server> server_;
};

}  // namespace hvx::networking_testing
