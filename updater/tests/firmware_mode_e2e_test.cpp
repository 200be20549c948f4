// The firmware-update mode of the running CadroUpdater: the scripted fake
// updater program run as root on images of the protected updates folder, its
// progress and end as broadcasts to a subscribed agent.
#include <signal.h>
#include <sys/stat.h>

#include <exception>
#include <sstream>

#include "agent/updates/firmware/testing/fake_updaters.h"
#include "updater/tests/elevated_e2e_support.h"

namespace {

using hvx::fw_testing::install_fake_updater;
using hvx::fw_testing::option_value;
using hvx::fw_testing::progress_line;
using hvx::fw_testing::result_line;
using hvx::fw_testing::run_of;
using hvx::testing::eventually;
using hvx::testing::test_process;
using hvx::testing::write_file;
using hvx::updater_testing::elevated_updater;
using hvx::updater_testing::json;

// Used both to subscribe and to filter what came back, so the two cannot name different paths.
constexpr char notification[] = "/internal/elevated/fwu_mode/exit/notification";
// The fake program stands in for one of the suite's firmware updaters.
constexpr char updater[] = "VortelUpdater";

// Fixture for the mode. The tests put the fake program in place, start the updater, write images
// and then enter the mode. Whatever the subscribed agent prints is the evidence: `printed` parses
// it, `on_path` picks the broadcasts of one path, and `received` and `release` build on both.
// These read `subscriber_`, which is null until a test has started that agent.
class firmware_mode : public elevated_updater {
 protected:
  std::filesystem::path updates() const { return local() / "cadro" / "Updates"; }
  std::string image(const std::string& name) {
    write_file(updates() / name, "image " + name);
    return (updates() / name).string();
  }
  // The components, each run by the program; one of the suite's firmware updaters by default.
  static json config(std::vector<std::string> files, const std::string& program = updater) {
    // An explicit empty array: a default json value is null, so a call with no files would
    // otherwise send null rather than [] as the list.
    json list = json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Addresses count from 1 in the order of the files: two files become T1 and T2, both run by
      // the same program.
      list.push_back({{"filePath", files[i]}, {"deviceAddress", "T" + std::to_string(i + 1)}, {"executable", program}});
    }
    return {{"@type", "type.googleapis.com/hvx.protocol.devices.FwUpdateConfig"}, {"deviceId", "DOCK1"}, {"configList", list}};
  }
  static json result(bool success) {
    return {{"@type", "type.googleapis.com/hvx.protocol.updates.FwUpdateResult"}, {"success", success}};
  }
  // An agent that subscribes to the mode's broadcasts, enters the mode with
  // the configuration and stays until `release`.
  void subscribe_and_enter(const json& payload) {
    std::vector<std::string> argv{agent_.string(), "com.harvenix.cadro.updater"};
    for (const char* path : {"/dfu_progress", notification, "/internal/elevated/sentry/manage_events"}) {
      argv.push_back(message("SUBSCRIBE", path).dump());
    }
    // Last in the list, after the three subscriptions, so that the agent is listening before the
    // update can send its first progress.
    argv.push_back(message("SET", "/internal/elevated/fwu_mode/enter", payload).dump());
    ::setenv("CADRO_TEST_LINGER", (root() / "linger").c_str(), 1);
    // The child takes its environment at the start, so the variable is set just around this line.
    // Left set, it would pass to processes the test starts later.
    subscriber_ = std::make_unique<test_process>(argv, root() / "subscriber.out");
    ::unsetenv("CADRO_TEST_LINGER");
  }
  // Every whole message the subscriber printed so far.
  std::vector<json> printed() const {
    std::vector<json> out;
    std::string const text = subscriber_->output();
    // The first match is the marker itself; later ones must follow a line feed, so the text "data:
    // " inside a message does not count as a new one. With `data: {"a":1}` and a second message
    // below it, the first match is at 0 and its JSON at 6; the next is the line feed at 13, and
    // its JSON starts at 20.
    for (std::size_t at = text.find("data: "); at != std::string::npos; at = text.find("\ndata: ", at)) {
      at += text[at] == '\n' ? 7 : 6;
      std::istringstream rest(text.substr(at));
      json m;
      try {
        // Extraction stops at the end of one JSON value, so the messages that follow in the text
        // do no harm. A half-printed last message throws and is left out; the next call parses the
        // whole output again and picks it up.
        rest >> m;
      } catch (const std::exception&) {
        break;  // still being written
      }
      out.push_back(m);
    }
    return out;
  }
  // What the subscriber received, once it has gone.
  std::vector<json> release() {
    // The file the agent was given in CADRO_TEST_LINGER; once it exists the agent may leave.
    // Waiting before parsing makes the output complete, so counts taken from it are final.
    write_file(root() / "linger", "");
    subscriber_->wait();
    return printed();
  }
  // Made for polling: it parses all output so far on each call and is content with one broadcast,
  // whatever its payload says.
  bool received(const std::string& path) const { return !on_path(printed(), path).empty(); }
  static std::vector<json> on_path(const std::vector<json>& messages, const std::string& path) {
    std::vector<json> out;
    for (auto const& m : messages) {
      // The verb is compared too, because an answer to a request can carry the same path as a
      // broadcast. The defaults let messages without these keys pass by instead of throwing.
      if (m.value("verb", "") == "BROADCAST" && m.value("path", "") == path) out.push_back(m["payload"]);
    }
    return out;
  }

