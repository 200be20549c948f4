// The library's drivers and phases against the emulated Quenzal headset, over RFCOMM and
// through the dongle: the requests the headset receives, the events in their order, the image
// it holds at the end, and the variants of the upgrade service.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "common/util/fwu_clock.h"
#include "driver.h"
#include "emulator_process.hpp"
#include "phases.h"
#include "pipe.h"
#include "platform/devices/hex.hpp"
#include "state.h"
#include "transport.h"

namespace quenzal {
namespace {

using bytes = std::vector<std::uint8_t>;
using nlohmann::json;

constexpr const char* headset_address = "00:11:22:33:44:55";
constexpr const char* dongle_address = "2b9a:a80:QZ0001";

std::mutex events_mutex;
std::vector<int> events;
std::vector<int> progress;
std::vector<int> failures;
void record(int code, const void* data) {
  std::lock_guard lock(events_mutex);
  events.push_back(code);
  if (code == 1 && data) progress.push_back(static_cast<std::uint8_t>(*static_cast<const char*>(data)));
  if (code == 0 && data) failures.push_back(*static_cast<const int*>(data));
}

bytes from_hex(const std::string& hex) { return hvx::platform::from_hex(hex).value_or(bytes{}); }
bytes prefix(const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }

bytes test_image(std::size_t size) {
  bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 7 + 3) ^ (i >> 8));
  return image;
}

bytes md5_first4_padded(const bytes& image) {
  bytes block(1024, 0);
  std::copy_n(image.begin(), std::min<std::size_t>(image.size(), 1024), block.begin());
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(block.data(), block.size(), digest, &length, EVP_md5(), nullptr);
  return bytes(digest, digest + 4);
}

json headset_entry(json quenzal = json::object(), json extra = json::object()) {
  json entry{{"id", "hs"},          {"kind", "bluetooth"}, {"address", headset_address}, {"name", "Quenzal"},
             {"serial_port", {{"channel", 5}}}, {"rfcomm_channels", {5}}, {"reboot_ms", 50},
             {"personality", "quenzal_headset"}, {"quenzal", std::move(quenzal)}};
  for (auto& [k, v] : extra.items()) entry[k] = v;
  return entry;
}

json dongle_entry(json quenzal = json::object()) {
  return {{"id", "dongle"},       {"kind", "hid"},          {"vendor_id", 0x2B9A}, {"product_id", 0x0A80},
          {"serial", "QZ0001"},   {"ports", {2}},           {"usages", {{0xFF00, 1}}}, {"report_size", 41},
          {"reboot_ms", 50},      {"personality", "quenzal_headset"}, {"quenzal", std::move(quenzal)}};
}

class update_test : public hvx::testing::cadro_root_test {
 protected:
  void start(json devices) {
    hvx::fwu::clock::set_percent_for_testing(2);
    emulator = std::make_unique<hvx::testing::emulator_process>(json{{"devices", std::move(devices)}});
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
    ASSERT_EQ(getcwd(previous, sizeof previous), previous);
    ASSERT_EQ(chdir(root().c_str()), 0);
    {
      std::lock_guard lock(events_mutex);
      events.clear();
      progress.clear();
      failures.clear();
    }
    state().sink = record;
  }
  void TearDown() override {
    stop();
    cadro_root_test::TearDown();
  }
  // Ends what start() began, for tables that start again.
  void stop() {
    if (auto t = current_transport()) t->close();
    release_transport();
    release_phase_manager();
    state().sink = nullptr;
    state().resume = false;
    emulator.reset();
    ::unsetenv("CADRO_DEVICE_BUS");
    EXPECT_EQ(chdir(previous), 0);
    hvx::fwu::clock::reset_for_testing();
  }

