// The headset diagnostics report against routes served in-process by the real router: the
// summary's text, the archive as unzip lists it, the report's failures and a route that never
// answers.
#include "agent/devices/vortel/endpoints/diagnostics/headset_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/ipc/tests/ipc_test_support.h"
#include "common/util/settings.h"
#include "proto/hvx/protocol/audio.pb.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/diagnostics.pb.h"
#include "proto/hvx/protocol/wireless.pb.h"

namespace {

using namespace hvx::ipc_testing;
using hvx::diagnostics::headset_report;
using hvx::diagnostics::report_platform;
using hvx::protocol::audio::Volume;
using hvx::protocol::diagnostics::ReportInfo;
using hvx::router::request;
using hvx::testing::run_command;
using hvx::testing::write_file;
namespace pd = hvx::protocol::devices;

class headset_report_test : public router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    folder_ = root() / "reports";
    std::filesystem::create_directories(folder_);
    recording_ = root() / "rec" / "test 1.wav";
    write_file(recording_, "RIFF....WAVEfmt ");
    platform_.softphones = [](hvx::util::platform::softphone_map& phones) {
      phones = {{3, {"1.2", true}}, {1, {"", true}}, {2, {"5.0", false}}, {8, {"", false}}, {12, {"9", true}}};
    };
    platform_.os_info = [this](hvx::util::os_record& os) { os = {"Linux", "6.1.0", machine_}; };
    platform_.route_timeout = std::chrono::seconds(10);
  }

  // Serves the route with the message, or with FAULTED when none is given.
  void serve(const std::string& path, std::shared_ptr<google::protobuf::Message> reply) {
    routes().add_handler(false, this, Message::GET, path, [this, path, reply](std::shared_ptr<request> r) {
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(path);
        if (Volume v; r->get_payload(v)) channels_.push_back(v.channel());
      }
      return reply ? r->complete_success(*reply) : r->complete(Result::FAULTED, "no");
    }, nullptr);
  }
  // Keeps the route's requests open for ever.
  void hang(const std::string& path) {
    routes().add_handler(false, this, Message::GET, path, [this](std::shared_ptr<request> r) {
      std::lock_guard lock(mutex_);
      held_.push_back(r);
      return 0;
    }, nullptr);
  }

  static std::shared_ptr<pd::Device> device(int bus, bool wireless, bool battery) {
    auto d = std::make_shared<pd::Device>();
    d->set_display_name("Vortel Zone 900");
    d->set_is_wireless(wireless);
    d->mutable_capabilities()->set_battery_status(battery);
    d->mutable_info()->mutable_firmware_info()->set_firmware_version("1.2.3");
    d->mutable_info()->mutable_firmware_info_receiver()->set_firmware_version("4.5");
    d->mutable_info()->mutable_wireless_state()->set_bus_type(static_cast<hvx::protocol::wireless::Wireless::BusType>(bus));
    return d;
  }
  template <class T, class F>
  static std::shared_ptr<T> make(F fill) {
    auto m = std::make_shared<T>();
    fill(*m);
    return m;
  }
  void serve_all_but_state(bool dongle = true) {
    serve("/devices/hs1/update_info", make<pd::FirmwareNewInfo>([](auto& m) { m.set_version("1.3.0"); }));
    serve("/internal/devices/hs1/serial_number", make<pd::SerialNumber>([](auto& m) { m.set_serial_number("SN42"); }));
    serve("/battery_state/hs1", make<hvx::protocol::wireless::BatterySimple>([](auto& m) {
            m.set_user_percentage(80);
            m.set_charging_status(hvx::protocol::wireless::BatterySimple::FASTCHARGE);
          }));
    if (dongle) serve("/devices/hs1/dongle/update_info", make<pd::FirmwareNewInfo>([](auto& m) { m.set_version("4.6"); }));
    serve("/audio/hs1/volume", make<Volume>([](auto& m) { m.set_gain(0.5f); }));
  }

  // Runs a report of the info on this thread, as the utility endpoint's report thread does.
  std::shared_ptr<request> report(const ReportInfo& info, bool with_payload = true) {
    routes().add_handler(false, nullptr, Message::SET, "/headset_diagnostics",
                         [](std::shared_ptr<request>) { return 0; }, nullptr);
    auto r = with_payload ? routes().push(make_message(Message::SET, "/headset_diagnostics", info), nullptr, true)
                          : routes().push(make_message(Message::SET, "/headset_diagnostics"), nullptr, true);
    headset_report(platform_).run(r);
    EXPECT_TRUE(r->completed());
    return r;
  }
  ReportInfo info(std::string log = "") const {
    ReportInfo i;
    i.set_device_id("hs1");
    i.set_save_path(folder_.string());
    i.set_record_file_path(recording_.string());
    i.set_log_file_path(log);
    return i;
  }
  static ReportInfo reply_of(const std::shared_ptr<request>& r) {
    ReportInfo out;
    EXPECT_TRUE(r->get_payload(out));
    return out;
  }
  std::string unzip(const std::string& args, const std::string& report_id) {
    return run_command("unzip " + args + " '" + (folder_ / (report_id + ".zip")).string() + "'").output;
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  std::filesystem::path folder_;
  std::filesystem::path recording_;
  std::string machine_;
  report_platform platform_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::vector<int> channels_;
  std::vector<std::shared_ptr<request>> held_;
};

