// The API client tool as a real process against a real socket server that
// answers like the agent's API server.
#include "tools/api_client/api_client.h"

#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/ipc/message_framer.h"
#include "common/ipc/transport/tests/transport_test_support.h"
#include "common/ipc/transport/unix_socket_server.h"
#include "common/testing/cadro_root_test.h"
#include "platform/peer_identity/tests/logged_root_test.h"
#include "common/testing/test_process.h"

namespace hvx::tools {
namespace {

using hvx::testing::test_process;
using hvx::testing::eventually;

const std::string greeting = nlohmann::json({{"verb", "OPTIONS"}, {"path", "/"}, {"origin", "backend"}}).dump(2) + "\n\n";

// Greets every connection and answers each message with its path, the
// answer cut in two writes as a stream may deliver it.
class fake_api_server : public hvx::ipc::testing::recording_server_observer {
 public:
  explicit fake_api_server(const std::string& path) : server(hvx::ipc::unix_socket_server_mac::create(path, {}, "")) {
    on_opened = [this](std::shared_ptr<hvx::ipc::generic_connection> connection) { server->send(connection, greeting); };
    server->start(*this);
  }
  ~fake_api_server() override { server->stop(); }

  void on_data(std::shared_ptr<hvx::ipc::generic_connection> connection, std::string const& text) override {
    recording_server_observer::on_data(connection, text);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& message : stream_.feed(text).messages) {
      nlohmann::json request = nlohmann::json::parse(message, nullptr, false);
      std::string path = request.is_object() ? request.value("path", "?") : "?";
      std::string answer =
          nlohmann::json({{"verb", "GET"}, {"path", path}, {"result", {{"code", "SUCCESS"}}}}).dump(2) + "\n\n";
      server->send(connection, answer.substr(0, answer.size() / 2));
      server->send(connection, answer.substr(answer.size() / 2));
    }
  }

  std::unique_ptr<hvx::ipc::unix_socket_server_mac> server;

