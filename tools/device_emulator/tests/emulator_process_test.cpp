// The emulator as a separate process: bad scenarios and bad messages get clear errors, and
// the control socket drives it while it runs.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>

#include "emulator_process.hpp"
#include "platform/bus/client.hpp"
#include "platform/bus/protocol.hpp"

namespace hvx::emulator {
namespace {

using hvx::testing::emulator_process;
namespace bus = platform::bus;

// A bare connection to one of the emulator's sockets, for bytes no client of the suite sends.
class raw_connection {
 public:
  // A failed socket or connect leaves m_fd at -1 and does not throw. From then on send and receive
  // return false at once and next gives null, so a test fails at its first read and does not hang.
  explicit raw_connection(const std::string& path) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, and address was zeroed above, so the path stays
    // terminated whatever its length.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~raw_connection() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // The destructor closes the descriptor, so a copy would close the same number twice, perhaps
  // after it had been given to another socket.
  raw_connection(const raw_connection&) = delete;
  raw_connection& operator=(const raw_connection&) = delete;

  // Writes every byte; false when the emulator closed the connection first.
  bool send(std::string_view bytes) {
    // One call may take only part of the bytes, as a line near the bus limit shows, so the loop
    // drops what was taken and sends the rest.
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the emulator has closed would raise SIGPIPE
      // and end the whole test program. With it the call fails and send returns false.
      ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next line as JSON; a text when it is not JSON, null when none came in time.
  nlohmann::json next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // One read may bring several lines or half of one, so reading goes on only while the buffer
    // holds no complete line. The timeout applies to each wait for bytes, not to the line as a
    // whole.
    while (m_buffer.find('\n') == std::string::npos)
      if (!receive(timeout)) return nullptr;
    std::string line = m_buffer.substr(0, m_buffer.find('\n'));
    // The extra one takes the newline too: with "ab\ncd" buffered, the line is "ab", three bytes
    // go and "cd" stays for the next call.
    m_buffer.erase(0, line.size() + 1);
    // The false turns parse exceptions off: text that is not JSON comes back as a discarded value,
    // and the caller gets the raw line as a JSON string that a failed comparison can print.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(line) : parsed;
  }

  // Whether the emulator ends the connection with nothing more to read.
  bool ends(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Bytes left in the buffer, even half a line, count as something more to read.
    if (!m_buffer.empty()) return false;
    // receive also returns false when time runs out. Only m_ended tells a closed connection from a
    // silent one.
    return !receive(timeout) && m_ended;
  }

 private:
  bool receive(std::chrono::milliseconds timeout) {
    if (m_fd < 0 || m_ended) return false;
    pollfd p{m_fd, POLLIN, 0};
    // A timeout or a failed poll leaves m_ended alone, so a later call may still read from the
    // connection.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      // A close with our unread bytes still queued reads as a reset, after the answers.
      m_ended = n == 0 || errno == ECONNRESET;
      return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Owned by this object; -1 stands for no connection.
  int m_fd = -1;
  // Bytes received but not yet handed out by next: whole lines, and perhaps the start of another.
  std::string m_buffer;
  // Set once the peer has closed. Reading from the socket stops then, but next still hands out the
  // lines already buffered.
  bool m_ended = false;
};

nlohmann::json one_hid_device() {
  // The braces decide the JSON: a list of pairs that start with a text becomes an object, the pair
  // of braces around it makes a list of one device, and {{1, 2}} stays a list holding one list of
  // two numbers.
  return {{"devices", {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2}, {"usages", {{1, 2}}}}}}};
}

// The fallback of -1 equals no real count, so an answer without "clients" fails the comparison.
int clients(emulator_process& emulator) { return emulator.command({{"cmd", "clients"}}).value("clients", -1); }

TEST(EmulatorProcess, MalformedScenarioExitsWithAClearError) {
  struct row { const char* text; const char* expected; };
  // Each expected text is a fragment of the message, enough to show that the error names the
  // member or value at fault.
  const row rows[] = {
      {"{not json", "not valid JSON"},
      {R"({"devices":[{"id":"a","kind":"usb","vendor_id":"x","product_id":1,"ports":[1]}]})", "\"vendor_id\" must be an integer"},
      {R"({"devices":[{"id":"a","kind":"hid","vendor_id":1,"product_id":1,"personality":"nobody"}]})", "unknown personality"},
      {R"({"devices":[{"id":"a","kind":"hid","vendor_id":1,"product_id":1,"feature_reports":{"x":"00"}}]})", "report id \"x\""},
      {R"({"devices":[{"id":"a","kind":"usb","vendor_id":1,"product_id":1,"ports":[1],"personality":"uvc_camera",
          "uvc":{"controls":[{"unit":1,"selector":1,"length":"four"}]}}]})", "personality \"uvc_camera\""},
      {R"({"devices":[{"id":"d","kind":"hid","vendor_id":1,"product_id":1,"personality":"drosk_dock"}]})",
       "\"drosk\" must be an object"},
      {R"({"devices":[{"id":"d","kind":"hid","vendor_id":1,"product_id":1,"personality":"drosk_dock",
          "drosk":{"interface":"tde","ready_after":"soon"}}]})", "\"ready_after\" must be an integer"},
  };
  for (const auto& r : rows) {
    auto outcome = emulator_process::run_to_end(r.text, std::chrono::seconds(10));
    // A refused scenario ends the process with status 2, which a crash or a normal exit would not
    // give.
    EXPECT_EQ(outcome.status, 2) << r.text;
    EXPECT_NE(outcome.errors.find("device-emulator:"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find(r.expected), std::string::npos) << outcome.errors;
  }
}

