// The log-message parsers fed by a test's log source, the identity and
// system-information forms, and the configuration and log sink exports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "config.h"
#include "hdm/system_info.h"
#include "log_monitor.h"

namespace hdm {
namespace {

// A log stream the test feeds.
class fed_source : public log_event_source {
 public:
  // The monitor owns the source that the factory makes, so the tests reach the newest one through
  // this pointer.
  static inline fed_source* last = nullptr;
  fed_source() { last = this; }
  ~fed_source() override {
    // A newer source may have taken the place already, as when a test makes a second monitor; the
    // pointer is then left to that one.
    if (last == this) last = nullptr;
  }
  void start(const std::string& p, std::uint64_t f, handler h) override {
    predicate = p;
    flags = f;
    on_event = std::move(h);
  }
  // Dropping the handler makes any later `feed` do nothing.
  void invalidate() override { on_event = nullptr; }
  void feed(const std::string& process, const std::string& message) {
    OSLogEvent e;
    e.process = process;
    e.composedMessage = message;
    if (on_event) on_event(e);
  }
  std::string predicate;
  // Starts at a value that no test expects, so a check for 0 passes only if `start` really handed
  // over 0.
  std::uint64_t flags = 99;
  handler on_event;
};

struct parsing : ::testing::Test {
  manual_timer_queue clock;
  std::vector<std::string> reports, lines;
  void SetUp() override {
    // Must be in place before a test calls `make_log_monitor`, so that its monitor listens to a
    // fed source.
    set_log_event_source_factory([] { return std::make_unique<fed_source>(); });
    Config::instance().setOnDeviceStateChange([this](const HDMDevicePtr& d) {
      std::string text = d->uniqueID + (d->isRunning() ? " on [" : " off [");
      for (auto const& c : d->clients()) text += std::to_string(c.pid) + ";";
      reports.push_back(text + "]");
    });
    Logger::instance().setOnLogCallback(
        [this](std::uint64_t, const char* fn, const std::string& m) { lines.push_back(std::string(fn) + " " + m); });
  }
  // The factory, release and callbacks are shared by the whole process, and the callbacks capture
  // this fixture, so all are reset before it is destroyed.
  void TearDown() override {
    set_log_event_source_factory(nullptr);
    Config::instance().set_release_for_tests(26, false);
    Config::instance().setOnDeviceStateChange(nullptr);
    Logger::instance().setOnLogCallback(nullptr);
  }
  // Fills the record directly instead of going through `wrap`, so `running` stays just as the test
  // gave it.
  static capture_device device(const std::string& uid, HDMDeviceType media, bool running) {
    capture_device d;
    d.facts.uniqueID = uid;
    d.facts.localizedName = uid;
    d.facts.type = media;
    d.running = running;
    return d;
  }
};

TEST_F(parsing, monterey_snapshots_give_each_kind_its_clients_and_empty_lists_still_count) {
  // The second argument decides here whether 'appleh13camerad' is in the predicate; the end of
  // this test sets it to false and expects 'systemstatusd' alone.
  Config::instance().set_release_for_tests(12, true);
  auto monitor = make_log_monitor(clock);
  monitor->start();
  auto* source = fed_source::last;
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->predicate, "process == 'appleh13camerad' OR process == 'systemstatusd'");
  EXPECT_EQ(source->flags, 0u);
  // Both devices are given as running, which accounts for the first two reports, "cam on []" and
  // "mic on []", before any message is fed.
  monitor->cameras().initializeWithCameras({device("cam", HDMDeviceTypeVideoInput, true)});
  monitor->microphones().initializeWithMicrophones({device("mic", HDMDeviceTypeAudioInput, true)});
  source->feed("systemstatusd",
               "Server data changed for media domain:\n"
               "audioRecordingAttributions = {\n"
               "  x; PID: 700\n"
               "}\n");
  // This snapshot has no audio section, which counts as an empty microphone list and takes client
  // 700 away. Of the camera entries only 501 is a client: a PID of 0 and a missing one are
  // skipped.
  source->feed("systemstatusd",
               "Server data changed for media domain:\n"
               "  y; PID: 650\n"  // before any header: nothing
               "cameraCaptureAttributions = {\n"
               "  a; PID: 501\n"
               "  b; PID: 0\n"
               "  c; PID: \n"
               "}\n");
  // The text alone would name client 9, but the sending process is not one that the parser listens
  // to.
  source->feed("othersd", "Server data changed for media domain:\ncameraCaptureAttributions = {\n a; PID: 9\n");
  // The microphone's only client left the second snapshot: it is expected off, not reported.
  EXPECT_EQ(reports, (std::vector<std::string>{"cam on []", "mic on []", "mic on [700;]", "cam on [501;]"}));
  bool logged = false;
  for (auto const& l : lines) {
    // The client's name is looked up on the machine running the test, so the match stops right
    // after the PID.
    logged |= l.find("Camera clients: [PID=501 ") != std::string::npos && l.ends_with("], Microphone clients: []");
  }
  EXPECT_TRUE(logged);
  Config::instance().set_release_for_tests(12, false);
  // The first monitor is still alive; the new source simply becomes `fed_source::last`.
  auto intel = make_log_monitor(clock);
  intel->start();
  EXPECT_EQ(fed_source::last->predicate, "process == 'systemstatusd'");
}

TEST_F(parsing, ventura_messages_start_and_stop_clients_by_their_markers) {
  Config::instance().set_release_for_tests(26, false);
  auto monitor = make_log_monitor(clock);
  monitor->start();
  auto* source = fed_source::last;
  EXPECT_EQ(source->predicate, "process=='ContinuityCaptureAgent' OR process=='coreaudiod'");
  EXPECT_EQ(source->flags, 1u);
  monitor->cameras().initializeWithCameras({device("cam", HDMDeviceTypeVideoInput, false)});
  monitor->microphones().initializeWithMicrophones({device("mic", HDMDeviceTypeAudioInput, false)});
  monitor->cameras().turnOn("cam");
  monitor->microphones().turnOn("mic");
  // Gets the two on reports out of the way. The clock then stands still for the rows, so a row's
  // report can come only from its own message.
  clock.advance(1.1);
  struct row {
    const char* process;
    const char* message;
    const char* report;  // the report it causes, or null
  };
  // "1", "true" and "yes" all start a client. A PID of 0, a negative one, a missing PID or a
  // missing running mark gives nothing, and neither does the right message from another process.
  const row rows[] = {
      {"ContinuityCaptureAgent", "x CMIOExtensionPropertyClientStreamingFromDALDevice 1 CMIOExtensionClient: pid 321 y",
       "cam on [321;]"},
      {"ContinuityCaptureAgent", "CMIOExtensionPropertyClientStreamingFromDALDevice true CMIOExtensionClient: pid 322",
       nullptr},  // the camera has its client: the new one waits
      {"ContinuityCaptureAgent", "CMIOExtensionPropertyClientStreamingFromDALDevice 0 CMIOExtensionClient: pid 0", nullptr},
      {"ContinuityCaptureAgent", "CMIOExtensionPropertyClientStreamingFromDALDevice 1", nullptr},
      {"coreaudiod", "SystemStatusWrapper::PublishRecordingClientInfo: Report client 88 running: yes", "mic on [88;]"},
      {"coreaudiod", "SystemStatusWrapper::PublishRecordingClientInfo: Report client 89", nullptr},
      {"coreaudiod", "SystemStatusWrapper::PublishRecordingClientInfo: Report client -4 running: 1", nullptr},
      {"otherd", "SystemStatusWrapper::PublishRecordingClientInfo: Report client 90 running: 1", nullptr},
  };
  for (auto const& r : rows) {
    auto const before = reports.size();
    source->feed(r.process, r.message);
    if (r.report) {
      // Stops the test when the report is missing, since the next line would otherwise compare an
      // older report.
      ASSERT_EQ(reports.size(), before + 1) << r.message;
      EXPECT_EQ(reports.back(), r.report) << r.message;
    } else {
      EXPECT_EQ(reports.size(), before) << r.message;
    }
  }
  // Streaming "false" takes the client away: its camera is then expected off.
  source->feed("ContinuityCaptureAgent", "CMIOExtensionPropertyClientStreamingFromDALDevice false CMIOExtensionClient: pid 321");
  bool expected_off = false;
  for (auto const& l : lines) expected_off |= l.find("is expected to be turned off") != std::string::npos;
  EXPECT_TRUE(expected_off);
  // Once the monitor is gone, the stream's events reach nothing.
  auto handler = source->on_event;
  // The handler was copied first, because destroying the monitor may take the source and its
  // handler along. The late call then stands for an event still on its way; the test passes if it
  // returns without touching the monitor that is gone.
  monitor.reset();
  OSLogEvent late;
  late.process = "coreaudiod";
  late.composedMessage = "SystemStatusWrapper::PublishRecordingClientInfo: Report client 91 running: 1";
  if (handler) handler(late);
}

TEST(readings, integers_booleans_and_markers_read_as_the_parsers_need) {
  // Leading spaces and a sign are accepted and reading stops at the first character that is no
  // digit, so "  +42abc" is 42; with no digits at all the result is 0.
  EXPECT_EQ(integer_of("  +42abc"), 42);
  EXPECT_EQ(integer_of("-7"), -7);
  EXPECT_EQ(integer_of("x1"), 0);
  // After spaces, a sign and zeros, the first character decides: Y, T or a digit from 1 to 9 means
  // true. "+0001" is therefore true, while "000" and " -0" run out of characters and are false.
  for (const char* yes : {"Y", " yes", "true", "T", "+0001", "9"}) EXPECT_TRUE(boolean_of(yes)) << yes;
  for (const char* no : {"N", "false", "0", "000", "", " -0"}) EXPECT_FALSE(boolean_of(no)) << no;
  EXPECT_EQ(rest_after("a: b", ": "), std::optional<std::string>("b"));
  // A marker with nothing behind it reads the same as no marker, so a caller has one case to
  // handle instead of two.
  EXPECT_EQ(rest_after("a: ", ": "), std::nullopt);
  EXPECT_EQ(rest_after("abc", ": "), std::nullopt);
}

TEST(identity, usb_identifiers_parse_as_their_forms_say) {
  std::uint32_t v = 0, p = 0, l = 0;
  // The results come back in the order vendor, product, location, though the digits hold the
  // location first: 2100000, 1234, 5678.
  EXPECT_TRUE(ParseFromUSBCameraUniqueID("0x210000012345678", v, p, l));
  EXPECT_EQ(l, 0x2100000u);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(p, 0x5678u);
  EXPECT_FALSE(ParseFromUSBCameraUniqueID("12345678", v, p, l));
  EXPECT_FALSE(ParseFromUSBCameraUniqueID("0x2100000g2345678", v, p, l));
  // All digits are valid and the number fits 64 bits, yet it is refused; its location part would
  // be 0xFFFFFFFF.
  EXPECT_FALSE(ParseFromUSBCameraUniqueID("0xFFFFFFFF12345678", v, p, l)) << "the overflow value";
  std::string product, fourth;
  // The fields are split at the colons: the third is the product and the fourth is handed back
  // beside it. Three fields are too few, and the first must be the engine's name.
  EXPECT_TRUE(ParseFromUSBMicrophoneUniqueID("AppleUSBAudioEngine:Harvenix:Cadro Cam:00AB12:1", product, fourth));
  EXPECT_EQ(product, "Cadro Cam");
  EXPECT_EQ(fourth, "00AB12");
  EXPECT_FALSE(ParseFromUSBMicrophoneUniqueID("AppleUSBAudioEngine:Harvenix:Cadro Cam", product, fourth));
  EXPECT_FALSE(ParseFromUSBMicrophoneUniqueID("OtherEngine:a:b:c", product, fourth));
  // The bus number fills the top byte and each port takes the next four bits from the left: bus 20
  // is 0x14, then port 2 gives 0x142. Ports "4.2" on bus 1 give 0x0142, with zeros behind.
  EXPECT_EQ(UsbLocationID(20, "2"), 0x14200000u);
  EXPECT_EQ(UsbLocationID(1, "4.2"), 0x01420000u);
}

TEST(system, memory_forms_names_and_paths) {
  struct row {
    std::uint64_t bytes;
    const char* text;
  };
  // The unit is chosen before rounding: one byte under 1 Gb is still counted in Mb and rounds up
  // to 1024. 1.5 Tb rounds to 2, and less than 1 Mb is not given as a size.
  const row rows[] = {{1ull << 30, "1 Gb"},         {(1ull << 30) - 1, "1024 Mb"}, {16ull << 30, "16 Gb"},
                      {(3ull << 40) / 2, "2 Tb"},   {1ull << 20, "1 Mb"},        {(1ull << 20) - 1, "<unknown>"}};
  for (auto const& r : rows) EXPECT_EQ(PhysicalRamText(r.bytes), r.text) << r.bytes;
  EXPECT_EQ(GetProcessName("<unknown>"), "<unknown>");
  EXPECT_EQ(GetProcessName("/usr/bin/env"), "env");
  // Inside an application bundle the name is the bundle's, not that of the executable
  // "CadroAgent".
  EXPECT_EQ(GetProcessName("/opt/Cadro.app/Contents/MacOS/CadroAgent"), "Cadro");
  EXPECT_EQ(GetProcessPath(static_cast<std::uint32_t>(::getpid())), std::filesystem::read_symlink("/proc/self/exe"));
  // Far above the highest PID that Linux hands out, so no process can have it.
  EXPECT_EQ(GetProcessPath(0x7FFFFFF0u), "<unknown>");
  EXPECT_EQ(GetValueOrUnknown(std::string()), "<unknown>");
  EXPECT_EQ(GetValueOrUnknown(std::nullopt), "<unknown>");
}

TEST(configuration, release_tests_and_default_log_lines) {
  Config::instance().set_release_for_tests(26, false);
  EXPECT_TRUE(config_OSXTahoe());
  EXPECT_TRUE(config_OSXTahoeAndOlder());
  EXPECT_FALSE(config_OSXVenturaAndOlder());
  EXPECT_FALSE(config_OSXBigSur());
  Config::instance().set_release_for_tests(12, false);
  EXPECT_TRUE(config_OSXMontereyAndOlder());
  // The "AndOlder" tests are upper bounds: 12 passes the Tahoe one as well as 26 does.
  EXPECT_TRUE(config_OSXTahoeAndOlder());
  Config::instance().set_release_for_tests(26, false);
  EXPECT_EQ(default_log_line(0, "f", "m"), "Error f: m");
  EXPECT_EQ(default_log_line(1, "f", "m"), "Warn  f: m");
  EXPECT_EQ(default_log_line(2, "f", "m"), "Info  f: m");
  // Levels 0 to 2 have words of their own; 7 stands for a level beyond them and reads as Debug.
  EXPECT_EQ(default_log_line(7, "f", "m"), "Debug f: m");
  std::vector<std::string> first, second;
  Logger::instance().setOnLogCallback([&](std::uint64_t l, const char* f, const std::string& m) {
    first.push_back(std::to_string(l) + f + m);
  });
  log_warning("fn", "one");
  // Setting a callback replaces the one before, so "two" reaches only `second`.
  Logger::instance().setOnLogCallback([&](std::uint64_t l, const char* f, const std::string& m) {
    second.push_back(std::to_string(l) + f + m);
  });
  log_debug("fn", "two");
  // Both callbacks hold references to local vectors, so the last one is removed before the test
  // returns.
  Logger::instance().setOnLogCallback(nullptr);
  // The text is level, function and message run together: 1, "fn" and "one".
  EXPECT_EQ(first, std::vector<std::string>{"1fnone"});
  EXPECT_EQ(second, std::vector<std::string>{"3fntwo"});
}

}  // namespace
}  // namespace hdm
