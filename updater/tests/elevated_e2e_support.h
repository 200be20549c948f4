// The real CadroUpdater run as root under the test's CADRO_ROOT, and the test
// agent (a second process that the program table names the agent) sending it
// requests, as root or as another user.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"

namespace hvx::updater_testing {

using nlohmann::json;

inline constexpr uid_t nobody = 65534;

class elevated_updater : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // Another user's agent checks the updater by its file as well.
    agent_ = runnable_by_any_user(CADRO_UPDATER_TEST_AGENT);
    if (agent_.empty()) GTEST_SKIP() << "another user cannot run the test agent: " << why_not_runnable_;
    updater_program_ = runnable_by_any_user(CADRO_UPDATER_PROGRAM);
    if (updater_program_.empty()) GTEST_SKIP() << "another user cannot see the updater: " << why_not_runnable_;
    write_programs({});
  }
  // A copy of a built program that the test's other users may run too (the build folder may be
  // closed to them), made once a test; an empty path when even that fails.
  std::filesystem::path runnable_by_any_user(const std::filesystem::path& program) {
    return hvx::testing::copy_for_any_user(program, root() / "any-user", why_not_runnable_);
  }
  void TearDown() override {
    updater_.reset();
    cadro_root_test::TearDown();
  }

  // The program table: the test agent as the agent, the updater, and more.
  void write_programs(const json& more) {
    auto table = local() / "cadro" / "programs.json";
    std::filesystem::remove(table);
    json programs = {{"com.harvenix.cadro.agent", {{"path", agent_.string()}}},
                     {"com.harvenix.cadro.updater", {{"path", updater_program_.string()}}}};
    for (auto const& [id, entry] : more.items()) programs[id] = entry;
    hvx::testing::write_file(table, json{{"programs", programs}}.dump());
    ::chmod(table.c_str(), 0644);
  }
  void set_features(const std::string& text) { hvx::testing::write_file(local() / "cadro-features.cfg", text); }
  // Lets processes of other users reach the service socket.
  void open_the_way() { ::chmod(root().c_str(), 0755); }

  std::filesystem::path service() const { return root() / "run" / "com.harvenix.cadro.updater"; }
  // Where installer images are attached, a folder for each run.
  std::filesystem::path volumes() const { return local() / "cadro" / "Volumes"; }
  bool volumes_empty() const {
    std::error_code ec;
    return !std::filesystem::exists(volumes()) || std::filesystem::is_empty(volumes(), ec);
  }
  std::filesystem::path log_file() const { return local() / "cadro" / "CadroUpdaterLogs" / "CadroUpdaterLogs.log"; }
  std::vector<std::string> log_lines() const { return hvx::testing::log_messages(log_file()); }
  bool logged(const std::string& text) const {
    for (auto const& line : log_lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  void start_updater() {
    updater_ = std::make_unique<hvx::testing::test_process>(std::vector<std::string>{updater_program_.string()},
                                                            root() / "updater.out");
    ASSERT_TRUE(hvx::testing::eventually([&] { return std::filesystem::exists(service()); }, std::chrono::seconds(30)))
        << updater_->output();
  }
#ifdef CADRO_THREAD_GATE_PROBE
  // The updater with the thread gate preloaded: while thread_gate() exists, it gets no new thread.
  // Only the updater's own test programs are given the gate's library.
  void start_gated_updater() {
    ::setenv("LD_PRELOAD", CADRO_THREAD_GATE_PROBE, 1);
    ::setenv("CADRO_THREAD_GATE", thread_gate().c_str(), 1);
    start_updater();
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("CADRO_THREAD_GATE");
  }
#endif
  std::filesystem::path thread_gate() const { return root() / "threads.closed"; }
  // The updater with the open probe preloaded: every open it makes is recorded.
  void start_probed_updater() {
    ::setenv("LD_PRELOAD", CADRO_OPEN_PROBE_LIBRARY, 1);
    ::setenv("CADRO_OPEN_PROBE", opens_file().c_str(), 1);
    start_updater();
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("CADRO_OPEN_PROBE");
  }
  std::filesystem::path opens_file() const { return root() / "opens.log"; }
  // The recorded opens that could read the file (no O_PATH), by its path or
  // through "/proc/self/fd"; the probe's lines.
  std::vector<std::string> read_opens_of(const std::filesystem::path& file) const {
    std::vector<std::string> found;
    std::istringstream lines(hvx::testing::read_file(opens_file()));
    for (std::string line; std::getline(lines, line);) {
      auto const space = line.find(' ');
      if (space == std::string::npos) continue;
      auto const flags = std::stoul(line.substr(0, space), nullptr, 16);
      auto const rest = line.substr(space + 1);
      auto const arrow = rest.find(" -> ");
      bool const names = rest == file.string() || (arrow != std::string::npos && rest.substr(arrow + 4) == file.string());
      if (names && (flags & O_PATH) == 0) found.push_back(line);
    }
    return found;
  }
  void stop_updater() {
    if (!updater_) return;
    updater_->kill(SIGTERM);
    updater_->wait();
    updater_.reset();
  }

  // Starts the test agent as that user, sending the messages in turn.
  std::unique_ptr<hvx::testing::test_process> start_client(const std::vector<json>& messages, uid_t as = 0) {
    std::vector<std::string> texts;
    for (auto const& m : messages) texts.push_back(m.dump());
    return start_client_with_texts(texts, as);
  }
  // The same with the texts as they are.
  std::unique_ptr<hvx::testing::test_process> start_client_with_texts(const std::vector<std::string>& texts,
                                                                      uid_t as = 0) {
    std::vector<std::string> argv{agent_.string(), "com.harvenix.cadro.updater"};
    argv.insert(argv.end(), texts.begin(), texts.end());
    auto const output = root() / ("agent-" + std::to_string(++agents_) + ".out");
    if (as == ::geteuid()) return std::make_unique<hvx::testing::test_process>(argv, output);
    return std::make_unique<hvx::testing::test_process>(argv, output, hvx::testing::test_process::start_as{as});
  }
  // The answers the ended client received, in order.
  static std::vector<json> answers_of(hvx::testing::test_process& client) {
    client.wait();
    // Each answer: "data: " and the message's JSON text, which may span lines.
    std::vector<json> answers;
    std::string const text = client.output();
    for (std::size_t at = text.find("data: "); at != std::string::npos; at = text.find("\ndata: ", at)) {
      at += text[at] == '\n' ? 7 : 6;
      std::istringstream rest(text.substr(at));
      json answer;
      try {
        rest >> answer;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not an answer: " << text.substr(at, 200);
        break;
      }
      answers.push_back(answer.is_object() ? answer : json::object());
    }
    return answers;
  }
  // Sends the messages in turn from the test agent running as that user; the
  // answers it received, in order.
  std::vector<json> send(const std::vector<json>& messages, uid_t as = 0) {
    auto client = start_client(messages, as);
    auto answers = answers_of(*client);
    EXPECT_EQ(answers.size(), messages.size()) << client->output();
    return answers;
  }
  static json message(const std::string& verb, const std::string& path, const json& payload = nullptr) {
    json m = {{"verb", verb}, {"path", path}, {"msgId", "m"}};
    if (!payload.is_null()) m["payload"] = payload;
    return m;
  }
  // The one answer to one request.
  json ask(const std::string& verb, const std::string& path, const json& payload = nullptr, uid_t as = 0) {
    auto answers = send({message(verb, path, payload)}, as);
    return answers.size() == 1 ? answers[0] : json();
  }
  static std::string code(const json& reply) { return reply["result"].value("code", std::string("SUCCESS")); }
  static std::string what(const json& reply) { return reply["result"].value("what", std::string()); }

  static mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // Another user's entries, as a user who could once write the folder above would have left them.
  static void plant_fifo(const std::filesystem::path& p, uid_t as = nobody) {
    std::filesystem::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0) << p;
    ASSERT_EQ(::lchown(p.c_str(), as, as), 0) << p;
  }
  static void plant_link(const std::filesystem::path& p, const std::filesystem::path& target, uid_t as = nobody) {
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    ASSERT_EQ(::lchown(p.c_str(), as, as), 0) << p;
  }
  static void plant_folder(const std::filesystem::path& p, uid_t as = nobody) {
    std::filesystem::create_directories(p);
    ASSERT_EQ(::chown(p.c_str(), as, as), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), 0777), 0) << p;
  }
  // Whose the entry is (not followed); -1 when none stands.
  static uid_t entry_owner(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }
  static bool is_folder(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  static bool is_regular(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  // What a folder holds, each entry's path below it, not followed: what a victim of a link keeps.
  static std::vector<std::string> tree_of(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      found.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::unique_ptr<hvx::testing::test_process> updater_;
  int agents_ = 0;
  // The test agent and the updater that the program table names, as every user may run and
  // see them: copies of the built ones.
  std::filesystem::path agent_;
  std::filesystem::path updater_program_;
  std::string why_not_runnable_;
};

}  // namespace hvx::updater_testing