TEST(EmulatorProcess, MalformedBusMessagesAreAnsweredAndTheBusGoesOn) {
  emulator_process emulator(nlohmann::json{{"devices", {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2}, {"usages", {{1, 2}}}},
                                                        {{"id", "kb"}, {"kind", "ble"}, {"identifier", "K1"}}}}});
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  struct row { nlohmann::json message; const char* expected; };
  // The rows run in order on one connection and depend on each other's handles: the first row
  // opens handle 1 and gatt_connect gets 2. A further successful open placed between them would
  // shift the numbers that later rows name.
  const row rows[] = {
      {{{"op", "hid_open"}, {"device", "m"}}, nullptr},  // no "req": the client numbers it, so this is fine
      {{{"op", "hid_open"}}, "missing \"device\""},
      {{{"op", "hid_open"}, {"device", "nobody"}}, "no device \"nobody\""},
      {{{"op", "hid_output"}, {"handle", 999}, {"report_id", 0}, {"data", "00"}}, "no open hid handle"},
      {{{"op", "hid_output"}, {"handle", "one"}, {"report_id", 0}, {"data", "00"}}, "\"handle\" must be an integer"},
      {{{"op", "hid_close"}, {"handle", 999}}, "no open hid handle 999"},
      {{{"op", "usb_close"}, {"handle", 1}}, "no open usb handle 1"},  // the hid handle opened above
      {{{"op", "hid_output"}, {"handle", 1LL << 31}, {"report_id", 0}, {"data", "00"}}, "\"handle\" must be an integer in range"},
      {{{"op", "gatt_connect"}, {"device", "kb"}}, nullptr},  // handle 2
      {{{"op", "gatt_notify"}, {"handle", 2}, {"characteristic", "c"}, {"enable", "yes"}}, "\"enable\" must be true or false"},
      {{{"op", "teleport"}}, "unknown op"},
  };
  for (const auto& r : rows) {
    auto a = client->request(r.message);
    // A null expected text marks a request that must succeed.
    if (!r.expected) {
      EXPECT_TRUE(a.ok()) << a.error;
      continue;
    }
    EXPECT_EQ(a.status, bus::answer::kind::error) << r.message.dump();
    EXPECT_NE(a.error.find(r.expected), std::string::npos) << a.error;
  }
  // None of the errors above may have cost the client its connection.
  EXPECT_TRUE(client->connected());
  EXPECT_EQ(emulator.command({{"cmd", "launch"}})["ok"], false);
  EXPECT_EQ(emulator.command({{"cmd", "plug"}, {"device", "nobody"}})["ok"], false);
  // The scenario also holds a ble device, so a count of one shows that the list is narrowed to the
  // kind asked for.
  EXPECT_EQ(client->devices("hid").size(), 1u);
}