  // The frames the headset received, one per write (RFCOMM) or joined from the reports of a
  // frame (dongle); the dongle's raw reports of id 2 apart.
  std::vector<bytes> frames() {
    std::vector<bytes> out;
    for (const auto& r : emulator->requests("rfcomm_write")) out.push_back(from_hex(r["data"]));
    bytes joined;
    for (const auto& r : emulator->requests("hid_output")) {
      bytes report = from_hex(r["data"]);
      if (report.size() < 3 || report[0] != 0x27) continue;
      joined.insert(joined.end(), report.begin() + 3, report.end());
      if ((report[2] & 1) == 0) out.push_back(std::exchange(joined, {}));
    }
    return out;
  }
  std::vector<bytes> raw_reports() {
    std::vector<bytes> out;
    for (const auto& r : emulator->requests("hid_output")) {
      bytes report = from_hex(r["data"]);
      if (!report.empty() && report[0] == 0x02) out.push_back(report);
    }
    return out;
  }
  // The upgrade control messages (payloads of 0x0C02) in order.
  std::vector<bytes> controls() {
    std::vector<bytes> out;
    for (const auto& f : frames()) {
      const std::size_t header = (f.size() > 2 && (f[2] & 2)) ? 9 : 8;
      if (f.size() >= header && f[header - 2] == 0x0C && f[header - 1] == 0x02) out.push_back(bytes(f.begin() + header, f.end()));
    }
    return out;
  }
  static bool has_command(const std::vector<bytes>& fs, std::uint16_t command) {
    return std::any_of(fs.begin(), fs.end(), [&](const bytes& f) {
      return f.size() >= 8 && f[6] == (command >> 8) && f[7] == (command & 0xFF);
    });
  }
  bytes firmware() {
    const auto file = root() / "image.bin";
    auto answer = emulator->command({{"cmd", "personality"}, {"device", device}, {"action", "dump_firmware"}, {"file", file.string()}});
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    std::ifstream in(file, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<int> recorded() {
    std::lock_guard lock(events_mutex);
    return events;
  }
  // Opens the process's transport to the device, as the driver does.
  void connect(int type, const std::string& address) {
    state().address = address;
    auto t = create_transport(" ", address);
    ASSERT_EQ(t->open(type), 1);
  }

  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::string device = "hs";
  char previous[4096];
};

TEST_F(update_test, AnRfcommUpdateRunsEveryPhaseAndCommitsTheImageAfterTheReboot) {
  start({headset_entry({{"version", {1, 2, 4, 15}}})});
  const bytes image = test_image(10000);
  ASSERT_EQ(otau_update(headset_address, image), 0);

  const auto fs = frames();
  ASSERT_GE(fs.size(), 20u);
  EXPECT_EQ(fs[0], from_hex("ff010000000a0300"));
  EXPECT_EQ(fs[1], from_hex("ff0400000e3a2005"));
  EXPECT_EQ(fs[2], from_hex("ff040000001d0010"));  // prepare: version 4.15
  EXPECT_EQ(fs[3], from_hex("ff040000001d0001"));
  EXPECT_EQ(fs[4], from_hex("ff040001001d000706"));
  EXPECT_EQ(fs[5], from_hex("ff040005001d000d0700000004"));
  EXPECT_EQ(fs[6], from_hex("ff040005001d000d0100010009"));
  EXPECT_EQ(fs[7], from_hex("ff040005001d000d040001000d"));
  EXPECT_EQ(fs[8], from_hex("ff040001001d000c03"));
  EXPECT_EQ(fs[9], from_hex("ff040000001d0c00"));
  bytes sync = from_hex("130004");
  const bytes id = md5_first4_padded(image);
  sync.insert(sync.end(), id.begin(), id.end());
  const auto cs = controls();
  ASSERT_GE(cs.size(), 5u);
  EXPECT_EQ(cs[0], sync);
  EXPECT_EQ(cs[1], from_hex("010000"));
  EXPECT_EQ(cs[2], from_hex("150000"));
  // 1,000 bytes asked: 536 and 464, each "04", length + 1, last flag.
  EXPECT_EQ(prefix(cs[3], 4), from_hex("04021900"));
  EXPECT_EQ(cs[3].size(), 4u + 536);
  EXPECT_EQ(bytes(cs[3].begin() + 4, cs[3].end()), prefix(image, 536));
  EXPECT_EQ(prefix(cs[4], 4), from_hex("0401d100"));
  EXPECT_EQ(cs[4].size(), 4u + 464);
  // The last chunk is flagged; then validation, silent commit and the transfer-complete answer.
  auto last = std::find_if(cs.begin(), cs.end(), [](const bytes& c) { return c.size() > 4 && c[0] == 0x04 && c[3] == 0x01; });
  ASSERT_NE(last, cs.end());
  EXPECT_EQ(std::count_if(cs.begin(), cs.end(), [](const bytes& c) { return !c.empty() && c[0] == 0x04; }), 20);
  EXPECT_EQ(*(last + 1), from_hex("160000"));
  EXPECT_EQ(*(last + 2), from_hex("200000"));
  EXPECT_EQ(*(last + 3), from_hex("0c000100"));
  EXPECT_EQ(firmware(), image);

  // The commit pass: configuration without the prepare request, sync, start, in-progress answer,
  // commit confirmation, disconnect.
  auto reboot = std::find(fs.begin(), fs.end(), from_hex("ff040004001d0c020c000100"));
  ASSERT_NE(reboot, fs.end());
  const std::vector<bytes> commit(reboot + 1, fs.end());
  EXPECT_FALSE(has_command(commit, 0x0010));
  EXPECT_TRUE(has_command(commit, 0x2005));
  std::vector<bytes> commit_controls;
  for (const auto& f : commit)
    if (f.size() > 8 && f[6] == 0x0C && f[7] == 0x02) commit_controls.emplace_back(f.begin() + 8, f.end());
  ASSERT_EQ(commit_controls.size(), 4u);
  EXPECT_EQ(commit_controls[0], sync);
  EXPECT_EQ(commit_controls[1], from_hex("010000"));
  EXPECT_EQ(commit_controls[2], from_hex("0e000100"));
  EXPECT_EQ(commit_controls[3], from_hex("10000100"));
  EXPECT_EQ(commit.back(), from_hex("ff040000001d0c01"));

  std::vector<int> milestones;
  for (int e : recorded())
    if (e == 1011 || e == 1007 || e == 2 || e == 0) milestones.push_back(e);
  EXPECT_EQ(milestones, (std::vector<int>{1011, 1007, 1011, 2}));
  const auto e = recorded();
  const auto first_progress = std::find(e.begin(), e.end(), 1);
  ASSERT_NE(first_progress, e.end());
  EXPECT_LT(std::find(e.begin(), e.end(), 1011) - e.begin(), first_progress - e.begin());
  EXPECT_LT(first_progress - e.begin(), std::find(e.begin(), e.end(), 1007) - e.begin());
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(update_test, TheDongleSendsItsLinkCheckAfterOpeningAndBeforeTheCommitAndTakesTheImage) {
  device = "dongle";
  start({dongle_entry()});
  const bytes image = test_image(3000);
  ASSERT_EQ(otau_update(dongle_address, image), 0);
  const auto raw = raw_reports();
  const bytes check1 = from_hex("020100"), check2 = from_hex("02800000000000");
  ASSERT_EQ(raw.size(), 4u);  // after opening, and before the commit
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    EXPECT_EQ(raw[i], check1);
    EXPECT_EQ(raw[i + 1], check2);
  }
  EXPECT_EQ(firmware(), image);
  const auto fs = frames();
  EXPECT_EQ(fs.front(), from_hex("ff010000000a0300"));
  // 536-byte chunks go out as five reports of 124, 124, 124, 124 and 53 bytes.
  std::vector<int> carried;
  for (const auto& r : emulator->requests("hid_output")) {
    bytes report = from_hex(r["data"]);
    if (report.size() > 3 && report[0] == 0x27 && report[2] <= 0x08 && carried.size() < 5 &&
        (report[1] == 125 || !carried.empty()))
      carried.push_back(report[1] - 1);
  }
  EXPECT_EQ(carried, (std::vector<int>{124, 124, 124, 124, 53}));
}

TEST_F(update_test, ThePreparationRequestDependsOnTheHeadsetsVersion) {
  struct row {
    int third, fourth;
    bool prepared;
  } rows[] = {{4, 15, true}, {4, 14, false}, {5, 0, true}};
  for (const auto& r : rows) {
    start({headset_entry({{"version", {1, 2, r.third, r.fourth}}})});
    connect(link_type::bluetooth, headset_address);
    EXPECT_EQ(phase_manager().run_phase(1), 0);
    EXPECT_EQ(has_command(frames(), 0x0010), r.prepared) << r.third << "." << r.fourth;
    stop();
  }
}

TEST_F(update_test, UpgradeConfigurationVariants) {
  struct row {
    const char* name;
    json quenzal;
    int result;
    std::vector<std::string> controls;
  } rows[] = {
      {"warning 0x0081: override, abort, new sync", {{"warning_0081", true}}, 0,
       {"13000400000000", "1f00020081", "070000", "13000400000000", "010000"}},
      {"error 6: abort, new sync", {{"error_6", true}}, 0, {"070000", "13000400000000", "010000"}},
      {"battery 19: abort, 1017", {{"battery", 19}}, 1017, {"13000400000000", "010000", "070000"}},
      {"battery 20 proceeds", {{"battery", 20}}, 0, {"13000400000000", "010000"}},
  };
  for (const auto& r : rows) {
    start({headset_entry(r.quenzal)});
    std::fill(std::begin(state().sync_id), std::end(state().sync_id), 0);
    connect(link_type::bluetooth, headset_address);
    EXPECT_EQ(phase_manager().run_phase(3), r.result) << r.name;
    std::vector<std::string> got;
    for (const auto& c : controls()) got.push_back(hvx::platform::to_hex(c));
    std::vector<std::string> wanted = r.controls;
    EXPECT_EQ(got, wanted) << r.name;
    stop();
  }
}

TEST_F(update_test, ResumePointTwoSkipsTheDataTransferAndRebootsAtOnce) {
  start({headset_entry({{"resume_point", 2}})});
  ASSERT_EQ(otau_update(headset_address, test_image(2000)), 0);
  const auto cs = controls();
  EXPECT_EQ(std::count(cs.begin(), cs.end(), from_hex("150000")), 0);
  auto start_request = std::find(cs.begin(), cs.end(), from_hex("010000"));
  ASSERT_NE(start_request, cs.end());
  EXPECT_EQ(*(start_request + 1), from_hex("0c000100"));
}

TEST_F(update_test, ASkipCountStartsTheChunkFurtherIntoTheImage) {
  start({headset_entry({{"first_skip", 100}})});
  const bytes image = test_image(5000);
  load_image(image.data(), image.size());
  state().image_size = image.size();
  connect(link_type::bluetooth, headset_address);
  phase_manager().set_data_buffer(image.size());
  ASSERT_EQ(phase_manager().run_phase(4), 0);
  const auto cs = controls();
  ASSERT_GE(cs.size(), 2u);
  EXPECT_EQ(bytes(cs[1].begin() + 4, cs[1].end()), bytes(image.begin() + 100, image.begin() + 636));
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(update_test, ASilentHeadsetFailsTheUpdateWith1015AndGetsTheAbort) {
  start({headset_entry({{"silent", true}})});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(otau_update(headset_address, test_image(100)), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - began, hvx::fwu::clock::scaled(std::chrono::seconds(20)));
  EXPECT_EQ(failures, (std::vector<int>{1015}));
  const auto fs = frames();
  ASSERT_EQ(fs.size(), 3u);  // the version request, then the abort and the upgrade disconnect
  EXPECT_EQ(fs[1], from_hex("ff040003001d0c02070000"));
  EXPECT_EQ(fs[2], from_hex("ff040000001d0c01"));
}

TEST_F(update_test, TheChannelSearchTriesTheRecordsChannelOrOneFifteenAndTwentyInSixPasses) {
  struct row {
    json extra;
    std::vector<int> tried;
  } rows[] = {
      {{{"serial_port", {{"channel", 5}}}, {"rfcomm_channels", {7}}}, std::vector<int>(6, 5)},
      {{{"serial_port", nullptr}, {"rfcomm_channels", {9}}}, [] {
         std::vector<int> v;
         for (int i = 0; i < 6; ++i) v.insert(v.end(), {1, 15, 20});
         return v;
       }()},
  };
  for (const auto& r : rows) {
    json entry = headset_entry({}, r.extra);
    if (entry["serial_port"].is_null()) entry.erase("serial_port");
    start({entry});
    BluetoothLink link(" ", headset_address);
    EXPECT_FALSE(link.connect());
    std::vector<int> tried;
    std::vector<long long> times;
    for (const auto& t : emulator->timed_requests("rfcomm_open")) {
      tried.push_back(t.request["channel"]);
      times.push_back(t.time_ms);
    }
    EXPECT_EQ(tried, r.tried);
    const std::size_t per_pass = r.tried.size() / 6;
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
        hvx::fwu::clock::scaled(std::chrono::seconds(5))).count();
    for (std::size_t pass = 1; pass < 6 && times.size() == r.tried.size(); ++pass)
      EXPECT_GE(times[pass * per_pass] - times[pass * per_pass - 1], pause - 5);
    stop();
  }
}

TEST_F(update_test, FramesBehindAVortelPrefixAndJoinedInOneReadAreHandled) {
  // A prefix is skipped at the start of a read and a maker's notification ends its read: the
  // configuration requests, each answered alone, see both; joined frames are split in order.
  struct row {
    json knobs;
    std::vector<int> phases;
  } rows[] = {{{{"vortel_prefix", true}}, {1}}, {{{"maker_notifications", true}}, {1, 2}}, {{{"split_reads", true}}, {1, 2, 3}}};
  for (const auto& r : rows) {
    start({headset_entry(r.knobs)});
    connect(link_type::bluetooth, headset_address);
    for (int phase : r.phases) EXPECT_EQ(phase_manager().run_phase(phase), 0) << r.knobs.dump() << " phase " << phase;
    stop();
  }
}

TEST_F(update_test, AWholeUpdateBehindAVortelPrefixSucceeds) {
  // The headset puts 13 A0 02 00 AA BB 5A in front of every answer; over RFCOMM its answers are
  // joined in the FIFO (always so with split_reads: a response and its notification in one
  // block), so a prefix meets the walk between two frames too.
  struct row {
    const char* name;
    json entry;
  } rows[] = {
      {"rfcomm", headset_entry({{"vortel_prefix", true}})},
      {"rfcomm, answers joined", headset_entry({{"vortel_prefix", true}, {"split_reads", true}})},
      {"dongle", dongle_entry({{"vortel_prefix", true}})},
  };
  for (const auto& r : rows) {
    device = r.entry["id"];
    start({r.entry});
    const bytes image = test_image(4000);
    EXPECT_EQ(otau_update(device == "dongle" ? dongle_address : headset_address, image), 0) << r.name;
    EXPECT_EQ(firmware(), image) << r.name;
    EXPECT_EQ(emulator->command({{"cmd", "personality"}, {"device", device}, {"action", "state"}})["committed"], true)
        << r.name;
    EXPECT_TRUE(failures.empty()) << r.name;
    std::vector<int> milestones;
    for (int e : recorded())
      if (e == 1011 || e == 1007 || e == 2 || e == 0) milestones.push_back(e);
    EXPECT_EQ(milestones, (std::vector<int>{1011, 1007, 1011, 2})) << r.name;
    ASSERT_FALSE(progress.empty()) << r.name;
    EXPECT_EQ(progress.back(), 100) << r.name;
    stop();
  }
}

TEST_F(update_test, TheEarbudsGoneReportEndsTheReceiveThread) {
  device = "dongle";
  start({dongle_entry()});
  connect(link_type::dongle, dongle_address);
  auto t = current_transport();
  ASSERT_FALSE(t->receive_ended());
  emulator->command({{"cmd", "personality"}, {"device", "dongle"}, {"action", "send"}, {"data", "02014000000000"}});
  emulator->command({{"cmd", "personality"}, {"device", "dongle"}, {"action", "earbuds_gone"}});
  EXPECT_TRUE(hvx::testing::eventually([&] { return t->receive_ended(); }));
}

TEST_F(update_test, ClosingTheDongleInABlockedReadEndsTheReadAndItsThread) {
  device = "dongle";
  start({dongle_entry({{"silent", true}})});
  connect(link_type::dongle, dongle_address);
  auto t = current_transport();
  // The receive thread sits in a read the silent dongle never answers; a close that waited for
  // it would hang, so the bound is a hang's, far above a read's own wait.
  auto closed = std::async(std::launch::async, [&] { return t->close(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(closed.get(), 1);
  EXPECT_TRUE(t->receive_ended());
}

}  // namespace
}  // namespace quenzal

namespace quenzal {
namespace {

TEST_F(update_test, AHeadsetNotConnectedGetsItsBasebandConnectionBeforeTheChannel) {
  start({headset_entry({}, {{"connected", false}})});
  BluetoothLink link(" ", headset_address);
  ASSERT_TRUE(link.connect());
  std::vector<std::string> ops;
  for (const auto& r : emulator->requests())
    if (r["op"] == "bt_connect" || r["op"] == "rfcomm_open") ops.push_back(r["op"]);
  EXPECT_EQ(ops, (std::vector<std::string>{"bt_connect", "rfcomm_open"}));
}

TEST_F(update_test, WhatTheHeadsetSendsAsItsChannelOpensReachesTheReader) {
  // A headset that speaks first: its block arrives right behind the channel's opening, before
  // the connection is in place; it must wait in the FIFO for the socket's first read.
  start({{{"id", "hs"}, {"kind", "bluetooth"}, {"address", headset_address}, {"name", "Quenzal"},
          {"serial_port", {{"channel", 5}}}, {"rfcomm_channels", {5}}, {"personality", "generic"},
          {"rfcomm_greeting", "a1b2c3"}}});
  for (int round = 0; round < 10; ++round) {
    RfcommSocket socket(headset_address, 5);
    ASSERT_NO_THROW(socket.connect()) << round;
    std::uint8_t block[16] = {};
    auto read = std::async(std::launch::async, [&] { return socket.read(block, sizeof block); });
    // A lost block leaves the read waiting for good; the close then ends it with nothing.
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) socket.close();
    ASSERT_EQ(read.get(), 3u) << "round " << round;
    EXPECT_EQ(bytes(block, block + 3), (bytes{0xA1, 0xB2, 0xC3}));
    socket.close();
  }
}

TEST_F(update_test, AnInquiryWritesEachConnectedDeviceAsOneRecord) {
  start({headset_entry()});
  hvx::fwu::clock::set_percent_for_testing(100);
  pipe_t* pipe = l_pipe_new(BluetoothWorkerBase::inquiry_record_size, 0);
  DiscoveryFinisher finisher;
  BluetoothWorkerBase::getInstance("").inquireWithPipe(pipe, finisher.as_completion());
  // The inquiry's end stops the caller's pump long before its 15 s.
  const auto began = std::chrono::steady_clock::now();
  pump_main_queue(15);
  EXPECT_LT(std::chrono::steady_clock::now() - began, hvx::fwu::clock::scaled(std::chrono::seconds(15)));
  auto* consumer = l_pipe_consumer_new(pipe);
  l_pipe_free(pipe);  // the inquiry's producer is the only one left
  std::uint8_t record[BluetoothWorkerBase::inquiry_record_size];
  ASSERT_EQ(l_pipe_pop(consumer, record, 1), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record)), headset_address);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 19)), "Quenzal");
  EXPECT_EQ(l_pipe_pop(consumer, record, 1), 0u);  // the inquiry's end releases its producer
  l_pipe_consumer_free(consumer);
}

}  // namespace
}  // namespace quenzal

