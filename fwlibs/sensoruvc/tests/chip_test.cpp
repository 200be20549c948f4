// libsensoruvc against the emulated camera chip over the device bus: enumeration and opening,
// identity, chip memory, the build number, the device-info sector and the three downloads.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"
#include "emulator_process.hpp"
#include "platform/devices/hex.hpp"
#include "sensoruvc.h"

namespace {

using json = nlohmann::json;
using bytes = std::vector<std::uint8_t>;

constexpr int normal_vid = 0x2B9A;
constexpr int normal_pid = 0x0181;
constexpr int rom_vid = 0x0BDA;
constexpr int rom_pid = 0x5842;
constexpr int wait_ms = 30000;

// A video-control interface with the Realtek extension unit (unit 8) after its header.
std::string control_extra(bool with_unit) {
  std::string header = "0d24010001" "3400" "00000000" "01" "01";
  if (!with_unit) return header;
  return header + "1a2406" "08" "8ca72912b4479440b0cedb07386fb938" "02" "01" "01" "0100" "00";
}

json chip_entry(const std::string& id, std::vector<int> ports, json chip, bool with_unit = true) {
  return {{"id", id},
          {"kind", "usb"},
          {"vendor_id", normal_vid},
          {"product_id", normal_pid},
          {"bcd_device", 0x0102},
          {"ports", ports},
          {"speed", 2},
          {"reboot_ms", 100},
          {"interfaces", {{{"class", 14}, {"subclass", 1}, {"extra", control_extra(with_unit)}}, {{"class", 14}, {"subclass", 2}}}},
          {"personality", "rts_camera_chip"},
          {"rts_camera_chip", std::move(chip)}};
}

json info(std::vector<json> strings) {
  return {{"vendor_id", normal_vid}, {"product_id", normal_pid}, {"data", 7}, {"strings", strings}};
}

struct progress_log {
  std::vector<double> values;
  static void record(void* context, double percent) { static_cast<progress_log*>(context)->values.push_back(percent); }
};

// The system log's datagrams, received at T/run/log.
class syslog_receiver {
 public:
  explicit syslog_receiver(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    timeval timeout{0, 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int room = 4 << 20;  // a download logs many lines before a test reads them
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  ~syslog_receiver() { ::close(fd_); }
  std::vector<std::string> messages() {
    char buffer[2048];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) received_.emplace_back(buffer, static_cast<std::size_t>(n));
    return received_;
  }
  bool has(const std::string& text) {
    for (const auto& m : messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  int fd_ = -1;
  std::vector<std::string> received_;
};

class chip_test : public hvx::testing::cadro_root_test {
 protected:
  void start(json devices, int percent = 10) {
    hvx::testing::write_file(hvx::util::paths::features_file(), "fwu_time_percent = " + std::to_string(percent) + "\n");
    log.reset();
    std::filesystem::remove(root() / "run" / "log");  // a table's earlier start bound it
    log = std::make_unique<syslog_receiver>(root() / "run" / "log");
    emulator = std::make_unique<hvx::testing::emulator_process>(json{{"devices", std::move(devices)}});
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
    ASSERT_EQ(Initialize_RealtekCamera(), 0);
  }
  void TearDown() override {
    stop();
    cadro_root_test::TearDown();
  }
  // Ends what start() began, for tables that start again.
  void stop() {
    UnInitialize_RealtekCamera();
    emulator.reset();
    ::unsetenv("CADRO_DEVICE_BUS");
  }
  // The number of cameras listed; -1 when none is.
  int count_devices() {
    int count = -1;
    void** devices = nullptr;
    return DEV_GetCount(&count, &devices) == 0 ? count : -1;
  }
  std::string image(std::size_t length, const std::string& flags = "") {
    const auto path = root() / ("image-" + std::to_string(length) + flags.substr(0, 4) + ".bin");
    const auto r = hvx::testing::run_command("/usr/bin/python3 " CADRO_SOURCE_DIR "/fwlibs/sensoruvc/tests/make_camera_image.py " +
                                             path.string() + " " + std::to_string(length) + " " + flags);
    EXPECT_EQ(r.status, 0);
    return path.string();
  }
  bytes file(const std::string& path) {
    const std::string text = hvx::testing::read_file(path);
    return bytes(text.begin(), text.end());
  }
  bytes flash(const std::string& device) {
    const auto path = root() / (device + ".flash");
    EXPECT_TRUE(emulator->command({{"cmd", "personality"}, {"device", device}, {"action", "dump_firmware"}, {"file", path}})
                    .value("ok", false));
    return file(path.string());
  }
  struct control {
    int type, request, value, index, length;
    bytes data;
  };
  std::vector<control> controls() {
    std::vector<control> out;
    for (const auto& r : emulator->requests("usb_control"))
      out.push_back({r["request_type"], r["request"], r["value"], r["index"], r["length"],
                     hvx::platform::from_hex(r.value("data", std::string())).value_or(bytes{})});
    emulator->command({{"cmd", "requests"}, {"clear", true}});
    return out;
  }

  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::unique_ptr<syslog_receiver> log;
};

TEST_F(chip_test, of_two_chips_with_one_id_the_second_index_opens_the_second) {
  start({chip_entry("first", {1}, {{"build", 1111}}), chip_entry("second", {2}, {{"build", 2222}})});
  ASSERT_EQ(count_devices(), 2);
  std::uint16_t vid = 0, pid = 0, bcd = 0;
  EXPECT_EQ(DEV_GetDevID(1, &vid, &pid, &bcd), 0);
  EXPECT_EQ(vid, normal_vid);
  EXPECT_EQ(pid, normal_pid);
  EXPECT_EQ(bcd, 0x0102);
  ASSERT_EQ(DEV_Open(1), 0);
  char text[8] = "keep";
  ASSERT_EQ(DEV_GetFWBuildVersion(1, text), 0);
  EXPECT_STREQ(text, "2222");
  std::uint32_t location = 0;
  ASSERT_EQ(DEV_GetLocationID(1, &location), 0);
  EXPECT_EQ(location, 0x01200000u);
  ASSERT_EQ(DEV_GetLocationID(0, &location), 0);
  EXPECT_EQ(location, 0x01100000u);
  EXPECT_EQ(DEV_Close(1), 0);
  EXPECT_EQ(DEV_Close(1), 1) << "nothing is open any more";
  EXPECT_TRUE(log->has("[rts camera][" + std::to_string(::getpid()) + "]: Device num : 2"));
}

TEST_F(chip_test, reads_chip_memory_through_the_unit_when_running_and_through_xmem_in_rom_mode) {
  json xmem{{"0xFE20", 0x5A}, {"0xFE2C", 0xA5}};
  start({chip_entry("a_running", {1}, {{"chip_id", 0x0081}, {"xmem", xmem}}),
         chip_entry("b_rom", {2}, {{"chip_id", 0x0081}, {"code", "rom"}, {"xmem", xmem}}, false)});
  ASSERT_EQ(count_devices(), 2);
  for (int index : {0, 1}) {
    ASSERT_EQ(DEV_Open(index), 0);
    controls();
    bytes memory(13, 0);
    ASSERT_EQ(DEV_ReadMem(index, 0xFE20, memory.data(), 13), 0);
    EXPECT_EQ(memory, (bytes{0x5A, 0x81, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA5}));
    std::vector<int> data_lengths, xmem_lengths;
    for (const auto& c : controls()) {
      if (c.type == 0xA1 && c.request == 0x81) data_lengths.push_back(c.length);
      if (c.type == 0xC0 && c.request == 0x25) xmem_lengths.push_back(c.length);
    }
    if (index == 0) {
      EXPECT_EQ(data_lengths, (std::vector<int>{8, 5}));
      EXPECT_TRUE(xmem_lengths.empty());
    } else {
      EXPECT_TRUE(data_lengths.empty());
      EXPECT_EQ(xmem_lengths, (std::vector<int>{13})) << "one chip-memory request in ROM mode";
    }
    char text[8] = "keep";
    EXPECT_EQ(DEV_GetFWBuildVersion(index, text), 0);
    EXPECT_STREQ(text, index == 0 ? "1000" : "keep") << "no build number in ROM mode";
  }
}

TEST_F(chip_test, reads_the_device_info_sector) {
  start({chip_entry("a_named", {1}, {{"info", info({"Mirolo", "rev B", "SN0042"})}}),
         chip_entry("b_no_serial", {2}, {{"info", info({"Model", "", nullptr})}}),
         chip_entry("c_erased", {3}, json::object()),
         chip_entry("d_rom_reads", {4}, {{"info", info({"Mirolo", "rev C", "SN0099"})}, {"flash_reads_in_rom_only", true}})});
  ASSERT_EQ(count_devices(), 4);
  struct row {
    int index;
    int result;
    std::string s1, s3;
  };
  for (const row& r : {row{0, 0, "Mirolo", "SN0042"}, row{1, 0, "Model", "Model"}, row{2, 18, "", ""},
                       row{3, 0, "Mirolo", "SN0099"}}) {
    ASSERT_EQ(DEV_Open(r.index), 0) << r.index;
    std::uint16_t vid = 0, pid = 0;
    std::uint8_t data = 0;
    char s1[256] = {}, s2[256] = {}, s3[256] = {};
    EXPECT_EQ(DEV_GetMiroloInfo(r.index, &vid, &pid, &data, s1, s2, s3, 0x20000, wait_ms), r.result) << r.index;
    EXPECT_EQ(s1, r.s1) << r.index;
    EXPECT_EQ(s3, r.s3) << r.index << ": an absent serial is string 1";
    if (r.result == 18) {
      EXPECT_EQ(vid, 0xFFFF);
      EXPECT_EQ(pid, 0xFFFF);
    } else {
      EXPECT_EQ(vid, normal_vid);
      EXPECT_EQ(data, 7);
    }
  }
  EXPECT_EQ(emulator->command({{"cmd", "personality"}, {"device", "d_rom_reads"}, {"action", "state"}})["running"], true)
      << "the chip read in ROM mode runs its firmware again";
}

TEST_F(chip_test, the_info_read_in_rom_mode_restarts_the_camera_whatever_the_sector_gives) {
  // The running firmware does not read its flash: the sector is read in ROM mode and the camera
  // is restarted into its firmware after, when the sector is erased and when it cannot be read.
  struct row {
    const char* name;
    json chip;
    int result;
  } rows[] = {
      {"named", {{"info", info({"Mirolo", "rev C", "SN0099"})}, {"flash_reads_in_rom_only", true}}, 0},
      {"erased", {{"flash_reads_in_rom_only", true}}, 18},
      {"unreadable", {{"info", info({"Mirolo", "rev C", "SN0099"})}, {"flash_reads_stall", true}}, -34},
  };
  for (const auto& r : rows) {
    start({chip_entry("cam", {1}, r.chip)});
    ASSERT_EQ(count_devices(), 1) << r.name;
    ASSERT_EQ(DEV_Open(0), 0) << r.name;
    std::uint16_t vid = 0, pid = 0;
    std::uint8_t data = 0;
    char s1[256] = {}, s2[256] = {}, s3[256] = {};
    EXPECT_EQ(DEV_GetMiroloInfo(0, &vid, &pid, &data, s1, s2, s3, 0x20000, wait_ms), r.result) << r.name;
    if (r.result == 0) {
      EXPECT_STREQ(s3, "SN0099") << r.name;
    } else if (r.result == 18) {
      EXPECT_EQ((std::pair<int, int>{vid, pid}), (std::pair<int, int>{0xFFFF, 0xFFFF})) << r.name;
    }
    EXPECT_EQ(emulator->command({{"cmd", "personality"}, {"device", "cam"}, {"action", "state"}})["running"], true)
        << r.name << ": the camera runs its firmware again";
    // The camera reopened after the restart is the current one.
    char build[8] = "keep";
    EXPECT_EQ(DEV_GetFWBuildVersion(0, build), 0) << r.name;
    EXPECT_STREQ(build, "1000") << r.name;
    stop();
  }
}

TEST_F(chip_test, a_device_whose_configuration_holds_no_interface_is_no_camera) {
  // The class rows ask for a video-control interface; a device with a readable configuration
  // without interfaces has none, so only the camera is counted.
  start({chip_entry("cam", {1}, json::object()),
         {{"id", "plain"}, {"kind", "usb"}, {"vendor_id", 0x1234}, {"product_id", 0x5678}, {"ports", {2}}}});
  EXPECT_EQ(count_devices(), 1);
  std::uint16_t vid = 0, pid = 0, bcd = 0;
  EXPECT_EQ(DEV_GetDevID(0, &vid, &pid, &bcd), 0);
  EXPECT_EQ((std::pair<int, int>{vid, pid}), (std::pair<int, int>{normal_vid, normal_pid}));
}

TEST_F(chip_test, the_reserve_download_keeps_two_sectors_and_writes_the_rest) {
  start({chip_entry("cam", {1},
                    {{"chip_id", 0x0082},
                     {"info", info({"Mirolo", "rev B", "SN7"})},
                     {"preset", {{{"address", 0x1F000}, {"data", "c0ffee"}}}}})});
  ASSERT_EQ(count_devices(), 1);
  ASSERT_EQ(DEV_Open(0), 0);
  const bytes before = flash("cam");
  controls();
  const std::string path = image(0x30000);
  progress_log progress;
  ASSERT_EQ(DEV_DownloadReserveMiroloInfo(0, path.c_str(), 0x20000, wait_ms, progress_log::record, &progress), 0);

  std::vector<double> expected{20, 25, 30, 35};
  for (int p = 36; p <= 81; ++p) expected.push_back(p);
  expected.insert(expected.end(), {95, 100});
  EXPECT_EQ(progress.values, expected);

  const auto sent = controls();
  ASSERT_FALSE(sent.empty());
  const auto first_reset = std::find_if(sent.begin(), sent.end(), [](const control& c) { return c.type == 0x40 && c.request == 0x01; });
  ASSERT_NE(first_reset, sent.end());
  EXPECT_EQ(first_reset->value, 0);
  EXPECT_EQ(first_reset->index, 7);
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const control& c) {
    return c.type == 0x40 && c.request == 0x24 && c.index == 0xFF92 && c.data == bytes{1};
  })) << "chip 0x0082 is prepared for the download";
  // The sectors erased through the SPI master: the address registers at each erase start.
  std::map<int, int> spi;
  std::set<std::uint32_t> erased;
  for (const auto& c : sent) {
    if (c.type != 0x40 || c.request != 0x24 || c.data.size() != 1) continue;
    spi[c.index] = c.data[0];
    if (c.index == 0xFEB7 && c.data[0] == 0x81 && spi[0xFEB0] == 0x20)
      erased.insert(static_cast<std::uint32_t>(spi[0xFEB1] | spi[0xFEB2] << 8 | spi[0xFEB3] << 16));
  }
  std::set<std::uint32_t> wanted;
  for (std::uint32_t s = 0; s < 0x30000; s += 0x1000)
    if (s != 0x1F000 && s != 0x20000) wanted.insert(s);
  EXPECT_EQ(erased, wanted);

