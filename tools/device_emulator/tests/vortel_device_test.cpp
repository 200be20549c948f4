// The emulated Vortel device on its own, through a bare bus client: the packets it answers with,
// byte for byte, on HID and RFCOMM, fragments both ways, errors and a bridged peripheral.
#include <gtest/gtest.h>

#include <mutex>

#include <openssl/sha.h>

#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"
#include "platform/bus/client.hpp"

namespace hvx::emulator {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;
namespace bus = platform::bus;

// Starts the emulator with a scenario written as JSON, opens a device through the bus, writes
// requests as hex and compares what comes back. Scenarios are layered: vortel() gives the device's
// own section, hid_entry() wraps it in a HID device and scenario_of() in the device list.
// opened_device gathers incoming blocks from a callback under a mutex, and received() counts them
// from the opening of the device, not from the last call. A whole packet is a two-byte tag, a
// length of what follows (less the CRC on RFCOMM), a fragment byte, the feature index, a function
// byte and parameters; h() removes the spaces that set these apart.
std::string h(const std::string& spaced) {
  std::string text;
  for (char c : spaced)
    if (c != ' ') text += c;
  return text;
}

// Keys in more replace the whole top-level value and are not merged: passing "features" with index
// 6 leaves features 1 and 2 out, while info and bridge stay as they are here.
nlohmann::json vortel(nlohmann::json more = nlohmann::json::object()) {
  nlohmann::json peripheral = {{"index", 2}, {"vortel", {{"info", {{"serial", "P2"}}}}}};
  // Firmware entries are addressed by position, so entity 1 is the second string. Its 18 bytes are
  // too long for one 12-byte report, which the fragment test relies on.
  nlohmann::json info = {{"hardware", "2201000000"},
                         {"serial", "HS1"},
                         {"firmware", {"0102000a00", "0a0b0c0d0e0f101112131415161718191a1b"}}};
  nlohmann::json v = {{"tag", "5023"},
                      {"features", {{{"id", "0100"}, {"index", 1}}, {{"id", "0003"}, {"index", 2}}}},
                      {"info", info},
                      {"bridge", {{"mtu", 64}, {"transport", 0}, {"peripherals", nlohmann::json::array({peripheral})}}}};
  for (const auto& [key, value] : more.items()) v[key] = value;
  return v;
}

nlohmann::json scenario_of(const nlohmann::json& device) {
  nlohmann::json scenario;
  scenario["devices"] = nlohmann::json::array({device});
  return scenario;
}

// One open device and what it sent back.
class opened_device {
 public:
  // Opening does not assert. When the answer has no handle, m_handle is -1 and later requests
  // carry that, so tests must check the result of each write.
  opened_device(emulator_process& emulator, const std::string& id, const char* open_op, nlohmann::json extra = {})
      : m_client(bus::client::connect(emulator.bus_path())) {
    nlohmann::json request{{"op", open_op}, {"device", id}};
    for (const auto& [key, value] : extra.items()) request[key] = value;
    // The callback keeps this, so the object must stay where it is while subscribed; the mutex
    // member already rules out copying and moving.
    auto answer = m_client->open_request(
        request,
        [this](const nlohmann::json& event) {
          std::lock_guard lock(m_mutex);
          // Both kinds of event land in one list, so the same class serves HID and RFCOMM. Other
          // events are dropped.
          if (event.value("event", "") == "input_report" || event.value("event", "") == "rfcomm_data")
            m_received.push_back(event["data"]);
        },
        m_watch);
    m_handle = answer.data.value("handle", -1);
  }
  bool write_report(const std::string& data) {
    // The report id is passed on its own and also stays as the first byte of data, which is why
    // HID packets begin with 50.
    return m_client->request({{"op", "hid_output"}, {"handle", m_handle}, {"report_id", 0x50}, {"data", h(data)}}).ok();
  }
  bool write_rfcomm(const std::string& data) {
    return m_client->request({{"op", "rfcomm_write"}, {"handle", m_handle}, {"data", h(data)}}).ok();
  }
  // Waits for n blocks in all.
  std::vector<std::string> received(std::size_t n) {
    // The outcome of the wait is not used: after a timeout the list returned is simply shorter
    // than n, so callers check its size or read it with at(). The lock is held only for each look,
    // which lets the callback append in between.
    eventually([&] {
      std::lock_guard lock(m_mutex);
      return m_received.size() >= n;
    }, std::chrono::seconds(3));
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 private:
  std::shared_ptr<bus::client> m_client;
  bus::subscription_ptr m_watch;
  int m_handle = -1;
  std::mutex m_mutex;
  std::vector<std::string> m_received;
};

// report_size leaves out the report id: with 11 a received report is 12 bytes, with 20 it is 21.
// The zeros at the end of the expected strings fill up to that size.
nlohmann::json hid_entry(nlohmann::json v, int report_size = 11) {
  return {{"id", "hs"}, {"kind", "hid"}, {"vendor_id", 0x2b9a}, {"product_id", 0x0A11}, {"ports", {1}},
          {"usages", {{0xFFA0, 1}}}, {"report_size", report_size}, {"personality", "vortel"}, {"vortel", std::move(v)}};
}

// In the function byte 1d the high digit is function 1; answers repeat the low digit d, while
// events carry 0 there.
TEST(VortelEmulatedDevice, HidAnswersArePaddedReportsAndLongOnesAreFragments) {
  emulator_process emulator(scenario_of(hid_entry(vortel())));
  ASSERT_TRUE(emulator.ready());
  opened_device device(emulator, "hs", "hid_open");
  ASSERT_TRUE(device.write_report("502304 00001d01 0000"));  // padding after the packet
  ASSERT_TRUE(device.write_report("502304 00011d01"));       // entity 1: 18 bytes, three fragments
  ASSERT_TRUE(device.write_report("502305 00000d0104"));     // Root function 0 for a feature not listed
  const auto got = device.received(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], h("502306 00001d000001 000000"));
  // Nine bytes follow the length in a 12-byte report. The first fragment spends three on its
  // header and carries 6 data bytes, the next carries 8 and the last 4, which makes 18. The
  // fragment byte is twice the fragment's number, plus 1 while more follow: 01, 03, then 04.
  EXPECT_EQ(got[1], h("502309 01011d0a0b0c0d0e0f"));
  EXPECT_EQ(got[2], h("502309 0310111213141516 17"));
  EXPECT_EQ(got[3], h("502305 04 18191a1b 00000000"));
  // An error has ff in place of the feature index and its code last. The 000d between them does
  // not tell which call failed: refused calls to features 2 and 6 in later tests give the same two
  // bytes.
  EXPECT_EQ(got[4], h("502305 00ff000d02 00000000"));
}

TEST(VortelEmulatedDevice, FragmentedRequestsAreAnsweredOnceWhole) {
  // Function 1 stores its parameters as the value that function 0 returns, and announces the
  // change as event 0. The read at the end must therefore give the same five bytes as the event.
  nlohmann::json functions = {{{"feature", "0101"}, {"function", 1}, {"stores", 0}, {"event", 0}},
                              {{"feature", "0101"}, {"function", 0}, {"value", "00"}}};
  emulator_process emulator(
      scenario_of(hid_entry(vortel({{"features", {{{"id", "0101"}, {"index", 6}}}}, {"functions", functions}}))));
  opened_device device(emulator, "hs", "hid_open");
  // The first fragment brings 030102 and the second 0304, joined as 0301020304. Nothing may be
  // answered after the first alone, or the two reports checked below would shift.
  ASSERT_TRUE(device.write_report("502306 01061d 030102"));
  ASSERT_TRUE(device.write_report("502303 02 0304"));
  const auto got = device.received(2);
  ASSERT_EQ(got.size(), 2u);
  // The answer, then the change event with the stored value: the joined parameters.
  EXPECT_EQ(got[0], h("502303 00061d 000000000000"));
  EXPECT_EQ(got[1], h("502308 000600 0301020304 00"));
  ASSERT_TRUE(device.write_report("502303 00060d"));
  EXPECT_EQ(device.received(3).at(2), h("502308 00060d 0301020304 00"));
}

TEST(VortelEmulatedDevice, RowsWithParametersAnswerOnlyTheirOwnRequest) {
  // The row without parameters stands before the one with them, yet the exact match must win: the
  // order of the list does not decide.
  nlohmann::json functions = {{{"feature", "0501"}, {"function", 3}, {"answer", "00"}},
                              {{"feature", "0501"}, {"function", 3}, {"params", "0a0b0c0d0e0f"}, {"answer", "01"}},
                              {{"feature", "0501"}, {"function", 2}, {"params", "0a0b0c0d0e0f"}, {"error", 5}}};
  emulator_process emulator(
      scenario_of(hid_entry(vortel({{"features", {{{"id", "0501"}, {"index", 6}}}}, {"functions", functions}}))));
  ASSERT_TRUE(emulator.ready());
  opened_device device(emulator, "hs", "hid_open");
  ASSERT_TRUE(device.write_report("502309 00063d 0a0b0c0d0e0f"));
  ASSERT_TRUE(device.write_report("502309 00063d 0a0b0c0d0e00"));
  ASSERT_TRUE(device.write_report("502309 00062d 0a0b0c0d0e0f"));
  const auto got = device.received(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], h("502304 00063d 01 0000000000"));
  EXPECT_EQ(got[1], h("502304 00063d 00 0000000000")) << "other parameters: the function's own row";
  EXPECT_EQ(got[2], h("502305 00ff000d05 00000000"));
}

