// The transport layer over a scripted SOC interface: the dock's answers are literal reports.
#include <gtest/gtest.h>

#include <future>

#include "common/testing/cadro_root_test.h"
#include "fake_hid.hpp"
#include "log_capture.hpp"
#include "transport_layer.hpp"

namespace hvx::drosk {
namespace {

using namespace std::chrono_literals;
using hvx::testing::eventually;

const bytes dock_ack{0x42, 0x01, 0x01, 0x00, 0x00, 0x44, 0xC5};
const bytes dock_nack{0x42, 0x03, 0x01, 0x00, 0x00, 0x2C, 0x28};
const bytes dock_ack_wrong_hid_id{0x42, 0x01, 0x02, 0x00, 0x00, 0x14, 0x9C};  // CRC by binascii.crc_hqx
const bytes data_ready{0x42, 0x04, 0x01, 0x00, 0x00, 0x01, 0x79};
const bytes host_ack{0x40, 0x01, 0x01, 0x00, 0x00, 0x44, 0xC5};
const bytes host_nack{0x40, 0x03, 0x01, 0x00, 0x00, 0x2C, 0x28};

struct rig {
  explicit rig(timings t = fast()) : hid(test::make_fake(state_with_soc()), t), transport(&hid, t) {}
  static timings fast() {
    timings t;
    t.poll = 2ms;
    t.transport_ack_wait = 2000ms;
    return t;
  }
  std::shared_ptr<test::fake_hid_state> state_with_soc() {
    state = std::make_shared<test::fake_hid_state>();
    state->add("soc", 0xFF01);
    return state;
  }
  // The dock answers the n-th host data packet with answers[n] (nothing once they run out).
  void answer_with(std::vector<bytes> answers) {
    state->with([&](auto& s) {
      s.at("soc").on_write = [answers, n = std::size_t{0}](const bytes& written, test::fake_interface& self) mutable {
        if (written.size() > 1 && written[1] == 0x00 && n < answers.size()) self.interrupts.push_back(answers[n++]);
      };
      return 0;
    });
  }
  std::vector<bytes> writes() { return state->with([](auto& s) { return s.at("soc").writes; }); }
  bool start() {
    return transport.init([this](const bytes& r) {
      std::lock_guard lock(mutex);
      notices.push_back(r);
    });
  }
  std::vector<bytes> seen_notices() {
    std::lock_guard lock(mutex);
    return notices;
  }

  std::shared_ptr<test::fake_hid_state> state;
  hid_access hid;
  transport_layer transport;
  std::mutex mutex;
  std::vector<bytes> notices;
};

TEST(TransportLayer, AnAcknowledgedPacketAndItsWireForm) {
  rig r;
  r.answer_with({dock_ack});
  ASSERT_TRUE(r.start());
  bytes session(1018, 0x33);
  EXPECT_EQ(r.transport.transfer(session), 1018);
  auto writes = r.writes();
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].size(), 1025u);
  EXPECT_EQ((bytes(writes[0].begin(), writes[0].begin() + 5)), (bytes{0x40, 0x00, 0x01, 0xFA, 0x03}));
  r.transport.stop();
}

TEST(TransportLayer, NacksAndMismatchedAnswersSendThePacketAgain) {
  struct row { const char* name; std::vector<bytes> answers; std::size_t writes; const char* logged; };
  const row rows[] = {
      {"NACK, then ACK", {dock_nack, dock_ack}, 2, "NACK packet received"},
      {"HID ID 2, then ACK", {dock_ack_wrong_hid_id, dock_ack}, 2, "CRC or HID-ID Mismatch in ACK"},
      {"bad CRC, then ACK", {{0x42, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, dock_ack}, 2, "CRC or HID-ID Mismatch in ACK"},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    test::log_capture log;
    rig r;
    r.answer_with(c.answers);
    ASSERT_TRUE(r.start());
    EXPECT_EQ(r.transport.transfer(bytes(20, 1)), 20);
    EXPECT_EQ(r.writes().size(), c.writes);
    EXPECT_TRUE(log.has(c.logged));
    r.transport.stop();
  }
}

TEST(TransportLayer, ANackingDockEndsTheTransferAfterFiveRestores) {
  rig r;
  r.answer_with(std::vector<bytes>(100, dock_nack));
  ASSERT_TRUE(r.start());
  test::log_capture log;
  EXPECT_EQ(r.transport.transfer(bytes(20, 1)), 0);
  EXPECT_EQ(r.writes().size(), 6u);  // the first and five more
  EXPECT_TRUE(log.has("Transfer failed, returning 0 bytes to SessionLayer"));
  r.transport.stop();
}

TEST(TransportLayer, FiveSilentWaitsEndTheTransfer) {
  timings t = rig::fast();
  t.transport_ack_wait = 20ms;
  rig r(t);
  ASSERT_TRUE(r.start());
  test::log_capture log;
  EXPECT_EQ(r.transport.transfer(bytes(20, 1)), 0);
  EXPECT_EQ(r.writes().size(), 5u);
  EXPECT_EQ(log.count("Timeout.. No ACK received!"), 5);
  r.transport.stop();
}

TEST(TransportLayer, OnlyValidDataReadyNoticesOfReport0x42GoUp) {
  rig r;
  ASSERT_TRUE(r.start());
  test::log_capture log;
  r.state->interrupt("soc", {0x43, 0x04, 0x01, 0x00, 0x00, 0x01, 0x79});  // another report id
  r.state->interrupt("soc", {0x42, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00});  // bad CRC
  r.state->interrupt("soc", data_ready);
  ASSERT_TRUE(eventually([&] { return !r.seen_notices().empty(); }));
  EXPECT_EQ(r.seen_notices(), std::vector<bytes>{data_ready});
  EXPECT_TRUE(log.has("CRC Mismatch in received interrupt packet, dropping..."));
  r.transport.stop();
}

TEST(TransportLayer, AnIdleDockIsNotPolledAndEachReportIsTakenAtOnce) {
  rig r;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(eventually([&] { return r.state->with([](auto& s) { return s.at("soc").input_waits; }) == 1; }));
  // Each notice wakes the poller once; in between it sleeps without timed reads.
  for (std::size_t n = 1; n <= 3; ++n) {
    r.state->interrupt("soc", data_ready);
    ASSERT_TRUE(eventually([&] { return r.seen_notices().size() == n; }));
    ASSERT_TRUE(eventually([&] { return r.state->with([](auto& s) { return s.at("soc").input_waits; }) == static_cast<int>(n) + 1; }));
  }
  EXPECT_EQ(r.state->with([](auto& s) { return s.at("soc").timed_reads; }), 3);
  // Stopping ends the sleeping poller at once.
  r.transport.stop();
  EXPECT_TRUE(r.state->with([](auto& s) { return s.at("soc").closed; }) == 1);
}

TEST(TransportLayer, FetchedDataIsAcknowledgedOrRefused) {
  rig r;
  ASSERT_TRUE(r.start());
  // 41 00 01 02 00 68 69 and its CRC, in a 1025-byte report.
  bytes good{0x41, 0x00, 0x01, 0x02, 0x00, 0x68, 0x69, 0x25, 0x36};  // CRC by binascii.crc_hqx
  good.resize(1025, 0);
  bytes bad = good;
  bad[2] = 0x05;  // the CRC no longer fits; the NACK names this HID ID
  r.state->with([&](auto& s) {
    s.at("soc").fetches = {good, bad};
    return 0;
  });
  bytes out;
  EXPECT_EQ(r.transport.receive(out), 2);
  EXPECT_EQ(out, (bytes{0x68, 0x69}));
  EXPECT_EQ(r.transport.receive(out), 0);
  auto requests = r.state->with([](auto& s) { return s.at("soc").fetch_requests; });
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), 1025u);
  EXPECT_EQ(requests[0][0], 0x41);
  EXPECT_EQ(r.writes(), (std::vector<bytes>{host_ack, {0x40, 0x03, 0x05, 0x00, 0x00, 0xEC, 0xF4}}));
  r.transport.stop();
}