  const bytes written = file(path), after = flash("cam");
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 0x1F000, after.begin()));
  EXPECT_TRUE(std::equal(written.begin() + 0x21000, written.end(), after.begin() + 0x21000));
  EXPECT_TRUE(std::equal(before.begin() + 0x1F000, before.begin() + 0x21000, after.begin() + 0x1F000))
      << "both kept sectors are unchanged";
  EXPECT_EQ(after[0x1F000], 0xC0);
  auto state = emulator->command({{"cmd", "personality"}, {"device", "cam"}, {"action", "state"}});
  EXPECT_TRUE(state["running"].get<bool>());
  EXPECT_TRUE(state["tagged"].get<bool>());
  char text[8] = {};
  EXPECT_EQ(DEV_GetFWBuildVersion(0, text), 0) << "the reopened camera is the current handle";
}

TEST_F(chip_test, bad_files_and_a_short_wait_fail_the_download) {
  start({chip_entry("cam", {1}, {{"chip_id", 0x0081}})});
  ASSERT_EQ(count_devices(), 1);
  struct row {
    std::string path;
    int wait;
    int result;
    std::string line;
  };
  const std::vector<row> rows{{image(0x20FFF), wait_ms, -36, "invalid fw length"},
                              {image(0x21000, "--wrong-digest"), wait_ms, -64, "crc error"},
                              {image(0x21000), 150, -1, "Lost device after reset!"}};
  for (const auto& r : rows) {
    ASSERT_EQ(DEV_Open(0), 0);
    controls();
    EXPECT_EQ(DEV_DownloadReserveMiroloInfo(0, r.path.c_str(), 0x20000, r.wait, nullptr, nullptr), r.result) << r.line;
    EXPECT_TRUE(hvx::testing::eventually([&] { return log->has(r.line); })) << r.line;
    for (const auto& c : controls()) EXPECT_FALSE(c.type == 0x40 && c.request == 0x2F) << r.line << ": nothing is written";
    // The chip restarts into ROM mode; the next case finds it there.
    ASSERT_TRUE(hvx::testing::eventually([&] { return count_devices() == 1; }));
  }
}