TEST(VortelEmulatedDevice, AnImagePaddedToItsLastChunkVerifiesAgainstItsDigest) {
  nlohmann::json v = vortel({{"features", {{{"id", "010A"}, {"index", 3}}}}, {"dfu", {{"chunk_size", 4}}}});
  emulator_process emulator(scenario_of(hid_entry(v, 63)));
  opened_device device(emulator, "hs", "hid_open");
  // The digest covers five bytes, but they travel as 01020304 and 05ffffff. Verification has to
  // succeed without counting the three ff bytes.
  const unsigned char image[] = {1, 2, 3, 4, 5};
  unsigned char digest[32];
  SHA256(image, sizeof image, digest);
  // Length 24 is 36 in decimal: three header bytes, one 00 and 32 digest bytes. With tag and
  // length the packet has 39 bytes, so this test needs the larger report size of 63.
  std::string prepare = "502324 00030d 00";
  char two[3];
  for (unsigned char b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    prepare += two;
  }
  ASSERT_TRUE(device.write_report(prepare));
  ASSERT_TRUE(device.write_report("502307 00031d 01020304"));
  ASSERT_TRUE(device.write_report("502307 00031d 05ffffff"));
  ASSERT_TRUE(device.write_report("502303 00032d"));
  const auto got = device.received(7);
  // Positions 1 to 3 are not compared, which leaves open what is sent while the chunks arrive;
  // positions 4 to 6 must come in exactly this order.
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(got[0].substr(0, 18), h("502306 00030d 140004"));  // preparation time 20, chunks of 4
  // Verified: the answer, verify complete with status 0, then the install opportunity.
  EXPECT_EQ(got[4].substr(0, 14), h("502304 00032d 00"));
  EXPECT_EQ(got[5].substr(0, 14), h("502304 000310 00"));
  EXPECT_EQ(got[6].substr(0, 16), h("502305 000350 0100"));
}