TEST(EmulatorProcess, NonJsonBusLinesGetAnUnnumberedError) {
  emulator_process emulator(one_hid_device());
  ASSERT_TRUE(emulator.ready());
  // This second client sends nothing until the bad lines are through; it is there to show that
  // they disturb no other connection.
  auto other = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(other);
  raw_connection raw(emulator.bus_path());
  // The greeting comes before any answer, so it has to be read first or each later comparison
  // would be one line off.
  ASSERT_EQ(raw.next().value("event", ""), "hello");
  // Some of these are valid JSON, such as a list, a number and a text, and are refused for not
  // being objects. In the last line the first byte of the two-byte character is byte 200 and the
  // second is byte 201, so a cut after 200 bytes splits it.
  const std::string lines[] = {
      "hello there",
      R"({"req": 1, "op": )",
      "[1, 2]",
      "17",
      R"("hid_open")",
      "\xff\xfe{}",
      "{\"req\": 1, \"op\": \"hid_open\", \"device\": \"\xc3\x28\"}",  // ill-formed UTF-8 in a text
      std::string(199, 'x') + "\xc3\xa9 and on",                              // a character across the logged part's end
  };
  std::string bytes;
  // All lines go out in one write, so the emulator must find the line ends itself and answer in
  // the order sent.
  for (const auto& line : lines) bytes += line + "\n";
  bytes += "\n\r\n";  // empty lines get no answer
  bytes += R"({"req": 1, "op": "hid_open", "device": "m"})" "\n";
  ASSERT_TRUE(raw.send(bytes));
  // "re" is null even for lines that contain "req": 1, since no number is taken from a line that
  // is not a JSON object.
  const nlohmann::json malformed{{"re", nullptr}, {"status", "error"}, {"error", "malformed message: not a JSON object"}};
  for (const auto& line : lines) EXPECT_EQ(raw.next(), malformed) << line;
  // This also proves the empty lines silent: an answer to either of them would be read here in
  // place of the numbered one.
  auto opened = raw.next();
  EXPECT_EQ(opened.value("re", 0), 1) << opened.dump();
  EXPECT_EQ(opened.value("status", ""), "ok") << opened.dump();
  // The emulator lives on and serves the connection, the other client and a new one.
  EXPECT_TRUE(other->request({{"op", "hid_open"}, {"device", "m"}}).ok());
  raw_connection fresh(emulator.bus_path());
  EXPECT_EQ(fresh.next().value("devices", nlohmann::json()).size(), 1u);
  // The three are other, raw and fresh.
  EXPECT_EQ(clients(emulator), 3);
  // One open came from raw and one from other. The malformed lines that mention hid_open are not
  // in the record.
  EXPECT_EQ(emulator.requests("hid_open").size(), 2u);
}

