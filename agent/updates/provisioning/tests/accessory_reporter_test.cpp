// The accessory reporter: which device items reach the cloud-sync service and
// as which requests.
#include "agent/updates/provisioning/accessory_reporter.h"

#include <gtest/gtest.h>

#include "common/ipc/tests/ipc_test_support.h"

namespace {

using hvx::devices::accessory_report;
using hvx::protocol::sync_brakmor::ClientMessage;
using hvx::protocol::sync_brakmor::ConnectionType;
using hvx::protocol::sync_brakmor::Request;

// Feeds hand-made accessory reports to a reporter whose send callback collects the requests in a
// vector, then checks their number, kind and fields. This helper builds a report that passes the
// reporter's filters, and each test changes just the field it is about. Because the reporter
// remembers accessories by device id, the order of calls within a test matters: a second arrival
// under a known id sends nothing.
accessory_report b2b(const std::string& id, const std::string& name, const std::string& serial = "SN-1") {
  accessory_report r;
  r.device_id = id;
  r.connected = true;
  r.is_market_b2b = true;
  r.accessory.set_name(name);
  r.accessory.set_serial(serial);
  r.accessory.set_type("Rerazu");
  r.accessory.set_cxn(hvx::protocol::sync_brakmor::USB);
  r.accessory.set_vid("0x2b9a");
  r.accessory.set_pid("0x0101");
  r.accessory.set_location("0x14100000");
  r.accessory.set_fw("1.2.3");
  return r;
}

class accessory_reporter_test : public hvx::ipc_testing::router_test {
 protected:
  std::vector<Request> sent;
  // The callback writes to sent, which is therefore declared first and outlives the reporter.
  hvx::provisioning::accessory_reporter reporter{[this](const ClientMessage& m) {
    EXPECT_TRUE(m.has_request());
    sent.push_back(m.request());
  }};
  bool eventually_logged(const std::string& text) {
    // Waits for exactly one matching line, so a message logged twice fails the check too.
    return hvx::ipc_testing::eventually([&] { return count_log(text) == 1; });
  }
};

TEST_F(accessory_reporter_test, an_arriving_business_accessory_is_connected_on_the_default_channel) {
  reporter.on_accessory_arrival(b2b("cam1", "Cam"));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].has_connect_accessory());
  const auto& a = sent[0].connect_accessory().accessory();
  EXPECT_EQ(a.name(), "Cam");
  EXPECT_EQ(a.channel(), "default");
  EXPECT_EQ(a.serial(), "SN-1");
  // The id differs from run to run, so only its length is tested here, and below that two requests
  // do not share one.
  EXPECT_EQ(sent[0].request_id().size(), 36u);
  EXPECT_TRUE(eventually_logged("[Brakmor] Device 'Cam' (cam1) has been connected"));

  reporter.on_accessory_arrival(b2b("cam2", "Cam"));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].request_id(), sent[1].request_id());
}

TEST_F(accessory_reporter_test, consumer_accessories_and_dock_children_are_never_stored_or_reported) {
  auto consumer = b2b("c", "Home");
  consumer.is_market_b2b = false;
  auto child = b2b("d", "Child");
  child.is_drosk_child = true;
  // Each report goes through all four entry points. Arrival, change and removal must send nothing,
  // which leaves one request per report from report_accessories().
  for (const auto& report : {consumer, child}) {
    reporter.on_accessory_arrival(report);
    reporter.on_accessory_changed(report);
    reporter.report_accessories({report});
    reporter.on_accessory_removal(report.device_id);
  }
  ASSERT_EQ(sent.size(), 2u);  // the two full reports, both empty
  EXPECT_EQ(sent[0].report_accessories().accessories_size(), 0);
  EXPECT_EQ(sent[1].report_accessories().accessories_size(), 0);
}

TEST_F(accessory_reporter_test, a_known_accessory_is_updated_silently_on_arrival_and_resent_on_change) {
  reporter.on_accessory_arrival(b2b("cam1", "Cam"));
  reporter.on_accessory_arrival(b2b("cam1", "Cam renamed"));
  // The second arrival under "cam1" only replaces the stored description; the change after it is
  // what brings the count to two.
  EXPECT_EQ(sent.size(), 1u);
  reporter.on_accessory_changed(b2b("cam1", "Cam again"));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].connect_accessory().accessory().name(), "Cam again");
  // The update was kept: the disconnection names the last description.
  reporter.on_accessory_removal("cam1");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(eventually_logged("[Brakmor] Device 'Cam again' (cam1) has been disconnected"));
}