 private:
  std::mutex mutex_;
  hvx::ipc::message_framer stream_;
};

class api_client_test : public hvx::testing::logged_root_test {
 protected:
  std::unique_ptr<test_process> run(std::vector<std::string> arguments, const std::string& output = "client.out") {
    arguments.insert(arguments.begin(), CADRO_API_CLIENT);
    return std::make_unique<test_process>(arguments, root() / output);
  }
  std::string socket_path() { return default_socket_path(); }

};

TEST_F(api_client_test, the_socket_is_tessle15_in_the_user_data_folder) {
  EXPECT_EQ(default_socket_path(), (user() / "cadro" / "tessle15").string());
}

TEST_F(api_client_test, sends_a_built_message_and_prints_the_greeting_and_the_reply) {
  fake_api_server api(socket_path());
  auto client = run({"--count", "2", "SET", "/devices/%s/name", R"({"@type": "type.googleapis.com/hvx.protocol.devices.Name", "name": "Desk"})"});
  EXPECT_EQ(client->wait(), exit_ok);
  std::string answer =
      nlohmann::json({{"verb", "GET"}, {"path", "/devices/%s/name"}, {"result", {{"code", "SUCCESS"}}}}).dump(2) + "\n\n";
  EXPECT_EQ(client->output(), greeting + answer);
  EXPECT_EQ(api.all_text(),
            R"({"path":"/devices/%s/name","payload":{"@type":"type.googleapis.com/hvx.protocol.devices.Name","name":"Desk"},"verb":"SET"})"
            "\n\n");
}

TEST_F(api_client_test, sends_a_raw_message_and_prints_compact_lines) {
  fake_api_server api(socket_path());
  auto client = run({"--socket", socket_path(), "--count", "2", "--compact", "--json", R"({"verb": "GET", "path": "/devices"})"});
  EXPECT_EQ(client->wait(), exit_ok);
  EXPECT_EQ(client->output(),
            "{\"origin\":\"backend\",\"path\":\"/\",\"verb\":\"OPTIONS\"}\n"
            "{\"path\":\"/devices\",\"result\":{\"code\":\"SUCCESS\"},\"verb\":\"GET\"}\n");
  EXPECT_EQ(api.all_text(), "{\"verb\": \"GET\", \"path\": \"/devices\"}\n\n");
}

TEST_F(api_client_test, sends_several_raw_messages_as_they_are) {
  fake_api_server api(socket_path());
  const std::string text = "{\"verb\": \"GET\", \"path\": \"/a\"}\n\n{\"verb\": \"GET\", \"path\": \"/b\"}";
  auto client = run({"--count", "3", "--compact", "--json", text});
  EXPECT_EQ(client->wait(), exit_ok);
  EXPECT_EQ(client->output(),
            "{\"origin\":\"backend\",\"path\":\"/\",\"verb\":\"OPTIONS\"}\n"
            "{\"path\":\"/a\",\"result\":{\"code\":\"SUCCESS\"},\"verb\":\"GET\"}\n"
            "{\"path\":\"/b\",\"result\":{\"code\":\"SUCCESS\"},\"verb\":\"GET\"}\n");
  EXPECT_EQ(api.all_text(), text + "\n\n");
}

TEST_F(api_client_test, exit_statuses) {
  struct status_case {
    const char* name;
    std::vector<std::string> arguments;
    bool with_server;
    int status;
  };
  status_case cases[] = {
      {"a time-out before the count", {"--count", "5", "--timeout", "0.3", "--listen"}, true, exit_timeout},
      {"a time-out without a count", {"--timeout", "0.3", "--listen"}, true, exit_ok},
      {"no agent", {"--timeout", "0.2", "GET", "/devices"}, false, exit_no_connection},
      {"an unknown verb", {"FETCH", "/devices"}, false, exit_usage},
      {"a payload that is no object", {"SET", "/x", "[1]"}, false, exit_usage},
      {"a message that is no object", {"--json", "[1]"}, false, exit_usage},
      {"a message that is no JSON", {"--json", "GET /devices"}, false, exit_usage},
      {"a message followed by text that is none", {"--json", "{\"verb\": \"GET\", \"path\": \"/a\"}\n\nGET /b"}, false, exit_usage},
      {"a path that is no UTF-8", {"GET", "/\xff"}, false, exit_usage},
      {"two forms at once", {"--listen", "GET", "/x"}, false, exit_usage},
      {"help", {"--help"}, false, exit_ok},
  };
  for (const status_case& c : cases) {
    std::unique_ptr<fake_api_server> api;
    if (c.with_server) api = std::make_unique<fake_api_server>(socket_path());
    EXPECT_EQ(run(c.arguments)->wait(), c.status) << c.name;
  }
}

TEST_F(api_client_test, a_connection_closed_before_the_count_is_reported) {
  auto api = std::make_unique<fake_api_server>(socket_path());
  auto client = run({"--count", "3", "--listen"});
  ASSERT_TRUE(api->wait_for_count("opened", 1));
  ASSERT_TRUE(client->wait_for_output("\"origin\""));
  api.reset();
  EXPECT_EQ(client->wait(), exit_closed);
}

// The agent serves one client at a time: a second one closes the first, which has to hear of it
// also when it was only listening.
TEST_F(api_client_test, a_client_replaced_by_another_says_that_the_agent_closed_it) {
  fake_api_server api(socket_path());
  auto first = run({"--listen", "--timeout", "60"}, "first.out");
  ASSERT_TRUE(first->wait_for_output("\"origin\""));
  auto second = run({"--count", "1", "--listen"}, "second.out");
  EXPECT_EQ(second->wait(), exit_ok);
  EXPECT_EQ(first->wait(), exit_closed);
  // It had printed the greeting.
  EXPECT_NE(first->output().find("cadro-api-client: the agent closed the connection after 1 messages (another client"),
            std::string::npos)
      << first->output();
}

}  // namespace
}  // namespace hvx::tools