namespace quenzal {
namespace {

TEST_F(update_test, WakeUpsThatNothingSignalledDoNotEndTheRebootWait) {
  start({headset_entry()});
  std::atomic<bool> finished{false};
  int result = -1;
  std::thread update([&] {
    result = otau_update(headset_address, test_image(1500));
    finished = true;
  });
  // While the driver waits for the reboot, wake its condition again and again.
  while (!finished) {
    if (state().stage == stage::reboot_wait) state().reboot_condition.notify_all();
    std::this_thread::yield();
  }
  update.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(failures.empty());
  const auto seen = recorded();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1018), 0);
}

TEST_F(update_test, ASkipPastTheImagesEndStopsThereAndFlagsTheChunk) {
  start({headset_entry({{"first_skip", 100000}})});
  const bytes image = test_image(5000);
  load_image(image.data(), image.size());
  state().image_size = image.size();
  connect(link_type::bluetooth, headset_address);
  phase_manager().set_data_buffer(image.size());
  ASSERT_EQ(phase_manager().run_phase(4), 0);
  const auto cs = controls();
  ASSERT_EQ(cs.size(), 2u);  // the start-data request and one chunk of zeros, flagged last
  EXPECT_EQ(prefix(cs[1], 4), from_hex("04021901"));
  EXPECT_EQ(bytes(cs[1].begin() + 4, cs[1].end()), bytes(536, 0));
  EXPECT_EQ(progress, (std::vector<int>{100}));
}

}  // namespace
}  // namespace quenzal