TEST_F(headset_report_test, a_receiver_headset_gets_every_section_and_an_archive_of_three_entries) {
  serve("/internal/devices/hs1/state", device(4, true, true));
  serve_all_but_state();
  write_file(root() / "agent.log", "log line\n");

  auto r = report(info((root() / "agent.log").string()));
  ASSERT_EQ(r->message().result().code(), Result::SUCCESS) << r->message().result().what();
  const ReportInfo out = reply_of(r);
  EXPECT_EQ(out.device_id(), "hs1");
  EXPECT_TRUE(std::regex_match(out.report_id(), std::regex("[0-9A-F]{6}"))) << out.report_id();

  EXPECT_EQ(unzip("-Z1", out.report_id()), "TestSummary.txt\nTest Recordings/test 1.wav\nlog.txt\n");
  const std::string summary =
      run_command("unzip -p '" + (folder_ / (out.report_id() + ".zip")).string() + "' TestSummary.txt").output;
  EXPECT_EQ(summary,
            ">>>>> Headset\r\n\r\n"
            "Device name: Vortel Zone 900 (SN42)\r\n"
            "Connection type: Receiver\r\n"
            "Firmware version: 1.2.3 (HS) / 4.5 (Receiver)\r\n"
            "Available version: 1.3.0 (HS) / 4.6 (Receiver)\r\n"
            "Cadro App version: " + hvx::util::app_version() + " (Mac)\r\n"
            "Connection Mode: Not Bluetooth device\r\n\r\n"
            ">>>>> Battery\r\n\r\n"
            "Battery level: 80\r\n"
            "Charging: Yes\r\n\r\n"
            ">>>>> Softphone\r\n\r\n"
            "Current Active softphones: Skype, Microsoft Teams(v. 1.2)\r\n"
            "Installed But not active: Zoom(v. 5.0), BlueJeans\r\n\r\n"
            ">>>>> System\r\n\r\n"
            "System Volume level: 50%\r\n"
            "Mic Volume level: 50%\r\n"
            "OS: Linux 6.1.0\r\n"
            "Audio Driver version: Something went wrong while fetching this data\r\n");
  EXPECT_EQ(run_command("unzip -p '" + (folder_ / (out.report_id() + ".zip")).string() + "' 'Test Recordings/test 1.wav'").output,
            "RIFF....WAVEfmt ");
  std::lock_guard lock(mutex_);
  EXPECT_EQ(channels_, (std::vector<int>{Volume::OUTPUT, Volume::INPUT}));
}