TEST(TransportLayer, WritesAndReadsAreRetriedThenGivenUp) {
  rig r;
  ASSERT_TRUE(r.start());
  test::log_capture log;
  r.state->with([](auto& s) {
    s.at("soc").fail_writes = 5;
    s.at("soc").fail_reads = 6;
    return 0;
  });
  EXPECT_EQ(r.transport.write_with_retries(SOC, {0x40, 0x01}), (hid_outcome{status_io_error, 0}));
  bytes buffer{0x41, 0};
  EXPECT_EQ(r.transport.read_with_retries(SOC, buffer), (hid_outcome{status_io_error, 0}));
  auto warnings = log.texts(log_level::warning);
  std::vector<std::string> expected;
  for (int left = 5; left >= 1; --left) expected.push_back("Failed to write: 6, retrying.. (" + std::to_string(left) + ")");
  expected.push_back("Failed to write after 5 retries");
  for (int left = 5; left >= 0; --left) expected.push_back("Failed to read: 6, retrying.. (" + std::to_string(left) + ")");
  expected.push_back("Failed to read after 5 retries");
  std::erase_if(warnings, [](const std::string& t) { return t.rfind("Error in ", 0) == 0; });
  EXPECT_EQ(warnings, expected);
  r.transport.stop();
}

TEST(TransportLayer, AfterStopNothingTouchesTheDevice) {
  rig r;
  ASSERT_TRUE(r.start());
  r.transport.stop();
  bytes out;
  EXPECT_EQ(r.transport.receive(out), 0);
  EXPECT_EQ(r.transport.write_with_retries(SOC, {0x40}), (hid_outcome{status_stopped, 0}));
  EXPECT_EQ(r.transport.transfer(bytes(4, 0)), 0);
  EXPECT_TRUE(r.writes().empty());
  EXPECT_TRUE(r.state->with([](auto& s) { return s.at("soc").fetch_requests.empty(); }));
}

TEST(TransportLayer, TwoSendersNeverWaitForTheDocksAnswerTogether) {
  rig r;
  ASSERT_TRUE(r.start());  // the dock answers nothing by itself
  auto first = std::async(std::launch::async, [&] { return r.transport.transfer(bytes(10, 1)); });
  ASSERT_TRUE(eventually([&] { return r.writes().size() == 1; }));
  auto second = std::async(std::launch::async, [&] { return r.transport.transfer(bytes(12, 2)); });
  // The second sender waits for the first one's answer before it writes.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(r.writes().size(), 1u);
  r.state->interrupt("soc", dock_ack);
  EXPECT_EQ(first.get(), 10);
  ASSERT_TRUE(eventually([&] { return r.writes().size() == 2; }));
  EXPECT_EQ(r.writes()[1][5], 2);
  r.state->interrupt("soc", dock_ack);
  EXPECT_EQ(second.get(), 12);
  r.transport.stop();
}

TEST(TransportLayer, NoSocInterfaceMeansNoStart) {
  test::log_capture log;
  auto state = std::make_shared<test::fake_hid_state>();
  state->add("tde", 0xFF00);
  hid_access hid(test::make_fake(state), rig::fast());
  transport_layer transport(&hid, rig::fast());
  EXPECT_FALSE(transport.init([](const bytes&) {}));
  EXPECT_TRUE(log.has("Failed to open SOC device : 3"));
}

}  // namespace
}  // namespace hvx::drosk
