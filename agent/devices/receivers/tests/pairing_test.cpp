// The pairing flows of the Vexo receivers against literal reports: discovery assembled from its
// parts, pairing start, passkey sessions of keys and buttons, their steps and ends, the status
// reports, and a passkey report that claims more characters than it holds.
#include <gtest/gtest.h>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/receivers/vexo/pairing.h"
#include "platform/devices/hex.hpp"

namespace hvx::devices {
namespace {

using bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Pads to the twenty bytes of a long report, even for texts that start with 10; tests that want
// the seven bytes of a short one resize it themselves.
bytes hex(const std::string& text) {
  auto b = hvx::platform::from_hex(text).value();
  b.resize(20, 0);
  return b;
}

struct sent {
  int sub, address;
  std::string parameters;
};

class Pairing : public hvx::framework_testing::logged_test {
 protected:
  PairingStrategy::send_function send() {
    return [this](std::uint8_t sub, std::uint8_t address, const bytes& p) {
      writes.push_back({sub, address, hvx::platform::to_hex(p)});
      return send_result;
    };
  }
  PairingStrategy::status_function status() {
    return [this](PairingSessionStatus s) { statuses.push_back(s); };
  }
  pairing_callbacks callbacks() {
    pairing_callbacks c;
    c.on_discovering_notification = [this](PairingDeviceType type, const std::string& name, const std::string& address,
                                           std::uint16_t pid, std::uint8_t emid) {
      discovered.push_back(std::to_string(type) + " " + name + " " + address + " " + std::to_string(pid) + " " +
                           std::to_string(emid));
    };
    c.on_passkey_notification = [this](const std::string& address, const PasskeySession& s) {
      sessions.push_back(s);
      session_addresses.push_back(address);
    };
    // One flag answers for whatever device is asked about; ButtonPasskeys turns it to get the
    // mirrored buttons.
    c.is_known_device = [this](std::uint16_t, std::uint8_t) { return left_handed; };
    return c;
  }
  std::unique_ptr<PairingZintra> zintra() {
    // The clock reads now at each call, so a test moves time for a strategy that already exists by
    // changing the field.
    return std::make_unique<PairingZintra>(send(), status(), callbacks(), [this] { return now; });
  }
  // Discovers the device of address 01..06 with the authentication flags.
  void discover(PairingZintra& z, int flags) {
    z.onNotification(hex("10ff53000000"));
    char part0[64];
    // After 11ff4f come packet id 07, a zero, part 00, a zero, device type 02, product id 19b0
    // with its low byte first (0xB019 is 45081), the address from its last byte to its first, two
    // zeros and the flags.
    std::snprintf(part0, sizeof part0, "11ff4f070000000219b001020304050600%02x%02x", 0, flags);
    z.onNotification(hex(part0));
    // Part 01 opens with the length of the whole name, 05; with its five letters at hand the
    // device is complete and the callback runs.
    z.onNotification(hex("11ff4f07000105" "4d6f757365"));  // "Mouse"
  }