namespace quenzal {
namespace {

// Keeps the frames the transport hands on, each cut at its own length.
class frame_recorder : public frame_handler {
 public:
  void trans_data_callback(const std::uint8_t* f, int count) override { keep(f, count); }
  void trans_notif_callback(const std::uint8_t* f, int count) override { keep(f, count); }
  void trans_error_callback(const std::uint8_t* f, int count) override { keep(f, count); }
  // Every frame up to and including `last` (the reads are handled in order).
  std::vector<std::pair<bytes, int>> wait_for(const bytes& last) {
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::seconds(30),
                       [&] { return !m_frames.empty() && m_frames.back().first == last; });
    return m_frames;
  }

 private:
  void keep(const std::uint8_t* f, int count) {
    std::lock_guard lock(m_mutex);
    m_frames.emplace_back(f ? bytes(f, f + 8 + f[3]) : bytes{}, count);
    m_arrived.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<std::pair<bytes, int>> m_frames;
};

TEST_F(update_test, ADongleReportBehindAVortelPrefixIsReadAtItsFrameAndOnePointingPastTheReportIsDropped) {
  device = "dongle";
  start({dongle_entry({{"silent", true}})});
  connect(link_type::dongle, dongle_address);
  frame_recorder recorder;
  current_transport()->set_handlers(&recorder);
  auto report = [](const std::string& hex) {
    bytes r = from_hex(hex);
    r.resize(41, 0);
    return hvx::platform::to_hex(r);
  };
  const std::string reports[] = {
      // 13 A0 with length 2: the GAIA frame 7 bytes on, a response to the upgrade control.
      "270f00" "13a00200aabb5a" "ff040001001d0d0200",
      // A length of 0x00FF puts the frame far past the 38 bytes the report carries.
      "270f00" "13a0ff00aabb5a" "ff040001001d0d0000",
      // A length of 33: the frame would start at the report's last byte, past the bytes read.
      "272600" "13a02100" "ff040001001d0d0100",
      // Plain GAIA from offset 3, the last.
      "270a00" "ff040001001d0d0c00",
  };
  for (const auto& r : reports)
    emulator->command({{"cmd", "personality"}, {"device", "dongle"}, {"action", "send"}, {"data", report(r)}});
  const auto got = recorder.wait_for(from_hex("ff040001001d0d0c00"));
  current_transport()->set_handlers(nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, from_hex("ff040001001d0d0200"));
  EXPECT_EQ(got[0].second, 41);  // the byte count of the whole report
  EXPECT_EQ(got[1].first, from_hex("ff040001001d0d0c00"));
}

}  // namespace
}  // namespace quenzal

namespace quenzal {
namespace {

TEST_F(update_test, ACommitLinkThatDoesNotOpenEndsTheUpdateWith1010WithoutTheOtherAttempts) {
  // The headset stays away long after the reboot wait and the commit link's six passes.
  start({headset_entry({}, {{"reboot_ms", 600000}})});
  EXPECT_EQ(otau_update(headset_address, test_image(1500)), 1);
  EXPECT_EQ(state().result, 1010);
  std::vector<int> milestones;
  for (int e : recorded())
    if (e == 1011 || e == 1007 || e == 1010 || e == 2 || e == 0) milestones.push_back(e);
  // One link for the update, one commit attempt whose link failed, no event 0 and no success.
  EXPECT_EQ(milestones, (std::vector<int>{1011, 1007, 1010}));
  EXPECT_TRUE(failures.empty());
  const auto fs = frames();
  EXPECT_TRUE(std::find(fs.begin(), fs.end(), from_hex("ff040004001d0c020c000100")) != fs.end());
}

}  // namespace
}  // namespace quenzal