struct layout_case {
  const char* name;
  int bus;
  bool wireless;
  bool battery;
  std::vector<std::string> lines;        // must all be in the summary
  std::vector<std::string> absent;       // none may be
  bool battery_asked;
  bool dongle_asked;
};

class report_layouts : public headset_report_test, public ::testing::WithParamInterface<layout_case> {};

TEST_P(report_layouts, lines_and_routes_follow_the_connection) {
  const auto& c = GetParam();
  serve("/internal/devices/hs1/state", device(c.bus, c.wireless, c.battery));
  serve_all_but_state();
  auto r = report(info());
  ASSERT_EQ(r->message().result().code(), Result::SUCCESS) << r->message().result().what();
  const ReportInfo out = reply_of(r);
  EXPECT_EQ(unzip("-Z1", out.report_id()), "TestSummary.txt\nTest Recordings/test 1.wav\n");
  const std::string summary =
      run_command("unzip -p '" + (folder_ / (out.report_id() + ".zip")).string() + "' TestSummary.txt").output;
  for (const auto& l : c.lines) EXPECT_NE(summary.find(l + "\r\n"), std::string::npos) << l << "\n" << summary;
  for (const auto& l : c.absent) EXPECT_EQ(summary.find(l), std::string::npos) << l << "\n" << summary;
  auto a = asked();
  auto has = [&a](const std::string& p) { return std::find(a.begin(), a.end(), p) != a.end(); };
  EXPECT_EQ(has("/battery_state/hs1"), c.battery_asked);
  EXPECT_EQ(has("/devices/hs1/dongle/update_info"), c.dongle_asked);
}

INSTANTIATE_TEST_SUITE_P(
    cases, report_layouts,
    ::testing::Values(
        layout_case{"wired_without_battery", 1, false, false,
                    {"Connection type: Wired", "Firmware version: 1.2.3 (HS)", "Available version: 1.3.0 (HS)",
                     "Connection Mode: Not Bluetooth device"},
                    {">>>>> Battery", "(Receiver)"}, false, false},
        layout_case{"bluetooth", 3, true, true,
                    {"Connection type: Bluetooth", "Connection Mode: TODO", "Battery level: 80"},
                    {"(Receiver)"}, true, false},
        layout_case{"receiver_not_wireless", 4, false, false,
                    {"Firmware version: 1.2.3 (HS) / 4.5 (Receiver)", "Available version: 1.3.0 (HS) /  (Receiver)"},
                    {}, false, false},
        layout_case{"unknown_bus", 2, true, false, {"Connection type: Unknown"}, {}, false, false},
        layout_case{"no_bus", 0, false, false, {"Connection type: Unknown"}, {}, false, false}),
    [](const ::testing::TestParamInfo<layout_case>& i) { return std::string(i.param.name); });

TEST_F(headset_report_test, failed_optional_routes_print_their_texts_and_a_machine_name_prefixes_the_id) {
  serve("/internal/devices/hs1/state", device(4, true, false));
  serve("/devices/hs1/update_info", nullptr);
  serve("/internal/devices/hs1/serial_number", nullptr);
  serve("/devices/hs1/dongle/update_info", nullptr);
  serve("/audio/hs1/volume", nullptr);
  serve("/internal/audio/hs1/driver_version", make<hvx::protocol::audio::DriverInfo>([](auto& m) {
          m.set_version("2.1");
          m.set_manufacter("Vortel");
        }));
  machine_ = "studio";
  auto r = report(info());
  ASSERT_EQ(r->message().result().code(), Result::SUCCESS) << r->message().result().what();
  const ReportInfo out = reply_of(r);
  EXPECT_TRUE(std::regex_match(out.report_id(), std::regex("studio_[0-9A-F]{6}"))) << out.report_id();
  const std::string summary =
      run_command("unzip -p '" + (folder_ / (out.report_id() + ".zip")).string() + "' TestSummary.txt").output;
  for (const std::string l : {"Device name: Vortel Zone 900 (Serial number cannot be received for this device)",
                              "Available version: FW update not supported (HS) / FW update not supported (Receiver)",
                              "System Volume level: Something went wrong while fetching this data",
                              "Mic Volume level: Something went wrong while fetching this data",
                              "Machine Name: studio", "Audio Driver version: 2.1 (Vortel)"})
    EXPECT_NE(summary.find(l + std::string("\r\n")), std::string::npos) << l << "\n" << summary;
}