  std::vector<sent> writes;
  bool send_result = true;
  std::vector<PairingSessionStatus> statuses;
  std::vector<std::string> discovered;
  std::vector<PasskeySession> sessions;
  std::vector<std::string> session_addresses;
  bool left_handed = false;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

TEST_F(Pairing, ZintraRequests) {
  auto z = zintra();
  EXPECT_TRUE(z->startDiscovery());
  EXPECT_TRUE(z->cancelDiscovery());
  EXPECT_TRUE(z->cancelPairing());
  EXPECT_TRUE(z->unpair(2));
  EXPECT_FALSE(z->startPairing("06:05:04:03:02:01"));  // not discovered: nothing sent
  EXPECT_EQ(count_log("[Vexo Dongle Pairing] Start pairing for device which is not advertising: 06:05:04:03:02:01"), 1);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].sub, 0x80);
  EXPECT_EQ(writes[0].address, 0xC0);
  EXPECT_EQ(writes[0].parameters, "000100");
  EXPECT_EQ(writes[1].parameters, "000200");
  EXPECT_EQ(writes[2].sub, 0x82);
  EXPECT_EQ(writes[2].address, 0xC1);
  EXPECT_EQ(writes[2].parameters, "02000000000000000000");
  // Slots go out counted from one: unpair(2) sends 03 after the command byte 03.
  EXPECT_EQ(writes[3].parameters, "03030000000000000000");
}

TEST_F(Pairing, DiscoveryThenPairingWithTheEntropyOfTheFlags) {
  struct row {
    int flags;
    std::string parameters;
  };
  // The last two parameter bytes are the authentication and its entropy: flag 1 gives 0x14, that
  // is 20, flag 2 gives 0x0a, that is 10, and flags 0 and 4 give none. Before them the address
  // goes back in the byte order it came in, although the caller names it reversed.
  for (const auto& c : std::vector<row>{{1, "01000102030405060114"},
                                        {2, "0100010203040506020a"},
                                        {0, "01000102030405060000"},
                                        {4, "01000102030405060400"}}) {
    writes.clear();
    discovered.clear();
    auto z = zintra();
    discover(*z, c.flags);
    ASSERT_EQ(discovered, (std::vector<std::string>{"2 Mouse 06:05:04:03:02:01 45081 0"}));
    EXPECT_TRUE(z->startPairing("06:05:04:03:02:01"));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].parameters, c.parameters) << c.flags;
  }
  EXPECT_EQ(statuses.front(), pairing_discovering);
}

TEST_F(Pairing, DiscoveryPartsAndRepeats) {
  auto z = zintra();
  discover(*z, 1);
  // The same address again neither replaces the device nor notifies.
  discover(*z, 1);
  EXPECT_EQ(discovered.size(), 2u);  // each discovery start empties the list
  // No discovery start comes before this part, so the address is still listed, and neither it nor
  // the name after it notifies.
  z->onNotification(hex("11ff4f0700000002" "19b0010203040506000001"));
  z->onNotification(hex("11ff4f07000105" "4d6f757365"));
  EXPECT_EQ(discovered.size(), 2u);
  // A name part before part 1 completes at once with an empty name; a part of an unknown packet
  // is dropped.
  z->onNotification(hex("11ff4f0800000002" "19b0aabbccddeeff000001"));
  z->onNotification(hex("11ff4f080002" "4d6f"));
  ASSERT_EQ(discovered.size(), 3u);
  EXPECT_EQ(discovered[2], "2  FF:EE:DD:CC:BB:AA 45081 0");
  z->onNotification(hex("11ff4f090001054d"));
  EXPECT_EQ(count_log("[Vexo Dongle Pairing] Discovered packet for unknown device, packet id: 9"), 1);
  // A name longer than one part.
  z->onNotification(hex("11ff4f0a00000002" "19b0111111111111000001"));
  // The length 0x10 promises 16 letters, but after seven bytes of heading a report has room for
  // 13, A to M. The device is held back until part 2 brings the other three; the zeros behind them
  // stay out of the name.
  z->onNotification(hex("11ff4f0a000110" "4142434445464748494a4b4c4d"));
  z->onNotification(hex("11ff4f0a0002" "4e4f5000"));
  ASSERT_EQ(discovered.size(), 4u);
  EXPECT_EQ(discovered[3], "2 ABCDEFGHIJKLMNOP 11:11:11:11:11:11 45081 0");
  // A short report of a known kind is dropped with a warning.
  z->onNotification({0x10, 0xFF, 0x4F, 0x00});
  EXPECT_EQ(count_log("[Vexo Dongle Pairing] Received short notification response with size = 4"), 1);
}