  // Owned here and not in the base class, so it is destroyed before the base's members are.
  std::unique_ptr<test_process> subscriber_;
};

TEST_F(firmware_mode, an_update_runs_its_program_as_root_and_its_end_is_told_once) {
  install_fake_updater(updater, {{"*", run_of({progress_line(50), result_line(0)})}});
  start_updater();
  auto const file = image("fw.bin");
  subscribe_and_enter(config({file}));
  ASSERT_TRUE(eventually([&] { return received(notification); }, std::chrono::seconds(30))) << subscriber_->output();
  // A request after the end: a late exit of the same update would be handled before it.
  ask("GET", "/internal/elevated/autolaunch");
  auto const messages = release();

  bool entered = false;
  for (auto const& m : messages) {
    if (m.value("path", "") == "/internal/elevated/fwu_mode/enter") entered = m["result"].value("code", "") == "SUCCESS";
  }
  EXPECT_TRUE(entered) << subscriber_->output();
  auto const progress = on_path(messages, "/dfu_progress");
  // The script prints one progress line, 50, and then its result. The second broadcast is the
  // mode's own closing step, DFU_ENDED at 100.
  ASSERT_EQ(progress.size(), 2u) << subscriber_->output();
  EXPECT_EQ(progress[0].value("percent", 0.0), 50.0);
  EXPECT_EQ(progress[1].value("step", ""), "DFU_ENDED");
  EXPECT_EQ(progress[1].value("percent", 0.0), 100.0);
  auto const names = on_path(messages, "/internal/elevated/sentry/manage_events");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].value("value", ""), updater);
  auto const ends = on_path(messages, notification);
  ASSERT_EQ(ends.size(), 1u) << subscriber_->output();
  EXPECT_TRUE(ends[0].value("success", false));

  auto const calls = hvx::fw_testing::fake_updater_calls(updater);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "-o");
  EXPECT_EQ(calls[0][2], "-i");
  // Entries 0 to 3 are -o and -i, each with a value; the five from 4 to 8 name the device and
  // image, T1 being the first address `config` gives out.
  EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 4, calls[0].begin() + 9),
            (std::vector<std::string>{"-u", "-t", "T1", "-f", file}));
  // Searching backwards from position 0 can match only at the very start, so 0 means the log path
  // begins with the updater's log folder.
  EXPECT_EQ(option_value(calls[0], "-l").rfind((local() / "cadro" / "CadroUpdaterLogs").string(), 0), 0u);
}

