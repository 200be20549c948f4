// The silent firmware update driven in-process against the emulated mouse, on a clock the
// test moves by hand.
#include <gtest/gtest.h>

#include <map>

#include "agent/devices/vexo/responders/silent_fw_update.h"
#include "common/testing/cadro_root_test.h"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using namespace hvx::devices::emulation;
using json = nlohmann::json;

// Scheduled runs happen only when the test moves the clock past them.
class manual_clock : public silent_update_clock {
 public:
  class pending_run : public pending {
   public:
    pending_run(manual_clock& clock, int id) : clock_(clock), id_(id) {}
    ~pending_run() override { clock_.cancel(id_); }

   private:
    manual_clock& clock_;
    int id_;
  };
  time_point now() override {
    std::lock_guard held(mutex_);
    return now_;
  }
  std::unique_ptr<pending> schedule(std::chrono::milliseconds delay, std::function<void()> run) override {
    std::lock_guard held(mutex_);
    const int id = ++next_;
    runs_[id] = {now_ + delay, std::move(run)};
    return std::make_unique<pending_run>(*this, id);
  }
  void advance(std::chrono::milliseconds by) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard held(mutex_);
      now_ += by;
      for (auto it = runs_.begin(); it != runs_.end();) {
        if (it->second.first <= now_) {
          due.push_back(std::move(it->second.second));
          it = runs_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& run : due) run();
  }
  std::size_t scheduled() {
    std::lock_guard held(mutex_);
    return runs_.size();
  }

 private:
  void cancel(int id) {
    std::lock_guard held(mutex_);
    runs_.erase(id);
  }
  std::mutex mutex_;
  time_point now_{std::chrono::seconds(1000)};
  int next_ = 0;
  std::map<int, std::pair<time_point, std::function<void()>>> runs_;
};

std::string hex_block(std::size_t size, int seed) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const int value = static_cast<int>((i * 7 + static_cast<std::size_t>(seed)) & 0xFF);
    out += digits[value >> 4];
    out += digits[value & 15];
  }
  return out;
}

json description(const std::vector<std::string>& blocks, json item = json::object()) {
  json content = {{"entity", "1"}, {"payload", "main"}, {"magicStr", "0x0A0b"}, {"build", "3"}, {"name", "258"}};
  content.update(item);
  json list = json::array();
  for (const auto& b : blocks) list.push_back({{"data", b}});
  return {{"contents", {{{"entity", "0"}, {"payload", "other"}}, content}}, {"payloads", {{"main", {{"blocks", list}}}}}};
}

class silent_update : public vexo_rig {
 protected:
  void SetUp() override {
    vexo_rig::SetUp();
    clock_ = std::make_shared<manual_clock>();
  }
  std::filesystem::path write(const json& document, const std::string& name = "image.json") {
    const auto path = root() / name;
    hvx::testing::write_file(path, document.dump());
    return path;
  }
  // The update, initialised (its 10 s delay passed on the test's clock).
  vexo_silent_fw_update& ready_update(const emulated_vexo& mouse, std::uint8_t auto_install = 1) {
    device_ = open(mouse);
    EXPECT_TRUE(device_);
    auto* update = &make_update(auto_install);
    on_worker([&] { update->init([this] { ++ready_calls_; }); });
    clock_->advance(std::chrono::seconds(9));
    EXPECT_FALSE(update->ready());
    clock_->advance(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return update->ready(); }));
    // The update is ready before its callback runs: a round on the worker has the whole init
    // step behind it.
    on_worker([] {});
    return *update;
  }
  vexo_silent_fw_update& make_update(std::uint8_t auto_install) {
    std::unique_ptr<vexo_silent_fw_update> made;
    on_worker([&] { made = make_vexo_silent_fw_update(*device_, 1, auto_install, "DEV", *worker_, clock_); });
    EXPECT_TRUE(made);
    auto& update = *made;
    updates_.push_back(std::move(made));
    return update;
  }
  void TearDown() override {
    on_worker([&] { updates_.clear(); });
    vexo_rig::TearDown();
  }
  std::size_t count_reports(const std::string& report) {
    std::size_t n = 0;
    for (const auto& r : reports()) n += r == report;
    return n;
  }
  std::vector<std::string> transfers(const emulated_vexo& mouse) {
    std::vector<std::string> out;
    const std::string head = request_report(mouse, "00d1", 4, 0xD, "").substr(0, 8);
    for (const auto& r : reports()) {
      if (r.compare(0, 8, head) == 0) out.push_back(r.substr(8));
    }
    return out;
  }

  std::shared_ptr<manual_clock> clock_;
  std::shared_ptr<vexo::IHidDevice> device_;
  std::vector<std::unique_ptr<vexo_silent_fw_update>> updates_;
  int ready_calls_ = 0;
};