TEST_F(Pairing, KeysPasskeyStepsAndItsSecretStaysOutOfTheLog) {
  auto z = zintra();
  discover(*z, 1);
  // Holds the length 06, six digits and then the address. Together with the 4e 00 report for the
  // same address it yields one session, whose keys are the digits closed by 0x0D, the carriage
  // return.
  z->onNotification(hex("11ff4d06313233343536010203040506"));
  z->onNotification(hex("11ff4e00010203040506"));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(session_addresses[0], "06:05:04:03:02:01");
  EXPECT_EQ(sessions[0].step, 0);
  EXPECT_EQ(sessions[0].authentication, 2);
  EXPECT_EQ(sessions[0].keys, (bytes{'1', '2', '3', '4', '5', '6', 0x0D}));
  // Six "next" steps are accepted, the seventh cancels the pairing.
  for (int i = 0; i < 6; ++i) z->onNotification(hex("11ff4e01010203040506"));
  EXPECT_EQ(sessions.back().step, 6);
  z->onNotification(hex("11ff4e01010203040506"));
  // One session for the start and six for the steps; the refused seventh notifies nothing and
  // sends the cancel request instead.
  EXPECT_EQ(sessions.size(), 7u);
  EXPECT_EQ(writes.back().parameters, "02000000000000000000");
  // The session outlives the refusal: 4e 02 steps it back from 6 to 5.
  z->onNotification(hex("11ff4e02010203040506"));
  EXPECT_EQ(sessions.back().step, 5);
  z->onNotification(hex("11ff4e04010203040506"));
  EXPECT_EQ(statuses.back(), pairing_end_pairing);
  for (const auto& line : log_->lines()) EXPECT_EQ(line.find("123456"), std::string::npos) << line;
}

TEST_F(Pairing, APasskeyLongerThanItsBytesIsDropped) {
  auto z = zintra();
  discover(*z, 1);
  // Claims 0x0e, that is 14 characters, where six bytes lie before the address. Fourteen bytes
  // from offset 4 end at 18, still inside the twenty, so a check against the report's length alone
  // would let address bytes into the passkey.
  z->onNotification(hex("11ff4d0e313233343536010203040506"));
  z->onNotification(hex("11ff4e00010203040506"));
  EXPECT_TRUE(sessions.empty());  // no valid session
  EXPECT_EQ(count_log("[Vexo Dongle Pairing] Passkey session is not valid for device with address: 06:05:04:03:02:01"), 1);
}

TEST_F(Pairing, ButtonPasskeys) {
  struct row {
    bool left_handed;
    std::string passkey;
    bytes buttons;
  };
  // The decimal passkey is spelt in ten bits, the entropy of flag 2, highest first: 30 is
  // 0000011110. A 0 becomes button 1 and a 1 button 2, swapped when left_handed, and a 3 closes
  // the list. Passkey 0 still gives ten presses.
  for (const auto& c : std::vector<row>{{false, "30", bytes{1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 3}},
                                        {true, "30", bytes{2, 2, 2, 2, 2, 1, 1, 1, 1, 2, 3}},
                                        {false, "0", bytes{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3}},
                                        {true, "0", bytes{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3}}}) {
    sessions.clear();
    left_handed = c.left_handed;
    auto z = zintra();
    discover(*z, 2);
    std::string passkey_hex;
    for (char ch : c.passkey) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", ch);
      passkey_hex += two;
    }
    char length[3];
    std::snprintf(length, sizeof length, "%02x", static_cast<int>(c.passkey.size()));
    std::string data = passkey_hex;
    // Fills the passkey field to six bytes, twelve hex digits, so that the address stays in its
    // place; the length byte still tells how many of them count.
    data.resize(12, '0');
    z->onNotification(hex(std::string("11ff4d") + length + data + "010203040506"));
    z->onNotification(hex("11ff4e00010203040506"));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].authentication, 3);
    EXPECT_EQ(sessions[0].buttons, c.buttons) << c.passkey << " " << c.left_handed;
  }
}