TEST(EmulatorProcess, OverlongLineClosesOnlyItsConnection) {
  emulator_process emulator(one_hid_device());
  ASSERT_TRUE(emulator.ready());
  auto other = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(other);
  // Spaces after the closing brace leave the JSON valid, so length alone decides whether a padded
  // line is refused.
  auto padded = [](std::size_t length) {
    std::string line = R"({"req": 1, "op": "hid_open", "device": "m"})";
    line.resize(length, ' ');
    return line;
  };
  struct row { const char* name; std::string bytes; bool refused; };
  // The newline is not part of the counted length. The last row never sends one, so the refusal
  // must come as soon as the limit is passed, without waiting for the line to end.
  const row rows[] = {
      {"exactly the limit", padded(bus::max_line_length) + "\n", false},
      {"one byte over, ended", padded(bus::max_line_length + 1) + "\n", true},
      {"one byte over, never ended", std::string(bus::max_line_length + 1, 'x'), true},
  };
  const nlohmann::json too_long{{"re", nullptr}, {"status", "error"}, {"error", "line too long"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    raw_connection raw(emulator.bus_path());
    ASSERT_EQ(raw.next().value("event", ""), "hello");
    raw.send(r.bytes);  // may stop short once the emulator has closed
    auto answer = raw.next();
    if (r.refused) {
      EXPECT_EQ(answer, too_long);
      // The refused connection gets its error first and is then closed.
      EXPECT_TRUE(raw.ends());
    } else {
      EXPECT_EQ(answer.value("re", 0), 1) << answer.dump();
      EXPECT_EQ(answer.value("status", ""), "ok") << answer.dump();
      // A second request shows that the connection still works after a line of the greatest
      // length, with the handle taken from the first answer.
      ASSERT_TRUE(raw.send(R"({"req": 2, "op": "hid_close", "handle": )" + answer["data"]["handle"].dump() + "}\n"));
      EXPECT_EQ(raw.next(), (nlohmann::json{{"re", 2}, {"status", "ok"}, {"data", nlohmann::json::object()}}));
    }
    // The emulator sees a connection close in its own time, so the count is polled. After a
    // refusal only other is left, 1; otherwise raw is still open too, 2. The wait also covers the
    // raw connection of the row before.
    EXPECT_TRUE(hvx::testing::eventually([&] { return clients(emulator) == (r.refused ? 1 : 2); }));
    EXPECT_TRUE(other->request({{"op", "hid_open"}, {"device", "m"}}).ok());
  }
  EXPECT_TRUE(other->connected());
  raw_connection fresh(emulator.bus_path());
  EXPECT_EQ(fresh.next().value("event", ""), "hello");
}

TEST(EmulatorProcess, BadControlCommandsChangeNothing) {
  emulator_process emulator(one_hid_device());
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  // Plugs and unplugs add to the same counter, so zero at the end rules out both. It is atomic
  // because the callbacks may run on another thread.
  std::atomic<int> changes{0};
  auto watch = client->watch_devices("", [&](const bus::bus_device&) { ++changes; }, [&](const bus::bus_device&) { ++changes; });
  // The emulator's control socket beside its bus socket.
  raw_connection control(emulator.folder() + "/control.sock");
  struct row { std::string line; std::string error; };
  const std::string malformed = "malformed command: not a JSON object";
  // Errors are compared whole, not by fragment. The "add" row reuses the id "m" with product id 3,
  // so that a device wrongly replaced would show in the check of ProductID below.
  const row rows[] = {
      {"plug m", malformed},
      {R"({"cmd": "quit")", malformed},
      {R"(["quit"])", malformed},
      {"\xff\xfe", malformed},
      {"{}", R"(bad command: missing "cmd")"},
      {R"({"cmd": 7})", R"(bad command: "cmd" must be a text)"},
      {R"({"cmd": "launch"})", R"(unknown command "launch")"},
      {R"({"cmd": "unplug"})", R"(bad command: missing "device")"},
      {R"({"cmd": "unplug", "device": "nobody"})", R"(bad command: no device "nobody")"},
      {R"({"cmd": "input_report", "device": "m", "data": "zz"})", R"(bad command: "data" must be hexadecimal bytes)"},
      {R"({"cmd": "fault", "device": "m", "fault": "explode"})", R"(unknown fault "explode")"},
      {R"({"cmd": "personality", "device": "nobody"})", R"(bad command: no device "nobody")"},
      {R"({"cmd": "personality", "device": "m", "action": "event"})",
       "bad command: the device's personality takes no commands"},
      {R"({"cmd": "add", "device": {"id": "m", "kind": "hid", "vendor_id": 1, "product_id": 3}})", R"(duplicate device id "m")"},
      {R"({"cmd": "hold", "device": "m", "ms": -1})", R"(bad command: "ms" must be an integer in range)"},
      {R"({"cmd": "hold", "device": "m", "op": 5})", R"(bad command: "op" must be a text)"},
      {R"({"cmd": "release", "device": "nobody"})", R"(bad command: no device "nobody")"},
  };
  std::string bytes;
  for (const auto& r : rows) bytes += r.line + "\n";
  ASSERT_TRUE(control.send(bytes));
  // The control socket sends no greeting: the first line read is already the answer to the first
  // command.
  for (const auto& r : rows) EXPECT_EQ(control.next(), (nlohmann::json{{"ok", false}, {"error", r.error}})) << r.line;
  // The same connection goes on; nothing was plugged, unplugged, added or armed.
  ASSERT_TRUE(control.send(R"({"cmd": "clients"})" "\n"));
  // The count is 1 although two connections are open, as the control connection is not a bus
  // client.
  EXPECT_EQ(control.next(), (nlohmann::json{{"ok", true}, {"clients", 1}}));
  // This open would fail if the refused fault command had armed anything.
  EXPECT_TRUE(client->request({{"op", "hid_open"}, {"device", "m"}}).ok());
  EXPECT_EQ(client->devices("").size(), 1u);
  EXPECT_EQ(client->find("m")->node.properties["ProductID"], 2);
  EXPECT_EQ(changes.load(), 0);
  EXPECT_TRUE(client->connected());
}

// A device's open handles are counted and named whichever connection opened them; closing one,
// closing a connection and unplugging the device each take theirs away.
TEST(EmulatorProcess, HandlesCountsADevicesOpenHandles) {
  emulator_process emulator(one_hid_device());
  ASSERT_TRUE(emulator.ready());
  // The -1 keeps an answer without a count from passing for zero handles.
  auto handles = [&] { return emulator.command({{"cmd", "handles"}, {"device", "m"}}).value("handles", -1); };
  auto first = bus::client::connect(emulator.bus_path());
  auto second = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(handles(), 0);
  auto a = first->request({{"op", "hid_open"}, {"device", "m"}});
  auto b = first->request({{"op", "hid_open"}, {"device", "m"}});
  // Two handles belong to the first connection and one to the second, so a count of 3 can only
  // come from adding up across connections.
  ASSERT_TRUE(a.ok() && b.ok() && second->request({{"op", "hid_open"}, {"device", "m"}}).ok());
  EXPECT_EQ(handles(), 3);
  EXPECT_TRUE(first->request({{"op", "hid_close"}, {"handle", a.data["handle"]}}).ok());
  EXPECT_EQ(handles(), 2);
  // The handles themselves, lowest first: b's, then the second connection's.
  const auto numbers = emulator.command({{"cmd", "handles"}, {"device", "m"}})["numbers"];
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[0], b.data["handle"]);
  // The second connection opened its handle last, and its number is the higher one.
  EXPECT_LT(numbers[0].get<int>(), numbers[1].get<int>());
  second.reset();
  // Closing a connection reaches the emulator without an answer to wait for, hence the polling.
  // The unplug below is answered, so the count is checked at once.
  EXPECT_TRUE(hvx::testing::eventually([&] { return handles() == 1; }));
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "m"}})["ok"], true);
  // An unplugged device is still known and has zero handles, whereas an id the emulator has never
  // heard of is an error.
  EXPECT_EQ(handles(), 0);
  EXPECT_EQ(emulator.command({{"cmd", "handles"}, {"device", "nobody"}}),
            (nlohmann::json{{"ok", false}, {"error", R"(bad command: no device "nobody")"}}));
}