TEST_F(chip_test, a_busy_flash_or_a_refused_reset_stops_the_download) {
  start({chip_entry("busy", {1}, {{"busy_reads", 25}}), chip_entry("stubborn", {2}, {{"refuse_reset", true}})});
  ASSERT_EQ(count_devices(), 2);
  const std::string path = image(0x21000);
  ASSERT_EQ(DEV_Open(0), 0);
  EXPECT_EQ(DEV_DownloadReserveMiroloInfo(0, path.c_str(), 0x20000, wait_ms, nullptr, nullptr), -37);
  EXPECT_TRUE(hvx::testing::eventually([&] { return log->has("Waiting for fail, at rts_spi_sf_disable_wp"); }));
  ASSERT_TRUE(hvx::testing::eventually([&] { return count_devices() == 2; }));
  ASSERT_EQ(DEV_Open(1), 0);
  EXPECT_EQ(DEV_Download(1, path.c_str(), wait_ms, nullptr, nullptr), -43);
  EXPECT_TRUE(log->has("Reset device fail!"));
}

TEST_F(chip_test, downloads_an_eeprom_image_with_the_eeprom_requests) {
  start({chip_entry("cam", {1}, {{"code", "rom"}})});
  ASSERT_EQ(count_devices(), 1);
  ASSERT_EQ(DEV_Open(0), 0);
  controls();
  const std::string path = image(0x21000, "--eeprom");
  progress_log progress;
  ASSERT_EQ(DEV_Download(0, path.c_str(), wait_ms, progress_log::record, &progress), 0);
  EXPECT_EQ(progress.values, (std::vector<double>{20, 100})) << "a camera already in ROM mode";
  std::set<int> requests;
  for (const auto& c : controls()) {
    requests.insert(c.request);
    EXPECT_FALSE(c.type == 0x40 && c.request == 0x24 && c.index == 0xFF92) << "chip 0x0081 needs no preparation";
  }
  EXPECT_TRUE(requests.count(0x38) && requests.count(0x37));
  EXPECT_FALSE(requests.count(0x32) || requests.count(0x2F)) << "no serial-flash erase or write";
  bytes eeprom = file(path);
  eeprom[0xFFE] = eeprom[0xFFF] = 0xFF;
  std::fill_n(eeprom.begin() + 0x20FE0, 32, 0xFF);  // the digest is not written
  eeprom.resize(0x40000, 0xFF);
  unsigned char digest[32];
  unsigned n = 0;
  ASSERT_EQ(EVP_Digest(eeprom.data(), eeprom.size(), digest, &n, EVP_sha256(), nullptr), 1);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  const auto state = emulator->command({{"cmd", "personality"}, {"device", "cam"}, {"action", "state"}});
  EXPECT_EQ(state["eeprom_sha256"].get<std::string>(), hex) << "the EEPROM holds the image";
}