TEST_F(Pairing, ZintraStatuses) {
  struct row {
    std::string report;
    std::chrono::milliseconds after_start;
    PairingSessionStatus status;
  };
  // Error 05 counts as a time-out only near thirty seconds after the start: 30.5 s does, 29 s and
  // 31 s do not. Error 01 is one at once.
  for (const auto& c : std::vector<row>{{"10ff540000", 0ms, pairing_pairing},
                                        {"10ff540100", 0ms, pairing_not_paired},
                                        {"10ff540200", 0ms, pairing_paired},
                                        {"10ff540201", 0ms, pairing_timeout},
                                        {"10ff540205", 30500ms, pairing_timeout},
                                        {"10ff540205", 29000ms, pairing_not_paired},
                                        {"10ff540205", 31000ms, pairing_not_paired},
                                        {"10ff540900", 0ms, pairing_unknown},
                                        {"10ff530100", 0ms, pairing_end_discovering},
                                        {"10ff530200", 0ms, pairing_pairing},
                                        {"10ff530201", 0ms, pairing_end_discovering},
                                        {"10ff530202", 0ms, pairing_end_discovering},
                                        {"10ff530700", 0ms, pairing_unknown}}) {
    statuses.clear();
    auto z = zintra();
    z->onNotification(hex("10ff540000"));  // the start, at `now`
    now += c.after_start;
    auto report = hvx::platform::from_hex(c.report).value();
    report.resize(7, 0);
    z->onNotification(report);
    // Set back so that the next row starts from the same time, as the rows share the field.
    now -= c.after_start;
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1], c.status) << c.report << " " << c.after_start.count();
  }
}

TEST_F(Pairing, DiscoveryStopKeepsTheDevicesOnlyForPairing) {
  // After 02, codes 00 and 01 keep the devices and code 02 drops them, as does a plain 0100. Code
  // 01 gives the same pairing_end_discovering as 02, so the status alone does not tell whether the
  // list was kept.
  for (const auto& [stop, kept] : std::vector<std::pair<std::string, bool>>{
           {"10ff530200", true}, {"10ff530201", true}, {"10ff530202", false}, {"10ff530100", false}}) {
    writes.clear();
    auto z = zintra();
    discover(*z, 1);
    auto report = hvx::platform::from_hex(stop).value();
    report.resize(7, 0);
    z->onNotification(report);
    // startPairing serves as the probe: it returns false for an address that is no longer listed.
    EXPECT_EQ(z->startPairing("06:05:04:03:02:01"), kept) << stop;
  }
}

TEST_F(Pairing, Plexor) {
  PairingPlexor p(send(), status(), callbacks());
  EXPECT_TRUE(p.startDiscovery());
  EXPECT_TRUE(p.cancelDiscovery());
  EXPECT_TRUE(p.unpair(0));
  // This call and the next send nothing, as the three writes below show, although send_result is
  // true.
  EXPECT_FALSE(p.startPairing("x"));
  EXPECT_FALSE(p.cancelPairing());
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].address, 0xB2);
  EXPECT_EQ(writes[0].parameters, "010000");
  EXPECT_EQ(writes[1].parameters, "020000");
  EXPECT_EQ(writes[2].parameters, "030100");
  // The fourth byte is 01 while pairing is open and 00 when it has ended. With 00 the fifth byte
  // is the reason: 0 means paired, 1 a time-out, and 7 is logged as an error code and given as not
  // paired.
  for (const auto& [report, expected] : std::vector<std::pair<std::string, PairingSessionStatus>>{
           {"10ff4a0100", pairing_pairing},
           {"10ff4a0000", pairing_paired},
           {"10ff4a0001", pairing_timeout},
           {"10ff4a0007", pairing_not_paired},
           {"10ff4a0500", pairing_unknown}}) {
    auto r = hvx::platform::from_hex(report).value();
    r.resize(7, 0);
    p.onNotification(r);
    EXPECT_EQ(statuses.back(), expected) << report;
  }
  EXPECT_EQ(count_log("[Vexo Dongle Pairing] Stop pairing for Plexor receiver with error code: 7"), 1);
}

}  // namespace
}  // namespace hvx::devices