// A fault answers with the code it was armed with, the general error without one; the
// request log stamps every request with the emulator's clock.
TEST(EmulatorProcess, FaultsCarryTheirCodesAndRequestsTheirTimes) {
  emulator_process emulator(one_hid_device());
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  struct fault_case {
    nlohmann::json command;
    int code;
  } const cases[] = {
      {{{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_open"}, {"code", -536870203}}, -536870203},
      {{{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_open"}}, -536870212},
  };
  // Each fault is spent by the one open that follows it: the second case gets its own code and not
  // the first one's.
  for (const auto& c : cases) {
    ASSERT_EQ(emulator.command(c.command)["ok"], true) << c.command.dump();
    auto refused = client->request({{"op", "hid_open"}, {"device", "m"}});
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.code, c.code) << c.command.dump();
  }
  EXPECT_EQ(emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_open"}, {"code", "loud"}}),
            (nlohmann::json{{"ok", false}, {"error", R"(bad command: "code" must be an integer in range)"}}));
  EXPECT_TRUE(client->request({{"op", "hid_open"}, {"device", "m"}}).ok()) << "the refused command armed nothing";

  const auto opens = emulator.timed_requests("hid_open");
  // Refused requests are recorded as well: two failed opens and the last good one make three.
  ASSERT_EQ(opens.size(), 3u);
  for (std::size_t i = 0; i < opens.size(); ++i) {
    EXPECT_GT(opens[i].time_ms, 0) << i;
    if (i > 0) {
      // Two requests may fall in the same millisecond, so equal times are accepted.
      EXPECT_GE(opens[i].time_ms, opens[i - 1].time_ms) << i;
    }
  }
}

TEST(EmulatorProcess, ControlSocketPlugsUnplugsAndAddsDevices) {
  // With "present" false the device is described but not plugged in, so the client's list starts
  // empty.
  emulator_process emulator(nlohmann::json{{"devices", {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2},
                                           {"usages", {{1, 2}}}, {"present", false}}}}});
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->devices("").empty());
  // Guards seen, which the watch callbacks fill while the test reads it.
  std::mutex mutex;
  std::vector<std::string> seen;
  auto watch = client->watch_devices("", [&](const bus::bus_device& d) { std::lock_guard l(mutex); seen.push_back("+" + d.id); },
                                     [&](const bus::bus_device& d) { std::lock_guard l(mutex); seen.push_back("-" + d.id); });
  EXPECT_EQ(emulator.command({{"cmd", "plug"}, {"device", "m"}})["ok"], true);
  // An added device appears at once: "+a" is expected below although no plug command names it.
  EXPECT_EQ(emulator.command({{"cmd", "add"}, {"device", {{"id", "a"}, {"kind", "audio"}, {"object_id", 7}, {"uid", "u"}, {"transport", "usb "}}}})["ok"], true);
  EXPECT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "m"}})["ok"], true);
  // The changes reach the client separately from the control answers, so the test waits for all
  // three before it compares their order.
  ASSERT_TRUE(hvx::testing::eventually([&] { std::lock_guard l(mutex); return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"+m", "+a", "-m"}));
  auto audio = client->find("a");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->node.properties["object_id"], 7);
}

