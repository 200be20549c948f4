// A peer on the bus socket that sends nonsense: the client logs and goes on, and a line past
// the limit drops the connection with every device removed. The peer is a bare socket here,
// since the emulator itself never sends such lines.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"

namespace hvx::platform::bus {
namespace {

// Listens on a fresh socket and, for the one client that connects, writes the given lines
// and then gives every request it reads an ok answer with the given data; the first request
// gets `first_reply` instead when one is given.
class raw_peer {
 public:
  explicit raw_peer(std::vector<std::string> lines, nlohmann::json data = {{"handle", 1}}, std::string first_reply = {})
      : m_lines(std::move(lines)), m_data(std::move(data)), m_first_reply(std::move(first_reply)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cadro-peer-XXXXXX").string();
    m_folder = ::mkdtemp(pattern.data());
    m_path = m_folder + "/bus.sock";
    m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 1);
    m_thread = std::thread([this] { serve(); });
  }
  ~raw_peer() {
    ::shutdown(m_listener, SHUT_RDWR);
    {
      // The serve thread takes its client under the lock: either it is here to be woken, or the
      // thread sees the end and keeps none.
      std::lock_guard lock(m_mutex);
      m_ending = true;
      if (m_client >= 0) ::shutdown(m_client, SHUT_RDWR);
    }
    m_thread.join();
    ::close(m_listener);
    if (m_client >= 0) ::close(m_client);
    std::filesystem::remove_all(m_folder);
  }
  const std::string& path() const { return m_path; }