TEST(ImageDescription, HexAndDecimalTexts) {
  struct hex_case {
    const char* text;
    bool ok;
    std::vector<std::uint8_t> bytes;
  };
  for (const auto& c : std::vector<hex_case>{{"0x0A0b", true, {0x0A, 0x0B}},
                                            {"0X01", true, {0x01}},
                                            {"ff00", true, {0xFF, 0x00}},
                                            {"0x", false, {}},
                                            {"0x123", false, {}},
                                            {"0g", false, {}},
                                            {"", false, {}}}) {
    std::vector<std::uint8_t> out{0x99};
    EXPECT_EQ(parse_hex_text(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
  struct decimal_case {
    const char* text;
    bool ok;
    long long value;
  };
  for (const auto& c : std::vector<decimal_case>{
           {"12", true, 12}, {"x12", true, 12}, {"v 300", true, 300}, {"-5", true, -5}, {"+7", true, 7},
           {"abc", false, 0}, {"-x", false, 0}, {"", false, 0}}) {
    long long out = 0;
    EXPECT_EQ(parse_decimal_text(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
}

TEST(StoredConfiguration, EightBytesOfVersionOne) {
  dfu_stored_config record;
  record.entity = 1;
  record.state = dfu_stored_config::in_progress;
  record.version = 0x0102;
  record.build = 3;
  EXPECT_EQ(record.encode(), (std::vector<std::uint8_t>{0x01, 0x13, 0x01, 0x01, 0x02, 0x03, 0x00, 0x00}));
  EXPECT_TRUE(dfu_stored_config::decode(record.encode()));
  EXPECT_FALSE(dfu_stored_config::decode({0x01, 0x13, 0x01, 0x01, 0x02, 0x03, 0x00}));
  EXPECT_FALSE(dfu_stored_config::decode({0x02, 0x13, 0x01, 0x01, 0x02, 0x03, 0x00, 0x00}));
  EXPECT_FALSE(dfu_stored_config::decode({0x00}));
}

TEST_F(silent_update, AnImageGoesInByPacketsAndTheDeviceKeepsTheRecord) {
  const auto mouse = haptic_mouse();
  ASSERT_TRUE(start({mouse}));
  auto& update = ready_update(mouse);
  EXPECT_EQ(ready_calls_, 1);
  const std::string block = hex_block(33, 1);
  on_worker([&] { update.start(write(description({block}))); });
  // Version 258 (01 02), build 3, attempt 0, status 0, in progress, by this suite on entity 1.
  EXPECT_TRUE(saw_report(request_report(mouse, "0020", 3, 0xD, "010113010102030000")));
  EXPECT_TRUE(saw_report(request_report(mouse, "00d1", 1, 0xD, "010a0b")));
  ASSERT_TRUE(eventually([&] { return !update.running(); }));
  // 16, 16 and 1 bytes; the reports are padded with zeros.
  EXPECT_EQ(transfers(mouse),
            (std::vector<std::string>{block.substr(0, 32), block.substr(32, 32), block.substr(64, 2) + std::string(30, '0')}));
  const auto dfu = personality("mouse", {{"action", "dfu_state"}})["dfu"];
  EXPECT_EQ(dfu["image"], block);
  EXPECT_EQ(dfu["applied"], true) << "auto install applies a complete transfer";
  // Finished, deferred to the device: state 2, attempt 1, the last status 5.
  EXPECT_EQ(state("mouse")["cookies"]["1"].get<std::string>().substr(0, 16), "0113020102030105");
  EXPECT_EQ(state("mouse")["activity"]["monitoring"], false) << "monitoring is turned off at the end";
}

TEST_F(silent_update, TheUserBeingActivePausesTheTransferUntilIdleAgain) {
  auto mouse = haptic_mouse();
  mouse.vexo["dfu"] = {{"entity", 1}, {"image_size", 64}, {"block_packets", 2}, {"wait_at_blocks", {1}}, {"wait_ms", 500}};
  ASSERT_TRUE(start({mouse}));
  auto& update = ready_update(mouse);
  on_worker([&] { update.start(write(description({hex_block(32, 2), hex_block(32, 3)}))); });
  // The first block goes in; the device asks for a wait before the second.
  ASSERT_TRUE(eventually([&] { return transfers(mouse).size() == 3; }));
  ASSERT_TRUE(eventually([&] { return clock_->scheduled() == 1; }));
  ASSERT_TRUE(personality("mouse", {{"action", "activity"}, {"value", 0}})["ok"]);
  ASSERT_TRUE(eventually([&] { return clock_->scheduled() == 0; })) << "the pending wait is dropped";
  clock_->advance(std::chrono::seconds(2));
  on_worker([] {});
  EXPECT_EQ(transfers(mouse).size(), 3u) << "nothing goes while the user is active";
  EXPECT_TRUE(update.running());
  ASSERT_TRUE(personality("mouse", {{"action", "activity"}, {"value", 30}})["ok"]);
  ASSERT_TRUE(eventually([&] { return !update.running(); }));
  EXPECT_EQ(transfers(mouse).size(), 5u);
  EXPECT_EQ(personality("mouse", {{"action", "dfu_state"}})["dfu"]["applied"], true);
}

TEST_F(silent_update, AFaultyDescriptionStartsNothing) {
  const auto mouse = haptic_mouse();
  ASSERT_TRUE(start({mouse}));
  auto& update = ready_update(mouse);
  struct c {
    json item;
    const char* line;
  };
  for (const auto& t : std::vector<c>{{{{"build", "-5"}}, "[vexo_silent_fw_update] Failed to validate 'build' data: -5 [DEV]"},
                                     {{{"build", "300"}}, "[vexo_silent_fw_update] Failed to validate 'build' data: 300 [DEV]"},
                                     {{{"name", "-1"}}, "[vexo_silent_fw_update] Failed to validate 'name' data: -1 [DEV]"},
                                     {{{"name", "70000"}}, "[vexo_silent_fw_update] Failed to validate 'name' data: 70000 [DEV]"},
                                     {{{"magicStr", "0x123"}}, "[vexo_silent_fw_update] Failed to parse 'magicStr' data: 0x123 [DEV]"}}) {
    on_worker([&] { update.start(write(description({hex_block(16, 4)}, t.item))); });
    on_worker([] {});
    EXPECT_EQ(count_log(t.line), 1) << t.line;
  }
  json without_build = description({hex_block(16, 4)});
  without_build["contents"][1].erase("build");
  on_worker([&] { update.start(write(without_build)); });
  on_worker([] {});
  EXPECT_EQ(count_log("[vexo_silent_fw_update] No 'build' key in the 'content' item [DEV]"), 1);
  EXPECT_EQ(count_log("[vexo_silent_fw_update] Unable to parse firmware file [DEV]"), 6);
  EXPECT_EQ(count_reports(request_report(mouse, "00d1", 1, 0xD, "010a0b")), 0u);
  EXPECT_FALSE(update.running());
}

TEST_F(silent_update, TheStoredRecordDecidesWhetherToResumeRestartOrWait) {
  struct c {
    const char* record;  // cookie 1 before the start
    const char* decision;
  };
  // Image: entity 1, version 258, build 3.
  for (const auto& t : std::vector<c>{{"0103000102030000", "restart"},   // another entity
                                     {"0113000102020000", "restart"},   // older build
                                     {"0113000102040000", "wait"},      // newer build
                                     {"0113000101030000", "restart"},   // same build, older version
                                     {"0113010102030200", "resume"},    // attempt 2
                                     {"0113010102030300", "restart"},   // attempt 3
                                     {"0113010102030500", "wait"}}) {   // attempt 5
    auto mouse = haptic_mouse();
    mouse.vexo["cookies"] = {{"1", t.record}};
    ASSERT_TRUE(start({mouse}));
    auto& update = ready_update(mouse, 0);
    on_worker([&] { update.start(write(description({hex_block(16, 5)}))); });
    on_worker([] {});
    // After the record of the start, a restart starts the transfer anew; a resume asks the
    // device where it stands.
    const auto sent = reports();
    const std::string start_head = request_report(mouse, "0020", 3, 0xD, "0101130101020").substr(0, 21);
    const auto written = std::find_if(sent.begin(), sent.end(), [&](const std::string& r) { return r.compare(0, 21, start_head) == 0; });
    std::string decision = "wait";
    for (auto it = written; it != sent.end(); ++it) {
      if (*it == request_report(mouse, "00d1", 1, 0xD, "010a0b")) decision = "restart";
      if (*it == request_report(mouse, "00d1", 2, 0xD, "01")) decision = "resume";
      if (decision != "wait") break;
    }
    EXPECT_EQ(decision, t.decision) << t.record;
    on_worker([&] { updates_.clear(); });
    device_.reset();
    opened_.clear();
  }
}

TEST_F(silent_update, AnotherProgramsWriteStopsTheUpdateUntilTheNextInit) {
  auto mouse = haptic_mouse();
  mouse.vexo["activity"] = {{"value", 0}};  // the user is at the device: the transfer waits
  ASSERT_TRUE(start({mouse}));
  auto& update = ready_update(mouse);
  on_worker([&] { update.start(write(description({hex_block(16, 6)}))); });
  ASSERT_TRUE(eventually([&] { return update.running(); }));
  ASSERT_TRUE(personality("mouse", {{"action", "external"}, {"feature", "1701"}, {"function", 1}, {"swid", 2},
                                    {"data", "001e"}})["ok"]);
  ASSERT_TRUE(eventually([&] { return !update.ready(); }));
  EXPECT_FALSE(update.running());
  EXPECT_EQ(count_log("[vexo_silent_fw_update] Detected external Activity Monitoring change [DEV]"), 1);
  EXPECT_EQ(state("mouse")["cookies"]["1"].get<std::string>().substr(4, 2), "01") << "the record stays in progress";
  on_worker([&] { update.start(write(description({hex_block(16, 6)}))); });
  on_worker([] {});
  EXPECT_EQ(count_log("[vexo_silent_fw_update] Not ready to start DFU [DEV]"), 1);
}

TEST_F(silent_update, StopFromAnotherThreadWaitsForTheRunningStep) {
  auto mouse = haptic_mouse();
  mouse.vexo["dfu"] = {{"entity", 1}, {"image_size", 4096}, {"block_packets", 16}, {"transfer_delay_ms", 20}};
  ASSERT_TRUE(start({mouse}));
  auto& update = ready_update(mouse);
  std::vector<std::string> blocks;
  for (int b = 0; b < 16; ++b) blocks.push_back(hex_block(256, b));
  on_worker([&] { update.start(write(description(blocks))); });
  ASSERT_TRUE(eventually([&] { return transfers(mouse).size() >= 5; }));
  update.stop();  // from this thread, while packets go out on the worker
  const auto sent = transfers(mouse).size();
  on_worker([] {});
  EXPECT_EQ(transfers(mouse).size(), sent) << "the step that was running ended before stop returned";
  EXPECT_EQ(clock_->scheduled(), 0u);
  EXPECT_FALSE(update.running());
  EXPECT_LT(sent, 256u);
}

}  // namespace
}  // namespace hvx::devices
