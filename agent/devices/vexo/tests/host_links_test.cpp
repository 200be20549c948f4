// The Veda-Revava responder: a keyboard's link hash, the mice linked to it and host switching
// across them, against emulated devices.
#include <gtest/gtest.h>

#include "agent/devices/vexo/responders/veda_revava.h"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::protocol::devices::VedaRevava;
using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using namespace hvx::devices::emulation;
using json = nlohmann::json;

TEST(QuorrelHash, UnitIdsFoldIntoTheirHash) {
  struct c {
    std::uint32_t unit_id;
    int hash;
  };
  for (const auto& t : std::vector<c>{{7, 185}, {12, 221}, {4660, 35}}) {
    EXPECT_EQ(quorrel_hash(t.unit_id), t.hash) << t.unit_id;
  }
}

class host_links : public vexo_rig {
 protected:
  // The keyboard (id "DEV") leading and the mouse (id "MOUSE") following, both opened with
  // their host-link responders.
  bool link_keyboard_and_mouse() {
    if (!start({keyboard_, mouse_})) return false;
    auto keyboard = open(keyboard_);
    auto mouse = open(mouse_);
    if (!keyboard || !mouse) return false;
    mouse_responder_ = std::make_unique<hvx::router::protobuf_responder>("MOUSE", *linker_);
    make<vexo_veda_revava>(*keyboard, true, resolver_, *responder_, *worker_);
    make<vexo_veda_revava>(*mouse, false, resolver_, *mouse_responder_, *worker_);
    return true;
  }
  void TearDown() override {
    mouse_responder_.reset();
    vexo_rig::TearDown();
  }

  std::unique_ptr<hvx::router::protobuf_responder> mouse_responder_;
  emulated_vexo keyboard_ = light_keyboard();
  emulated_vexo mouse_ = haptic_mouse();
  veda_revava_resolver resolver_;
};

TEST_F(host_links, TheKeyboardListsTheMiceOfItsHashAndUnlinksThem) {
  ASSERT_TRUE(link_keyboard_and_mouse());
  EXPECT_EQ(resolver_.hosts(), (std::map<std::string, std::uint8_t>{{"MOUSE", 0xB9}}));

  auto reply = ask(Message::GET, "/devices/DEV/quorrel");
  ASSERT_EQ(reply.result().code(), Result::SUCCESS);
  EXPECT_EQ(payload_json(reply)["devices"], json::array({{{"enabled", true}, {"deviceId", "MOUSE"}}}));
  EXPECT_EQ(ask(Message::GET, "/devices/MOUSE/quorrel").result().code(), Result::NO_SUCH_PATH)
      << "only a keyboard leads";

  VedaRevava unlink;
  auto* entry = unlink.add_devices();
  entry->set_device_id("MOUSE");
  entry->set_enabled(false);
  ASSERT_EQ(ask(Message::SET, "/devices/DEV/quorrel", &unlink).result().code(), Result::SUCCESS);
  for (const char* host : {"00", "01", "02"}) {
    EXPECT_TRUE(saw_report(request_report(mouse_, "1814", 3, 0xD, std::string(host) + "00"))) << host;
  }
  EXPECT_TRUE(eventually([&] { return state("mouse")["host_cookies"] == "000000"; }));
  EXPECT_TRUE(eventually([&] {
    return payload_json(ask(Message::GET, "/devices/DEV/quorrel"))["devices"] ==
           json::array({{{"deviceId", "MOUSE"}}});
  }));

  // Linking again, and a device nobody knows.
  entry->set_enabled(true);
  auto* unknown = unlink.add_devices();
  unknown->set_device_id("NOBODY");
  unknown->set_enabled(true);
  reply = ask(Message::SET, "/devices/DEV/quorrel", &unlink);
  EXPECT_EQ(reply.result().code(), Result::INVALID_ARG);
  EXPECT_EQ(reply.result().what(), "Failed to set Veda Revava device");
  EXPECT_TRUE(eventually([&] { return state("mouse")["host_cookies"] == "b9b9b9"; }));
  VedaRevava empty;
  EXPECT_EQ(ask(Message::SET, "/devices/DEV/quorrel", &empty).result().code(), Result::SUCCESS);
}

TEST_F(host_links, TheHostsOfADeviceAreListedWithTheirNamesAndSystems) {
  ASSERT_TRUE(start({mouse_}));
  auto mouse = open(mouse_);
  ASSERT_TRUE(mouse);
  make<vexo_veda_revava>(*mouse, false, resolver_, *responder_, *worker_);
  const auto reply = ask(Message::GET, "/devices/DEV/hosts_info");
  ASSERT_EQ(reply.result().code(), Result::SUCCESS) << reply.result().what();
  const auto hosts = payload_json(reply)["hosts"];
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0], (json{{"paired", true}, {"hostName", "studio-mac"}, {"osType", "MACOS"}, {"osVersion", 14},
                            {"osRevision", 2}, {"osBuild", 1}}));
  EXPECT_EQ(hosts[1]["osType"], "WINDOWS");
  EXPECT_EQ(hosts[1]["osBuild"], 19045);
  EXPECT_EQ(hosts[2], json::object()) << "an unpaired host has only paired false";
}

TEST_F(host_links, AKeyboardSwitchingHostTakesItsMiceToTheHostOfTheSameName) {
  ASSERT_TRUE(link_keyboard_and_mouse());
  ASSERT_TRUE(personality("keyboard", {{"action", "event"}, {"feature", "1814"}, {"event", 0}, {"data", "0001"}})["ok"]);
  EXPECT_TRUE(saw_report(request_report(mouse_, "1814", 1, 0xD, "01")));
  EXPECT_TRUE(eventually([&] { return state("mouse")["current_host"] == 1; }));
  // A host the keyboard knows no name of switches no mouse.
  ASSERT_TRUE(personality("keyboard", {{"action", "event"}, {"feature", "1814"}, {"event", 0}, {"data", "0102"}})["ok"]);
  EXPECT_TRUE(eventually([&] { return count_log("[vexo_veda_revava] No friendly name for host: 2 [DEV]") == 1; }));
  EXPECT_EQ(state("mouse")["current_host"], 1);
}

TEST_F(host_links, AMouseSyncsUnevenCookiesAndAResetClearsThem) {
  auto mouse = mouse_;
  mouse.vexo["hosts"]["cookies"] = "000505";
  ASSERT_TRUE(start({mouse}));
  auto device = open(mouse);
  ASSERT_TRUE(device);
  auto& links = make<vexo_veda_revava>(*device, false, resolver_, *responder_, *worker_);
  EXPECT_EQ(state("mouse")["host_cookies"], "050505");
  EXPECT_EQ(resolver_.hosts().at("DEV"), 5);
  EXPECT_TRUE(worker_result([&] { return links.reset(); }));
  EXPECT_EQ(state("mouse")["host_cookies"], "000000");
  EXPECT_EQ(resolver_.hosts().at("DEV"), 0) << "still registered, without a hash";
}

}  // namespace
}  // namespace hvx::devices
