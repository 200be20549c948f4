// See provisioning_test_support.h.
#include "agent/updates/provisioning/tests/provisioning_test_support.h"

#include "agent/updates/provisioning/brakmor_paths.h"
#include "common/util/features.h"
#include "common/util/keychain.h"
#include "common/util/paths.h"
#include "common/util/settings.h"

namespace hvx::provisioning_testing {

using namespace std::chrono_literals;
using hvx::protocol::Message;

void provisioning_test::SetUp() {
  router_test::SetUp();
  hvx::cleartext_settings::create();
  hvx::encrypted_settings::create();
}

void provisioning_test::TearDown() {
  hvx::features::release();
  hvx::encrypted_settings::release();
  hvx::cleartext_settings::release();
  router_test::TearDown();
}

void provisioning_test::set_features(const std::string& text) {
  hvx::testing::write_file(hvx::util::paths::features_file(), text);
  hvx::features::release();
  hvx::features::create();
}

void provisioning_test::install_service() {
  hvx::testing::write_file(hvx::provisioning::service_marker_path(), "2.1.0\n");
}

void provisioning_test::remove_service() { std::filesystem::remove(hvx::provisioning::service_marker_path()); }

hvx::provisioning::brakmor_options provisioning_test::fast_options() const {
  hvx::provisioning::brakmor_options options;
  options.minute = 1ms;
  options.watcher_period = 50ms;
  options.reconnect_period = 50ms;
  return options;
}

nlohmann::json provisioning_test::stored(const std::string& key) {
  std::string text = hvx::testing::read_file(hvx::util::paths::encrypted_settings_file());
  if (text.empty() || !hvx::util::keychain::decrypt_settings_text(text)) return nullptr;
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object() || !document.contains(key)) return nullptr;
  return document[key];
}

bool provisioning_test::logged(const std::string& text, std::chrono::milliseconds limit) {
  return hvx::ipc_testing::eventually([&] { return count_log(text) > 0; }, limit);
}

std::shared_ptr<hvx::router::request> provisioning_test::send(Message::Verb verb, const std::string& path,
                                                              const google::protobuf::Message* payload) {
  auto message = payload ? hvx::ipc_testing::make_message(verb, path, *payload)
                         : hvx::ipc_testing::make_message(verb, path);
  auto r = routes().push(std::move(message), nullptr, false);
  r->wait();
  return r;
}


}  // namespace hvx::provisioning_testing

namespace hvx::provisioning_testing {

fixture_fw_controller::fixture_fw_controller(std::string route) {
  add_set(
      route,
      [this](std::shared_ptr<hvx::router::request> r) {
        {
          std::lock_guard lock(mutex_);
          started_.push_back(r->id());
        }
        const auto code = failure_.load();
        if (code == hvx::protocol::Result::SUCCESS) {
          r->complete_success();
        } else {
          r->complete(code, "update refused");
        }
        if (on_started) on_started(r->id());
        return 0;
      },
      nullptr);
}

std::vector<std::uint64_t> fixture_fw_controller::started() {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace hvx::provisioning_testing