 private:
  void serve() {
    const int accepted = ::accept(m_listener, nullptr, nullptr);
    if (accepted < 0) return;
    {
      std::lock_guard lock(m_mutex);
      if (m_ending) {
        ::close(accepted);
        return;
      }
      m_client = accepted;
    }
    for (const auto& line : m_lines) ::send(m_client, line.data(), line.size(), MSG_NOSIGNAL);
    std::string buffer;
    char chunk[4096];
    while (true) {
      ssize_t n = ::recv(m_client, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (auto at = buffer.find('\n'); at != std::string::npos; at = buffer.find('\n')) {
        auto request = nlohmann::json::parse(buffer.substr(0, at), nullptr, false);
        buffer.erase(0, at + 1);
        if (!m_first_reply.empty()) {
          ::send(m_client, m_first_reply.data(), m_first_reply.size(), MSG_NOSIGNAL);
          m_first_reply.clear();
          continue;
        }
        std::string answer = nlohmann::json{{"re", request["req"]}, {"status", "ok"}, {"data", m_data}}.dump() + "\n";
        ::send(m_client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
  }

  std::vector<std::string> m_lines;
  nlohmann::json m_data;
  std::string m_first_reply;
  std::string m_folder;
  std::string m_path;
  int m_listener = -1;
  std::mutex m_mutex;
  bool m_ending = false;
  int m_client = -1;  // written by the serve thread under the lock, read by the destructor
  std::thread m_thread;
};

TEST(BusClientPeer, NonsenseFromThePeerIsLoggedAndIgnored) {
  hvx::testing::log_watch log;
  raw_peer peer({
      "not json at all\n",
      R"({"event":"hello","protocol":1,"devices":[{"kind":"hid"},{"id":"ok","kind":"hid","properties":{"VendorID":1}},{"id":"bad","kind":"usb","properties":[]}]})" "\n",
      "[1,2,3]\n",
      R"({"event":42})" "\n",
      R"({"event":"arrival"})" "\n",
      R"({"event":"removal","id":7})" "\n",
      R"({"event":"input_report","handle":"x","data":"00"})" "\n",
      R"({"re":99,"status":"maybe"})" "\n",
      R"({"neither":true})" "\n",
  });
  auto c = client::connect(peer.path());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->devices("").size(), 1u);  // only the well-formed announcement
  auto a = c->request({{"op", "hid_open"}, {"device", "ok"}});
  EXPECT_TRUE(a.ok());  // the connection is still good
  EXPECT_TRUE(c->connected());
  EXPECT_EQ(log.count("[Device bus] malformed message ignored"), 2u);
  EXPECT_EQ(log.count("[Device bus] malformed device announcement ignored"), 2u);
  EXPECT_EQ(log.count("[Device bus] malformed event ignored"), 1u);
  EXPECT_EQ(log.count("[Device bus] arrival without device ignored"), 1u);
  EXPECT_EQ(log.count("[Device bus] removal without id ignored"), 1u);
  EXPECT_EQ(log.count("[Device bus] event with a bad handle ignored"), 1u);
  EXPECT_EQ(log.count("[Device bus] malformed answer ignored"), 1u);
  EXPECT_EQ(log.count("without \"re\" or \"event\" ignored"), 1u);
}

// The announcement's nesting, `levels` deep in all: the hello, its device list, the device
// and its properties take four levels, arrays inside the properties the rest.
std::string hello_nested(const std::string& id, int levels) {
  const int arrays = levels - 4;
  return R"({"event":"hello","protocol":1,"devices":[{"id":")" + id + R"(","kind":"hid","properties":{"deep":)" +
         std::string(arrays, '[') + std::string(arrays, ']') + "}}]}\n";
}

TEST(BusClientPeer, LinesNestedTooDeepAreRefusedBeforeTheyAreParsed) {
  hvx::testing::log_watch log;
  const int deep = 60000;
  raw_peer peer({hello_nested("refused", deep), hello_nested("too deep", max_nesting + 1), hello_nested("at the bound", max_nesting)},
                {{"handle", 1}},
                R"({"re":1,"status":"ok","data":{"x":)" + std::string(deep, '[') + std::string(deep, ']') + "}}\n");
  auto c = client::connect(peer.path());
  ASSERT_TRUE(c);
  auto devices = c->devices("");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, "at the bound");
  // The deep answer never counts as one: the request runs out of time, the next is answered.
  auto first = c->request({{"op", "hid_open"}, {"device", "at the bound"}}, std::chrono::milliseconds(300));
  EXPECT_EQ(first.error, "device bus request timed out");
  EXPECT_TRUE(c->request({{"op", "hid_open"}, {"device", "at the bound"}}).ok());
  EXPECT_TRUE(c->connected());
  EXPECT_EQ(log.count("[Device bus] malformed message ignored (nested deeper than 32 levels)"), 3u);
}

TEST(BusClientPeer, AnswerMembersOfTheWrongTypeAreRefusedByTheLayers) {
  const std::string hello = R"({"event":"hello","protocol":1,"devices":[{"id":"m","kind":"hid"}]})" "\n";
  {
    raw_peer peer({hello}, {{"handle", "one"}});
    auto c = client::connect(peer.path());
    ASSERT_TRUE(c);
    open_handle handle;
    auto a = c->open({{"op", "hid_open"}, {"device", "m"}}, "hid_close", [](const nlohmann::json&) {}, handle);
    EXPECT_EQ(a.status, answer::kind::error);
    EXPECT_EQ(a.error, "no handle in the answer");
    EXPECT_FALSE(handle);
    std::string error;
    EXPECT_EQ(hid::make_bus_hid_service(c)->open(c->devices("hid").at(0).node, error), nullptr);
    EXPECT_EQ(error, "no handle in the answer");
  }
  {
    raw_peer peer({hello}, {{"handle", 1}, {"data", 5}});
    auto c = client::connect(peer.path());
    ASSERT_TRUE(c);
    std::string error;
    auto connection = hid::make_bus_hid_service(c)->open(c->devices("hid").at(0).node, error);
    ASSERT_TRUE(connection) << error;
    std::vector<std::uint8_t> data;
    EXPECT_FALSE(connection->get_feature_report(7, 8, data, error));
    EXPECT_EQ(error, "bad feature report from the bus");
  }
}

TEST(BusClientPeer, OverlongLineDropsTheConnectionAndItsDevices) {
  std::string hello = R"({"event":"hello","protocol":1,"devices":[{"id":"m","kind":"hid"}]})" "\n";
  // Sent only once the client is connected, so the hello is taken first however slow the machine.
  raw_peer peer({hello}, {{"handle", 1}}, std::string(max_line_length + 10, 'x'));
  auto c = client::connect(peer.path());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->devices("").size(), 1u);
  auto a = c->request({{"op", "hid_open"}, {"device", "m"}});
  EXPECT_EQ(a.error, "device bus connection lost");
  EXPECT_FALSE(c->connected());
  EXPECT_TRUE(c->devices("").empty());
}

TEST(BusClientPeer, PeerThatNeverSaysHelloGivesNoClient) {
  raw_peer peer({});
  EXPECT_EQ(client::connect(peer.path(), std::chrono::milliseconds(100)), nullptr);
}

}  // namespace
}  // namespace hvx::platform::bus