TEST(EmulatorProcess, ScriptedPlugAndUnplugHappenOnTime) {
  emulator_process emulator(nlohmann::json{{"devices", {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2},
                                                        {"usages", {{1, 2}}}, {"present", false}, {"plug_after_ms", 100},
                                                        {"unplug_after_ms", 1000}}}}});
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  std::mutex mutex;
  std::vector<std::string> seen;
  auto watch = client->watch_devices("hid", [&](const bus::bus_device&) { std::lock_guard l(mutex); seen.push_back("+"); },
                                     [&](const bus::bus_device&) { std::lock_guard l(mutex); seen.push_back("-"); });
  // On a loaded machine the plug may come before the watch is in place; the device is then
  // already in the client's table.
  const bool plugged_before_the_watch = client->find("m").has_value();
  // Waits for the "-" and not for a number of entries, since one or two may come.
  ASSERT_TRUE(hvx::testing::eventually([&] { std::lock_guard l(mutex); return !seen.empty() && seen.back() == "-"; },
                                       std::chrono::seconds(10)));
  std::lock_guard l(mutex);
  // Only a device found early together with a single entry excuses the missing "+". If it was
  // found early and seen is {"+", "-"}, the full list is expected; if it was not found early, a
  // lone "-" fails.
  const std::vector<std::string> expected =
      plugged_before_the_watch && seen.size() == 1 ? std::vector<std::string>{"-"} : std::vector<std::string>{"+", "-"};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(client->find("m"));
}