TEST_F(accessory_reporter_test, removals_disconnect_the_stored_accessory_once) {
  struct removal_case {
    const char* name;
    std::function<void(hvx::provisioning::accessory_reporter&)> remove;
  };
  const std::vector<removal_case> cases = {
      {"removal", [](auto& r) { r.on_accessory_removal("cam1"); }},
      {"removed flag", [](auto& r) {
         auto gone = b2b("cam1", "other");
         // connected stays true here, so the removed flag alone has to cause the disconnection.
         gone.removed = true;
         r.on_accessory_changed(gone);
       }},
      {"not ready", [](auto& r) {
         auto off = b2b("cam1", "other");
         // An arrival that is not connected has to act as a removal of the stored accessory.
         off.connected = false;
         r.on_accessory_arrival(off);
       }},
  };
  // The cases share one reporter, so each must leave "cam1" forgotten. Were it still stored, the
  // next case's arrival would be a silent update and its count would be one instead of two.
  for (const auto& c : cases) {
    sent.clear();
    reporter.on_accessory_arrival(b2b("cam1", "Cam"));
    c.remove(reporter);
    c.remove(reporter);  // the second finds nothing stored
    // One connection and one disconnection: the repeated removal adds nothing.
    ASSERT_EQ(sent.size(), 2u) << c.name;
    ASSERT_TRUE(sent[1].has_disconnect_accessory()) << c.name;
    const auto& gone = sent[1].disconnect_accessory();
    EXPECT_EQ(gone.cxn(), hvx::protocol::sync_brakmor::USB) << c.name;
    EXPECT_EQ(gone.type(), "Rerazu");
    EXPECT_EQ(gone.serial(), "SN-1");
    EXPECT_EQ(gone.vid(), "0x2b9a");
    EXPECT_EQ(gone.pid(), "0x0101");
    // The stored accessory has a location, but the disconnection must leave it out.
    EXPECT_EQ(gone.location(), "") << c.name;
  }
  sent.clear();
  reporter.on_accessory_removal("never-seen");
  EXPECT_TRUE(sent.empty());
}

TEST_F(accessory_reporter_test, tarsk_serials_outside_the_service_alphabet_are_skipped) {
  struct serial_case {
    std::string serial;
    bool reported;
  };
  // Letters, digits, braces, underscore and hyphen pass, and so does an empty serial. A blank, a
  // dot or a byte outside ASCII is enough to have the device skipped.
  const std::vector<serial_case> cases = {{"AZaz09{}_-", true}, {"", true},       {"AB 12", false},
                                          {"a.b", false},       {"x\xc3\xa9", false}, {"{abc}", true}};
  int id = 0;
  for (const auto& c : cases) {
    sent.clear();
    // Every case gets an id of its own, "t1" to "t6". With a shared id, an accepted serial would
    // be stored and the next accepted one would send nothing, as a known accessory.
    auto report = b2b("t" + std::to_string(++id), "Tarsk headset", c.serial);
    report.accessory.set_type("Tarsk");
    reporter.on_accessory_arrival(report);
    EXPECT_EQ(sent.size(), c.reported ? 1u : 0u) << "serial '" << c.serial << "'";
  }
  EXPECT_TRUE(eventually_logged("[Brakmor] Skipping Tarsk (Tarsk headset) device with invalid serial number 'AB 12'"));
  // Another type is not held to the Tarsk alphabet.
  sent.clear();
  reporter.on_accessory_arrival(b2b("cam", "Cam", "has blank"));
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(accessory_reporter_test, a_full_report_lists_every_connected_accessory_and_forgets_none) {
  // An empty list still produces a request, one that lists no accessories.
  reporter.report_accessories({});
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].has_report_accessories());
  EXPECT_EQ(sent[0].report_accessories().accessories_size(), 0);

  reporter.on_accessory_arrival(b2b("old", "Old"));
  sent.clear();
  auto off = b2b("off", "Off");
  off.connected = false;
  // Three reports go in and two come out: the one that is not connected is dropped and the others
  // keep their order.
  reporter.report_accessories({b2b("cam1", "Cam"), off, b2b("cam2", "Cam two")});
  ASSERT_EQ(sent.size(), 1u);
  const auto& list = sent[0].report_accessories();
  ASSERT_EQ(list.accessories_size(), 2);
  EXPECT_EQ(list.accessories(0).name(), "Cam");
  EXPECT_EQ(list.accessories(1).name(), "Cam two");
  EXPECT_EQ(list.accessories(1).channel(), "default");
  EXPECT_TRUE(eventually_logged("[Brakmor] Device 'Cam two' is connected"));
  // "old" was not in the list and is still known.
  sent.clear();
  // A disconnection is sent only for a stored accessory, so receiving one proves that the full
  // report did not replace what was known before.
  reporter.on_accessory_removal("old");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].has_disconnect_accessory());
}

}  // namespace