TEST_F(firmware_mode, an_exit_while_the_program_runs_kills_it_and_is_told_once) {
  // No one writes this flag, so the program hangs after reporting 10 percent and the update can
  // end only through the exit request.
  auto const never = root() / "never.flag";
  install_fake_updater(updater, {{"*", run_of({progress_line(10), {{"wait_for", never.string()}}})}});
  start_updater();
  subscribe_and_enter(config({image("fw.bin")}));
  // Progress proves that the program is running, so the exit below meets a live process and not
  // one still to be started.
  ASSERT_TRUE(eventually([&] { return received("/dfu_progress"); }, std::chrono::seconds(30))) << subscriber_->output();
  auto const exit = ask("SET", "/internal/elevated/fwu_mode/exit", result(false));
  EXPECT_EQ(code(exit), "SUCCESS") << exit.dump();
  ASSERT_TRUE(eventually([&] { return received(notification); })) << subscriber_->output();
  ask("GET", "/internal/elevated/autolaunch");
  auto const messages = release();
  auto const ends = on_path(messages, notification);
  ASSERT_EQ(ends.size(), 1u) << subscriber_->output();
  EXPECT_EQ(ends[0].value("@type", ""), "type.googleapis.com/hvx.protocol.updates.FwUpdateResult");
  EXPECT_FALSE(ends[0].value("success", false)) << "the agent's result";
  EXPECT_TRUE(eventually([&] { return logged("terminating subprocess"); }));
  // Idle: another exit changes nothing.
  EXPECT_EQ(code(ask("SET", "/internal/elevated/fwu_mode/exit", result(true))), "SUCCESS");
}

// Root runs only images that root placed in the protected folder.
TEST_F(firmware_mode, files_outside_the_updates_folder_links_or_no_files_run_nothing) {
  // A program that would succeed if started, so an empty call record at the end means the refusals
  // held.
  install_fake_updater(updater, {{"*", run_of({result_line(0)})}});
  start_updater();
  auto const good = image("fw.bin");
  write_file(root() / "outside.bin", "x");
  std::filesystem::create_symlink(good, updates() / "link.bin");
  std::filesystem::create_directories(updates() / "sub");
  write_file(updates() / "sub" / "deep.bin", "x");
  write_file(updates() / "theirs.bin", "x");
  ::chown((updates() / "theirs.bin").c_str(), 65534, 65534);
  // Several rows lead to a good image and are still refused: the link points to fw.bin, and the
  // path with ".." resolves to it. In the sixth row one bad file refuses the whole configuration,
  // its good file included. The last row has no files at all.
  const std::vector<std::vector<std::string>> refused{{(root() / "outside.bin").string()},
                                                      {(updates() / "link.bin").string()},
                                                      {(updates() / "sub" / "deep.bin").string()},
                                                      {(updates() / ".." / "Updates" / "fw.bin").string()},
                                                      {(updates() / "theirs.bin").string()},
                                                      {good, (root() / "outside.bin").string()},
                                                      {}};
  for (auto const& files : refused) {
    auto const reply = ask("SET", "/internal/elevated/fwu_mode/enter", config(files));
    EXPECT_EQ(code(reply), "INVALID_ARG") << ::testing::PrintToString(files);
    EXPECT_EQ(what(reply), "FwUpdateConfig needed");
  }
  EXPECT_TRUE(hvx::fw_testing::fake_updater_calls(updater).empty()) << "nothing ran";
  EXPECT_EQ(what(ask("SET", "/internal/elevated/fwu_mode/exit")), "FwUpdateResult needed");
}

// Root runs only the suite's firmware updaters, as root placed them: another
// program of the executables folder, a user's copy or one that others may
// change runs nothing.
TEST_F(firmware_mode, only_the_suites_firmware_updaters_placed_by_root_run_as_root) {
  auto const agent = install_fake_updater("CadroAgent", {{"*", run_of({result_line(0)})}});
  auto const users = install_fake_updater("VexoUpdater", {{"*", run_of({result_line(0)})}});
  // Asserted, since a copy still owned by root would no longer test what the loop expects.
  ASSERT_EQ(::chown(users.c_str(), hvx::updater_testing::nobody, hvx::updater_testing::nobody), 0);
  auto const writable = install_fake_updater("TarskUpdater", {{"*", run_of({result_line(0)})}});
  ASSERT_EQ(::chmod(writable.c_str(), 0775), 0);
  install_fake_updater(updater, {{"*", run_of({result_line(0)})}});
  start_updater();
  auto const file = image("fw.bin");
  // In turn: a program that is no firmware updater, one owned by another user, one its group may
  // write to, and one that was not installed.
  for (auto const* program : {"CadroAgent", "VexoUpdater", "TarskUpdater", "NoSuchUpdater"}) {
    SCOPED_TRACE(program);
    auto const reply = ask("SET", "/internal/elevated/fwu_mode/enter", config({file}, program));
    EXPECT_EQ(code(reply), "INVALID_ARG") << reply.dump();
    EXPECT_EQ(what(reply), "FwUpdateConfig needed");
    EXPECT_TRUE(hvx::fw_testing::fake_updater_calls(program).empty()) << "nothing ran";
  }
  // The counter-check: the same image with the default program is accepted, so the refusals above
  // were due to the program.
  EXPECT_EQ(code(ask("SET", "/internal/elevated/fwu_mode/enter", config({file}))), "SUCCESS");
  EXPECT_TRUE(eventually([&] { return hvx::fw_testing::fake_updater_calls(updater).size() == 1; }));
}