TEST(VortelEmulatedDevice, AnIgnoredMessageIsNeitherHandledNorAnswered) {
  emulator_process emulator(scenario_of(hid_entry(vortel())));
  opened_device device(emulator, "hs", "hid_open");
  // With "after" 1, one message passes and the next is lost: pings 01 and 03 are answered, 02 is
  // not, and the fault is then spent.
  ASSERT_EQ(emulator.command({{"cmd", "personality"}, {"device", "hs"}, {"action", "fault"}, {"fault", "ignore"},
                              {"after", 1}})["ok"],
            true);
  ASSERT_TRUE(device.write_report("502304 00001d01"));
  ASSERT_TRUE(device.write_report("502304 00001d02"));
  ASSERT_TRUE(device.write_report("502304 00001d03"));
  const auto got = device.received(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, 18), h("502306 00001d000001"));
  EXPECT_EQ(got[1].substr(0, 18), h("502306 00001d000003"));
}

TEST(VortelEmulatedDevice, RfcommJoinsBlocksChecksTheCrcAndAnswersWithOne) {
  nlohmann::json entry = {{"id", "bt"}, {"kind", "bluetooth"}, {"address", "00-1b-66-00-00-01"}, {"rfcomm_channels", {3}},
                          {"personality", "vortel"}, {"vortel", vortel({{"tag", "13A0"}})}};
  emulator_process emulator(scenario_of(entry));
  opened_device device(emulator, "bt", "rfcomm_open", {{"channel", 3}});
  // The packet is cut after its fifth byte. Length 4 covers 00001c01 but not the two CRC bytes, so
  // the device needs nine bytes before it can check and answer.
  ASSERT_TRUE(device.write_rfcomm("13a004 0000"));
  ASSERT_TRUE(device.write_rfcomm("1c01 42ee"));
  ASSERT_TRUE(device.write_rfcomm("13a004 00001c01 42ef"));  // a wrong CRC: no answer
  // An answer to this one shows that the refused packet was taken off the stream whole and did not
  // spoil what follows.
  ASSERT_TRUE(device.write_rfcomm("13a004 00001c02 d9dc"));
  const auto got = device.received(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, 18), h("13a006 00001c000001"));
  EXPECT_EQ(got[1].substr(0, 18), h("13a006 00001c000002"));
  // 22 digits are 11 bytes: tag and length 3, body 6, CRC 2. RFCOMM answers are not padded.
  EXPECT_EQ(got[0].size(), 22u);
}