TEST_F(headset_report_test, a_route_that_never_answers_fails_alone_after_the_bound) {
  platform_.route_timeout = std::chrono::milliseconds(300);
  serve("/internal/devices/hs1/state", device(1, false, false));
  hang("/devices/hs1/update_info");
  serve("/internal/devices/hs1/serial_number", make<pd::SerialNumber>([](auto& m) { m.set_serial_number("SN42"); }));
  serve("/audio/hs1/volume", make<Volume>([](auto& m) { m.set_gain(0.25f); }));
  auto r = report(info());
  ASSERT_EQ(r->message().result().code(), Result::SUCCESS) << r->message().result().what();
  const std::string summary = run_command("unzip -p '" + (folder_ / (reply_of(r).report_id() + ".zip")).string() +
                                          "' TestSummary.txt").output;
  EXPECT_NE(summary.find("Available version: FW update not supported (HS)\r\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("System Volume level: 25%\r\n"), std::string::npos) << summary;
  std::lock_guard lock(mutex_);
  for (auto& h : held_) h->complete(Result::FAULTED, "late");
}

struct failure_case {
  const char* name;
  int code;
  const char* text;
};

class report_failures : public headset_report_test, public ::testing::WithParamInterface<failure_case> {};

TEST_P(report_failures, answer_with_the_code_and_text_and_write_nothing) {
  const std::string which = GetParam().name;
  ReportInfo i = info();
  bool with_payload = true;
  serve("/internal/devices/hs1/state", which == "no_state" ? nullptr : device(3, true, true));
  if (which != "no_battery") serve_all_but_state();
  if (which == "no_payload") with_payload = false;
  if (which == "no_save_path") i.set_save_path((root() / "nowhere").string());
  if (which == "no_recording") i.set_record_file_path((root() / "none.wav").string());
  if (which == "empty_id") i.set_device_id("");
  if (which == "empty_recording") write_file(recording_, "");
  if (which == "empty_log") {
    write_file(root() / "empty.log", "");
    i.set_log_file_path((root() / "empty.log").string());
  }
  if (which == "unwritable") {
    write_file(root() / "plain_file", "x");
    i.set_save_path((root() / "plain_file").string());
  }
  auto r = report(i, with_payload);
  EXPECT_EQ(r->message().result().code(), GetParam().code);
  EXPECT_EQ(r->message().result().what(), GetParam().text);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

INSTANTIATE_TEST_SUITE_P(
    cases, report_failures,
    ::testing::Values(failure_case{"no_payload", -1, "wrong format of report info request"},
                      failure_case{"no_save_path", -1, "Path specified in save_path cannot be found!"},
                      failure_case{"no_recording", -1, "File specified in record_path cannot be found!"},
                      failure_case{"empty_id", -1, "device_id cannot be empty!"},
                      failure_case{"no_state", -1, "Receiving general data for device was failed!"},
                      failure_case{"no_battery", -1, "Receiving battery data for device was failed!"},
                      failure_case{"empty_recording", -10, "Reading of audio file was failed"},
                      failure_case{"empty_log", -10, "Reading of log file was failed"},
                      failure_case{"unwritable", -10, "Writing zipped file to destination folder was failed"}),
    [](const ::testing::TestParamInfo<failure_case>& i) { return std::string(i.param.name); });

}  // namespace