namespace hold_tests {

nlohmann::json output(int handle, const char* data = "0102") {
  return {{"op", "hid_output"}, {"handle", handle}, {"report_id", 0}, {"data", data}};
}

// A failed open carries no handle and gives -1, which the callers' checks for a number above 0
// catch.
int open_m(bus::client& client) { return client.request({{"op", "hid_open"}, {"device", "m"}}).data.value("handle", -1); }

// Held transfers wait, oldest first, while the rest of the device's requests and every other
// device's go on; an unplug leaves them waiting, and once released they are answered as the
// device now stands: a write to a device gone fails.
TEST(EmulatorHold, HeldTransfersWaitUntilReleasedAndFailWhenTheDeviceWentMeanwhile) {
  // Device n shows that a hold on m stops there, and report 7 gives m something to answer while
  // its output reports wait.
  emulator_process emulator(nlohmann::json{
      {"devices",
       {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2}, {"usages", {{1, 2}}},
         {"feature_reports", {{"7", "0701"}}}},
        {{"id", "n"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 3}, {"usages", {{1, 2}}}}}}});
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  const int m = open_m(*client);
  const int n = client->request({{"op", "hid_open"}, {"device", "n"}}).data.value("handle", -1);
  ASSERT_GT(m, 0);
  // Only hid_output is held. The answer tells how many transfers are waiting, none so far.
  EXPECT_EQ(emulator.command({{"cmd", "hold"}, {"device", "m"}, {"op", "hid_output"}}),
            (nlohmann::json{{"ok", true}, {"held", 0}}));
  // A request blocks until its answer comes, so each held one needs its own thread. launch::async
  // guarantees that; a deferred call would not be sent before get().
  auto first = std::async(std::launch::async, [&] { return client->request(output(m, "01")); });
  auto second = std::async(std::launch::async, [&] {
    // After the first, so that the order of the two is the test's.
    emulator.wait_held("m", 1);
    return client->request(output(m, "02"));
  });
  ASSERT_TRUE(emulator.wait_held("m", 2));
  // Another op of the held device and another device are answered meanwhile.
  EXPECT_TRUE(client->request({{"op", "hid_get_feature"}, {"handle", m}, {"report_id", 7}, {"length", 2}}).ok());
  EXPECT_TRUE(client->request(output(n)).ok());
  // A wait of zero only asks for the state: timeout means that the answer is still outstanding.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Both were received when they came; the record says so.
  EXPECT_EQ(emulator.requests("hid_output").size(), 3u);

  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "m"}})["ok"], true);
  EXPECT_EQ(emulator.command({{"cmd", "held"}, {"device", "m"}}), (nlohmann::json{{"ok", true}, {"held", 2}}));
  EXPECT_EQ(emulator.command({{"cmd", "release"}, {"device", "m"}}), (nlohmann::json{{"ok", true}, {"released", 2}}));
  // The unplug took the handle away, so the released writes fail with an error naming the handle
  // they were sent with.
  for (auto* held : {&first, &second}) {
    const auto answer = held->get();
    EXPECT_FALSE(answer.ok());
    EXPECT_EQ(answer.reason(), "bad request: no open hid handle " + std::to_string(m));
  }
  // Released, the device answers at once again.
  ASSERT_EQ(emulator.command({{"cmd", "plug"}, {"device", "m"}})["ok"], true);
  // The old handle went with the unplug, so the device is opened afresh. The write returns without
  // another release, as the earlier one ended the hold.
  EXPECT_TRUE(client->request(output(open_m(*client))).ok());
}

// A delay holds every transfer of the device that long after it came; the entry member starts
// the device with it.
TEST(EmulatorHold, ADelayedDeviceAnswersEachTransferThatLongAfterItCame) {
  emulator_process emulator(nlohmann::json{{"devices",
                                            {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 1}, {"product_id", 2},
                                              {"usages", {{1, 2}}}, {"answer_delay_ms", 1000}}}}});
  ASSERT_TRUE(emulator.ready());
  auto client = bus::client::connect(emulator.bus_path());
  ASSERT_TRUE(client);
  const int m = open_m(*client);  // an open is the host's own: never held
  ASSERT_GT(m, 0);
  // A second round shows that the delay applies to each transfer and is not used up by the first.
  for (int round = 0; round < 2; ++round) {
    // Taken before the request is sent, so the measured time cannot be shorter than the emulator's
    // own delay.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->request(output(m)).ok()) << round;
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000)) << round;
  }
  // Released: the delay ends (an answer well before the delay; a loaded machine may take a while).
  EXPECT_EQ(emulator.command({{"cmd", "release"}, {"device", "m"}}), (nlohmann::json{{"ok", true}, {"released", 0}}));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->request(output(m)).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
  // A delay that is not a number is refused at the start like any other bad scenario, with status
  // 2.
  EXPECT_EQ(emulator_process::run_to_end(R"({"devices":[{"id":"a","kind":"hid","vendor_id":1,"product_id":1,"answer_delay_ms":"long"}]})",
                                         std::chrono::seconds(10))
                .status,
            2);
}

}  // namespace hold_tests
}  // namespace
}  // namespace hvx::emulator
