// What the tests of the keyboard, mouse and presenter options share: messages from JSON and back,
// the reports as the bus logs them, the reply payloads without their type, the start over an
// unreadable global entry, and a rig with the foreground watcher over a fake desktop, whose front
// application a test chooses.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/actions/foreground/foreground_app_watcher.h"
#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/tests/vexo_rig.h"
#include "common/ipc/protobuf_json.h"
#include "platform/queries/fake_window_system.h"

namespace hvx::options_testing {

using json = nlohmann::json;

template <class Message>
Message message_of(const json& fields) {
  Message message;
  EXPECT_TRUE(hvx::util::protobuf::from_json_text(fields.dump(), message, true)) << fields;
  return message;
}

inline json as_json(const google::protobuf::Message& message) { return hvx::util::protobuf::to_json(message, false); }

// Report 0x11 of the given head, zeros to 20 bytes, in lower-case hex.
inline std::string wire(const std::string& head) { return head + std::string(40 - head.size(), '0'); }

// A start over a global entry that is no JSON, beside a stored profile list: the profiles
// stay as they were and an empty global entry takes the broken one's place.
template <class Profiles, class Global>
void expect_a_start_over_an_unreadable_global_entry_keeps_the_profiles(const hvx::devices::device_key& key,
                                                                       const std::string& profiles_param,
                                                                       const Profiles& profiles,
                                                                       const std::string& global_param,
                                                                       const std::function<void()>& start) {
  namespace device_settings = hvx::devices::device_settings;
  ASSERT_TRUE(device_settings::set_message(key, profiles_param, profiles));
  device_settings::setting_value broken;
  broken.set_param(global_param);
  broken.set_string_value("{not json");
  ASSERT_TRUE(device_settings::set_value(key, broken));

  start();
  Profiles kept;
  ASSERT_TRUE(device_settings::get_message(key, profiles_param, kept));
  EXPECT_EQ(as_json(kept), as_json(profiles));
  Global global;
  ASSERT_TRUE(device_settings::get_message(key, global_param, global)) << "an empty global entry in its place";
  EXPECT_EQ(as_json(global), json::object());
}

class options_rig : public hvx::vexo_testing::vexo_rig {
 public:
  // A reply's payload without its type member.
  static json reply_json(const hvx::protocol::Message& reply) {
    auto payload = payload_json(reply);
    if (payload.is_object()) payload.erase("@type");
    return payload;
  }

 protected:
  void SetUp() override {
    vexo_rig::SetUp();
    watcher_ = hvx::input_tracker::foreground_app_watcher::create();
  }
  void TearDown() override {
    vexo_rig::TearDown();
    hvx::input_tracker::foreground_app_watcher::release();
  }
  std::size_t sent(const std::string& report) {
    std::size_t n = 0;
    for (const auto& r : reports()) n += r == report;
    return n;
  }
  void bring_to_front(const std::string& path) {
    hvx::util::platform::application app;
    app.pid = 4242;
    app.path = path;
    watcher_->notify_listeners(app, nullptr);
  }

  hvx::platform::desktop::fake_window_system windows_;
  hvx::input_tracker::foreground_app_watcher* watcher_ = nullptr;
};

}  // namespace hvx::options_testing
