// The API client tool as a real process against a real socket server that
// answers like the agent's API server.
#include "tools/api_client/api_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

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
using hvx::testing::run_command;
using hvx::testing::write_file;

const std::string greeting = nlohmann::json({{"verb", "OPTIONS"}, {"path", "/"}, {"origin", "backend"}}).dump(2) + "\n\n";

// Greets every connection and answers each message with its path, the
// answer cut in two writes as a stream may deliver it.
class fake_api_server : public hvx::ipc::testing::recording_server_observer {
 public:
  // With a team identifier, it admits only the programs the program table names for the
  // identifiers, as the agent does while "frontend_validation_enabled" is on.
  explicit fake_api_server(const std::string& path, const std::vector<std::string>& identifiers = {},
                           const std::string& team = "")
      : server(hvx::ipc::unix_socket_server_mac::create(path, identifiers, team)) {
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
      std::string answer = answer_to(path).dump(2) + "\n\n";
      server->send(connection, answer.substr(0, answer.size() / 2));
      server->send(connection, answer.substr(answer.size() / 2));
    }
  }

  std::unique_ptr<hvx::ipc::unix_socket_server_mac> server;

 private:
  // A path under /fail/ is answered with the result it names ("/fail/NO_SUCH_PATH"); under
  // /broadcast/ with a broadcast of it; "/fail" alone with a result that has no code.
  static nlohmann::json answer_to(const std::string& path) {
    nlohmann::json answer{{"verb", "GET"}, {"path", path}, {"result", {{"code", "SUCCESS"}}}};
    if (path == "/fail") answer["result"] = nlohmann::json::object();
    if (path.rfind("/fail/", 0) == 0) answer["result"] = {{"code", path.substr(6)}, {"what", "No handler"}};
    if (path.rfind("/broadcast/", 0) == 0) answer = {{"verb", "BROADCAST"}, {"path", path}, {"result", {{"code", path.substr(11)}}}};
    return answer;
  }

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

// White space around and between the objects is dropped, as a payload parser drops it, and each
// object is sent as written, ended as the agent ends a message.
TEST_F(api_client_test, raw_messages_with_white_space_around_and_between_them) {
  const std::string a = R"({"verb": "GET", "path": "/a"})", b = R"({"verb": "GET", "path": "/b"})";
  struct json_case {
    const char* name;
    std::string text;
    std::string sent;
  };
  json_case const cases[] = {
      {"a leading blank", " " + a, a + "\n\n"},
      {"a trailing line feed", a + "\n", a + "\n\n"},
      {"line feeds, blanks and tabs around and between", "\n\t" + a + " \n " + b + "\n\n\n", a + "\n\n" + b + "\n\n"},
      {"none between", a + b, a + "\n\n" + b + "\n\n"},
  };
  for (const json_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_api_server api(socket_path());
    auto client = run({"--count", "1", "--json", c.text});
    EXPECT_EQ(client->wait(), exit_ok);
    EXPECT_TRUE(eventually([&] { return api.all_text() == c.sent; })) << api.all_text();
  }
}

TEST_F(api_client_test, a_reply_that_carries_a_failure_ends_with_a_status_of_its_own) {
  struct result_case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string said;  // on standard error; empty: nothing about a result
  };
  result_case const cases[] = {
      {"a failure", {"--count", "2", "GET", "/fail/NO_SUCH_PATH"}, exit_failed_result,
       "cadro-api-client: the agent answered with NO_SUCH_PATH\n"},
      {"a result without a code", {"--count", "2", "GET", "/fail"}, exit_failed_result,
       "cadro-api-client: the agent answered with INVALID\n"},
      {"a success", {"--count", "2", "GET", "/devices"}, exit_ok, ""},
      {"a broadcast that carries a failure", {"--count", "2", "GET", "/broadcast/FAULTED"}, exit_ok, ""},
      {"a failure among successes", {"--count", "4", "--json", R"({"verb": "GET", "path": "/a"}
{"verb": "GET", "path": "/fail/NOT_FOUND"} {"verb": "GET", "path": "/b"})"},
       exit_failed_result, "cadro-api-client: the agent answered with NOT_FOUND\n"},
      // The count not reached says more than the failure.
      {"a failure before a time-out", {"--count", "3", "--timeout", "0.5", "GET", "/fail/FAULTED"}, exit_timeout,
       "cadro-api-client: the agent answered with FAULTED\n"},
  };
  for (const result_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_api_server api(socket_path());
    auto client = run(c.arguments);
    EXPECT_EQ(client->wait(), c.status);
    const std::string output = client->output();
    if (c.said.empty()) {
      EXPECT_EQ(output.find("the agent answered with"), std::string::npos) << output;
    } else {
      EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
  }
}