TEST(VortelEmulatedDevice, BridgeAcknowledgesThenForwardsThePeripheralsAnswer) {
  emulator_process emulator(scenario_of(hid_entry(vortel(), 20)));
  opened_device device(emulator, "hs", "hid_open");
  ASSERT_TRUE(device.write_report("502303 00020d"));
  // 0040 is the mtu of 64 from vortel().
  EXPECT_EQ(device.received(1).at(0), h("502308 00020d 0040 0004 00") + std::string(20, '0'));
  // The peripheral's ping in an SPP frame, through function 1 of 0x0003.
  ASSERT_TRUE(device.write_report("50230e 00021d 2009 13a00400001d07 ac92"));
  const auto got = device.received(3);
  ASSERT_EQ(got.size(), 3u);
  // The empty answer to the call comes first. The peripheral's reply follows as event 1 of the
  // same feature, function byte 10, with 0b for its eleven bytes.
  EXPECT_EQ(got[1], h("502303 00021d") + std::string(30, '0'));
  EXPECT_EQ(got[2], h("502310 000210 200b 13a00600001d000007 c57e") + std::string(4, '0'));
  // A frame with a wrong CRC is refused with an error.
  ASSERT_TRUE(device.write_report("50230e 00021d 2009 13a00400001d07 ac93"));
  // The error takes the place of the acknowledgement, so the frame is checked before the call is
  // accepted.
  EXPECT_EQ(device.received(4).at(3), h("502305 00ff000d02") + std::string(26, '0'));
}

TEST(VortelEmulatedDevice, TheNameFeatureKeepsTheNameItIsGiven) {
  emulator_process emulator(scenario_of(hid_entry(
      vortel({{"features", {{{"id", "0101"}, {"index", 6}}}}, {"name", {{"max_length", 4}, {"text", ""}}}}), 20)));
  opened_device device(emulator, "hs", "hid_open");
  // Read: [longest][length][text]; written: [length][text][00].
  ASSERT_TRUE(device.write_report("502303 00060d"));
  EXPECT_EQ(device.received(1).at(0), h("502305 00060d 0400") + std::string(26, '0'));
  ASSERT_TRUE(device.write_report("502309 00061d 04 4465736b 00"));
  EXPECT_EQ(device.received(2).at(1), h("502303 00061d") + std::string(30, '0'));
  ASSERT_TRUE(device.write_report("502303 00060d"));
  EXPECT_EQ(device.received(3).at(2), h("502309 00060d 0404 4465736b") + std::string(18, '0'));
  ASSERT_TRUE(device.write_report("502303 00063d"));
  EXPECT_EQ(device.received(4).at(3), h("502304 00063d 04") + std::string(28, '0'));
  // A name past the room it has, or a length past the bytes sent, is refused and changes nothing.
  ASSERT_TRUE(device.write_report("50230a 00061d 05 4465736b73 00"));
  ASSERT_TRUE(device.write_report("502305 00061d 0344"));
  ASSERT_TRUE(device.write_report("502303 00060d"));
  const auto got = device.received(7);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[4], h("502305 00ff000d04") + std::string(26, '0'));
  EXPECT_EQ(got[5], h("502305 00ff000d04") + std::string(26, '0'));
  EXPECT_EQ(got[6], h("502309 00060d 0404 4465736b") + std::string(18, '0'));
}

TEST(VortelEmulatedDevice, ScenarioMistakesAreNamed) {
  // A scenario that cannot be used ends the process with status 2, so no bus client is involved;
  // the message must name the key concerned. The first scenario has a tag of two digits, the
  // second lacks the "vortel" section.
  auto outcome = emulator_process::run_to_end(
      R"({"devices": [{"id": "hs", "kind": "hid", "vendor_id": 1, "product_id": 2, "personality": "vortel", "vortel": {"tag": "50"}}]})",
      std::chrono::seconds(5));
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.errors.find("\"tag\" must be four hexadecimal digits"), std::string::npos) << outcome.errors;
  outcome = emulator_process::run_to_end(
      R"({"devices": [{"id": "hs", "kind": "hid", "vendor_id": 1, "product_id": 2, "personality": "vortel"}]})",
      std::chrono::seconds(5));
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.errors.find("\"vortel\""), std::string::npos) << outcome.errors;
}

}  // namespace
}  // namespace hvx::emulator