TEST_F(chip_test, writes_the_device_info_sector_keeping_an_empty_strings_slot) {
  start({chip_entry("cam", {1}, {{"info", info({"Old", "keep me", "SN1"})}})});
  ASSERT_EQ(count_devices(), 1);
  ASSERT_EQ(DEV_Open(0), 0);
  progress_log progress;
  ASSERT_EQ(DEV_DownloadMiroloInfo(0, normal_vid, normal_pid, 9, "New", "", "SN2", 0x20000, wait_ms,
                                   progress_log::record, &progress),
            0);
  EXPECT_EQ(progress.values, (std::vector<double>{30, 40, 50, 100}));
  std::uint16_t vid = 0, pid = 0;
  std::uint8_t data = 0;
  char s1[256] = {}, s2[256] = {}, s3[256] = {};
  ASSERT_EQ(DEV_GetMiroloInfo(0, &vid, &pid, &data, s1, s2, s3, 0x20000, wait_ms), 0);
  EXPECT_STREQ(s1, "New");
  EXPECT_STREQ(s2, "keep me");
  EXPECT_STREQ(s3, "SN2");
  EXPECT_EQ(data, 9);
}

}  // namespace

namespace {

TEST_F(chip_test, a_stuck_spi_bit_only_slows_the_download_and_a_chip_that_never_returns_is_lost) {
  start({chip_entry("a_stuck", {1}, {{"stuck_spi", true}}), chip_entry("b_gone", {2}, {{"no_return", true}})}, 2);
  ASSERT_EQ(count_devices(), 2);
  const std::string path = image(0x21000);
  ASSERT_EQ(DEV_Open(0), 0);
  controls();
  EXPECT_EQ(DEV_DownloadReserveMiroloInfo(0, path.c_str(), 0x20000, wait_ms, nullptr, nullptr), 0)
      << "41 polls without the done bit go on";
  const bytes written = file(path), after = flash("a_stuck");
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 0x1F000, after.begin()));
  int led_on = 0;
  for (const auto& c : controls())
    if (c.type == 0x40 && c.request == 0x24 && (c.index == 0xFEA0 || c.index == 0xFEA6) && c.data == bytes{0x80}) ++led_on;
  EXPECT_GT(led_on, 0) << "the LED blinked during the download";

  ASSERT_TRUE(hvx::testing::eventually([&] { return count_devices() == 2; }));
  ASSERT_EQ(DEV_Open(1), 0);
  log->messages();
  EXPECT_EQ(DEV_DownloadReserveMiroloInfo(1, path.c_str(), 0x20000, 1000, nullptr, nullptr), -1);
  EXPECT_TRUE(hvx::testing::eventually([&] { return log->has("Lost device after reset!"); }));
}

}  // namespace