TEST_F(api_client_test, a_missing_socket_is_told_with_the_root_it_was_looked_for_in) {
  const std::string root_text = std::getenv("CADRO_ROOT");
  auto by_root = run({"--timeout", "0.2", "GET", "/devices"}, "by_root.out");
  EXPECT_EQ(by_root->wait(), exit_no_connection);
  EXPECT_NE(by_root->output().find("cadro-api-client: cannot connect to " + socket_path() +
                                   ": no socket there; is an agent running under CADRO_ROOT=" + root_text + "?\n"),
            std::string::npos)
      << by_root->output();

  const std::string named = (root() / "elsewhere").string();
  auto by_option = run({"--timeout", "0.2", "--socket", named, "GET", "/devices"}, "by_option.out");
  EXPECT_EQ(by_option->wait(), exit_no_connection);
  EXPECT_EQ(by_option->output(), "cadro-api-client: cannot connect to " + named + ": no socket there\n");

  // Without a root the client looks where the agent of the user's session makes its socket: in
  // the user data folder, here one of the test's own, so that no agent of the user's is reached.
  const char* data_before = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> data_text = data_before ? std::optional<std::string>(data_before) : std::nullopt;
  ::unsetenv("CADRO_ROOT");
  ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
  const std::string users = default_socket_path();
  auto without = run({"--timeout", "0.2", "GET", "/devices"}, "without.out");
  ::setenv("CADRO_ROOT", root_text.c_str(), 1);
  if (data_text) {
    ::setenv("XDG_DATA_HOME", data_text->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(users, (root() / "data" / "cadro" / "tessle15").string());
  EXPECT_EQ(without->wait(), exit_no_connection);
  EXPECT_EQ(without->output(), "cadro-api-client: cannot connect to " + users +
                                   ": no socket there; CADRO_ROOT is not set: set it to the root of the agent to "
                                   "reach (the demo's is build/demo-root) or give --socket\n");
}

// A socket file nobody listens on (an agent that ended leaves its socket behind) and a file that is
// no socket are told at once, not at the end of the time-out, each with what the client found.
TEST_F(api_client_test, a_socket_no_agent_serves_is_told_at_once) {
  const std::string root_text = std::getenv("CADRO_ROOT");
  const std::string hint = "; is an agent running under CADRO_ROOT=" + root_text + "?";
  const std::string refusing = (root() / "refusing").string();
  const std::string plain = (root() / "plain").string();
  write_file(plain, "not a socket\n");
  // Bound and never listened on: every connection is refused.
  auto bound = [](const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
  };
  struct connect_case {
    const char* name;
    std::function<int()> make;  // the socket it leaves open, or -1
    std::vector<std::string> socket;
    std::string said;
  };
  const std::string nobody = ": nobody listens on it (an agent that ended leaves its socket)";
  connect_case const cases[] = {
      {"no socket file", [] { return -1; }, {}, ": no socket there" + hint},
      {"a socket that refuses", [&] { return bound(socket_path()); }, {}, nobody + hint},
      {"a named socket that refuses", [&] { return bound(refusing); }, {"--socket", refusing}, nobody},
      {"a named file that is no socket", [] { return -1; }, {"--socket", plain}, ": it is no socket"},
  };
  int n = 0;
  for (const connect_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(std::filesystem::path(socket_path()).parent_path());
    std::filesystem::remove(socket_path());
    const int fd = c.make();
    std::vector<std::string> arguments = c.socket;
    for (const char* a : {"--timeout", "60", "GET", "/devices"}) arguments.push_back(a);
    const auto started = std::chrono::steady_clock::now();
    auto client = run(arguments, "connect-" + std::to_string(n++) + ".out");
    EXPECT_EQ(client->wait(), exit_no_connection);
    // Far below the time-out, which the client used to wait out, and far above a loaded machine's delays.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    const std::string tried = c.socket.empty() ? socket_path() : c.socket[1];
    EXPECT_EQ(client->output(), "cadro-api-client: cannot connect to " + tried + c.said + "\n");
    if (fd >= 0) ::close(fd);
  }
}

// Asked for, the usage goes to standard output; after a wrong command line to standard error.
TEST_F(api_client_test, the_usage_asked_for_is_the_output) {
  const std::string client = CADRO_API_CLIENT;
  auto const asked = run_command(client + " --help 2>/dev/null");
  EXPECT_EQ(asked.status, exit_ok);
  EXPECT_EQ(asked.output, api_client_usage);
  EXPECT_EQ(run_command(client + " --help 2>&1 >/dev/null").output, "");
  auto const wrong = run_command(client + " FETCH /devices 2>/dev/null");
  EXPECT_EQ(wrong.status, exit_usage);
  EXPECT_EQ(wrong.output, "");
  EXPECT_EQ(run_command(client + " FETCH /devices 2>&1 >/dev/null").output,
            std::string("cadro-api-client: unknown verb FETCH\n") + api_client_usage);
}

// The numbers a script tests for, as the usage text and the README give them.
TEST(api_client_exit_status, numbers) {
  EXPECT_EQ(exit_ok, 0);
  EXPECT_EQ(exit_usage, 1);
  EXPECT_EQ(exit_no_connection, 2);
  EXPECT_EQ(exit_timeout, 3);
  EXPECT_EQ(exit_closed, 4);
  EXPECT_EQ(exit_output_closed, 5);
  EXPECT_EQ(exit_failed_result, 6);
  EXPECT_NE(std::string(api_client_usage).find("6 done, but a message of the agent other than a broadcast\n"
                                                "carried a result other than SUCCESS"),
            std::string::npos);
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
      {"a message the agent would cut inside", {"--json", "{\"verb\": \"GET\", \"payload\": {\"a\": 1}\n\n}"}, false, exit_usage},
      {"an object not closed", {"--json", " {\"verb\": \"GET\""}, false, exit_usage},
      {"white space alone", {"--json", " \n "}, false, exit_usage},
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
  EXPECT_NE(first->output().find("cadro-api-client: the agent closed the connection after 1 message (another client"),
            std::string::npos)
      << first->output();
}

// The agent closes a client that its program table does not name before its greeting: the client
// says that the agent refused it and why it may have; one the table names is served.
TEST_F(api_client_test, a_client_the_program_table_does_not_name_is_told_that_the_agent_refused_it) {
  auto const table = local() / "cadro" / "programs.json";
  struct table_case {
    const char* name;
    std::string program;  // the table's program for the user interface's identifier
    std::vector<std::string> arguments;
    int status;
  };
  for (auto const& c : {table_case{"another program, a message sent", "/usr/bin/true", {"GET", "/devices"}, exit_closed},
                        table_case{"another program, listening", "/usr/bin/true", {"--listen"}, exit_closed},
                        table_case{"the client", CADRO_API_CLIENT, {"--count", "2", "GET", "/devices"}, exit_ok}}) {
    SCOPED_TRACE(c.name);
    write_file(table, "{\"programs\": {\"com.harvenix.cadro.helper.Renderer\": {\"path\": \"" + c.program + "\"}}}");
    ::chmod(table.c_str(), 0644);
    fake_api_server api(socket_path(), {"com.harvenix.cadro.helper.Renderer"}, "K7M2RT9XNB");
    auto client = run(c.arguments);
    EXPECT_EQ(client->wait(), c.status) << client->output();
    if (c.status == exit_ok) {
      EXPECT_EQ(client->output().rfind(greeting, 0), 0u) << client->output();
      continue;
    }
    EXPECT_EQ(client->output(),
              "cadro-api-client: the agent closed the connection after 0 messages; it sent no greeting, so it refused "
              "this client: unless its feature flag \"frontend_validation_enabled\" is off, it admits only a program "
              "that the program table " +
                  table.string() +
                  " names as \"com.harvenix.cadro.helper.Renderer\", the table and the program being root's and "
                  "writable by no one else (its log then says \"[Socket security] client signature invalid\"; --help "
                  "tells how to let the client in)\n");
  }
}

}  // namespace
}  // namespace hvx::tools