// Another user's agent cannot end root's update: its exit is answered as if
// none ran, and root's own exit still finds the update running.
TEST_F(firmware_mode, another_users_exit_leaves_roots_update_running) {
  auto const never = root() / "never.flag";
  install_fake_updater(updater, {{"*", run_of({progress_line(10), {{"wait_for", never.string()}}})}});
  open_the_way();
  start_updater();
  EXPECT_EQ(code(ask("SET", "/internal/elevated/fwu_mode/enter", config({image("fw.bin")}))), "SUCCESS");
  // No agent is subscribed yet, so the recorded call is what shows that the program has started.
  ASSERT_TRUE(eventually([&] { return hvx::fw_testing::fake_updater_calls(updater).size() == 1; }));

  auto const theirs = ask("SET", "/internal/elevated/fwu_mode/exit", result(false), hvx::updater_testing::nobody);
  EXPECT_EQ(code(theirs), "SUCCESS") << theirs.dump();
  EXPECT_TRUE(eventually([&] { return logged("FWU: the update of user [0] is not ended for user [65534]"); }));

  ::setenv("CADRO_TEST_LINGER", (root() / "linger").c_str(), 1);
  // Root's exit carries true where the other user's carried false, so the broadcast tells whose
  // exit ended the update. Had the first one ended it, this exit would find nothing running.
  subscriber_ = start_client({message("SUBSCRIBE", notification),
                              message("SET", "/internal/elevated/fwu_mode/exit", result(true))});
  ::unsetenv("CADRO_TEST_LINGER");
  ASSERT_TRUE(eventually([&] { return received(notification); })) << subscriber_->output();
  auto const ends = on_path(release(), notification);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].value("success", false)) << "ended by root's exit, not by the other user's";
}

}  // namespace

namespace {

// An update that gets no thread (a task limit reached) is refused with an error; the update that
// runs is not ended for it and reports its own end.
TEST_F(firmware_mode, an_update_that_gets_no_thread_is_refused_and_the_running_one_goes_on) {
  // Unlike the flags above, this one is written later, and the program then goes on to its
  // successful result.
  auto const go_on = root() / "go_on.flag";
  install_fake_updater(updater, {{"*", run_of({progress_line(10), {{"wait_for", go_on.string()}}, result_line(0)})}});
  start_gated_updater();
  subscribe_and_enter(config({image("fw.bin")}));
  ASSERT_TRUE(eventually([&] { return received("/dfu_progress"); }, std::chrono::seconds(30))) << subscriber_->output();

  // The gate closes only now because the first update needed its thread. The second image is a
  // valid one, which leaves the missing thread as the reason for the refusal: FAULTED, not the
  // INVALID_ARG of a bad configuration.
  write_file(thread_gate(), "");
  auto const refused = ask("SET", "/internal/elevated/fwu_mode/enter", config({image("fw2.bin")}));
  EXPECT_EQ(code(refused), "FAULTED") << refused.dump();
  EXPECT_EQ(what(refused), "firmware update couldn't start") << refused.dump();
  // Opened again before the first update is let go, so that its ending does not meet the limit as
  // well.
  std::filesystem::remove(thread_gate());

  write_file(go_on, "");
  ASSERT_TRUE(eventually([&] { return received(notification); }, std::chrono::seconds(30))) << subscriber_->output();
  ask("GET", "/internal/elevated/autolaunch");
  auto const messages = release();
  auto const ends = on_path(messages, notification);
  ASSERT_EQ(ends.size(), 1u) << subscriber_->output();
  EXPECT_TRUE(ends[0].value("success", false)) << "the first update ran to its end";
  // One call in all: the refused update did not get as far as its program.
  EXPECT_EQ(hvx::fw_testing::fake_updater_calls(updater).size(), 1u);
}

}  // namespace
