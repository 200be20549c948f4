// What the tests of the keyboard and mouse options share: messages from JSON and back, the
// reports as the bus logs them, the reply payloads without their type, and a rig with the
// foreground watcher over a fake desktop, whose front application a test chooses.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "agent/actions/foreground/foreground_app_watcher.h"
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
