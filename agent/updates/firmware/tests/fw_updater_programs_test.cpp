// The agent's side of the firmware updater programs, run for real: the scripted fake
// updater in the executables folder, its output read from its pipe and turned into
// "/dfu_progress" broadcasts, and the outcome handed to the device family.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "agent/updates/firmware/fw_updater_programs.h"
#include "agent/updates/firmware/testing/fake_updaters.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/testing/cadro_root_test.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"
#include "common/util/paths.h"
#include "common/util/thread_start.h"
#include "proto/hvx/protocol/dfu.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::updates {
namespace {

using hvx::devices::enter_fwu_message;
using hvx::devices::fwu_file;
using hvx::fw_testing::fake_updater_calls;
using hvx::fw_testing::install_fake_updater;
using hvx::fw_testing::option_value;
using hvx::fw_testing::progress_line;
using hvx::fw_testing::result_line;
using hvx::fw_testing::run_of;
using hvx::ipc_testing::broadcast_log;
using hvx::testing::eventually;
using hvx::protocol::dfu::DfuStatus;
using nlohmann::json;

// One broadcast status as (step, percent, message).
struct reported {
  int step;
  float percent;
  std::string message;
  bool operator==(const reported& o) const { return step == o.step && percent == o.percent && message == o.message; }
};
std::ostream& operator<<(std::ostream& out, const reported& r) {
  return out << "{" << DfuStatus::Step_Name(static_cast<DfuStatus::Step>(r.step)) << ", " << r.percent << ", \""
             << r.message << "\"}";
}

constexpr int uploading = DfuStatus::OTA_UPLOADING;
constexpr int ended = DfuStatus::DFU_ENDED;
constexpr int failed = DfuStatus::DFU_FAILED;

class fw_updater_programs_test : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    log = std::make_unique<broadcast_log>(std::vector<std::string>{
        fw_paths::dfu_progress, fw_paths::manage_crash_events, "/updates/LP1/language_pack/set/status"});
  }
  void TearDown() override {
    log.reset();
    router_test::TearDown();
  }

  // Runs the message to its end and gives the outcome on_done got.
  bool run(enter_fwu_message message) {
    auto result = std::make_shared<std::promise<bool>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    message.on_done = [calls, result](bool success) {
      if (calls->fetch_add(1) == 0) result->set_value(success);
    };
    auto future = result->get_future();
    {
      fw_updater_external updater(message);
      if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not end";
        return false;
      }
    }
    EXPECT_EQ(calls->load(), 1) << "on_done is called once";
    return future.get();
  }
  static enter_fwu_message update_of(std::vector<fwu_file> files, int mode = enter_fwu_message::agent_update,
                                     std::string id = "DEV1") {
    enter_fwu_message m;
    m.device_id = std::move(id);
    m.mode = mode;
    m.files = std::move(files);
    return m;
  }
  std::vector<reported> statuses(const std::string& path = fw_paths::dfu_progress) {
    std::vector<reported> out;
    for (const auto& s : log->payloads<DfuStatus>(path)) {
      out.push_back({s.step(), s.percent(), s.error_message()});
      EXPECT_EQ(s.device_name(), "");
      EXPECT_EQ(s.error_code(), 0);
    }
    return out;
  }
  std::vector<std::string> crash_event_programs() {
    std::vector<std::string> out;
    for (const auto& v : log->payloads<hvx::protocol::util::StringValue>(fw_paths::manage_crash_events)) {
      out.push_back(v.value());
    }
    return out;
  }
  std::filesystem::path flag(const std::string& name) { return root() / (name + ".flag"); }

  std::unique_ptr<broadcast_log> log;
};

json steps_of(std::vector<int> progress, int result) {
  std::vector<json> steps;
  for (int p : progress) steps.push_back(progress_line(p));
  steps.push_back(result_line(result));
  return run_of(steps);
}

TEST_F(fw_updater_programs_test, weights_three_and_one_split_the_bar_at_75_and_the_run_ends_at_100) {
  install_fake_updater("MainUpdater", {{"*", steps_of({0, 50, 100}, 0)}});
  install_fake_updater("EepromUpdater", {{"*", steps_of({0, 50, 100}, 0)}});
  const bool out = run(update_of({{"/u/main.bin", "DEV1_main", "MainUpdater", 3},
                                  {"/u/eeprom.bin", "DEV1_eeprom", "EepromUpdater", 1}}));
  EXPECT_TRUE(out);
  ASSERT_TRUE(log->wait_for(fw_paths::dfu_progress, 6));
  EXPECT_EQ(statuses(), (std::vector<reported>{{uploading, 0, ""},
                                               {uploading, 38, ""},
                                               {uploading, 75, ""},
                                               {uploading, 88, ""},
                                               {uploading, 100, ""},
                                               {ended, 100, ""}}))
      << "75 comes once: the second program's 0 maps onto the first one's 100";
  EXPECT_EQ(crash_event_programs(), (std::vector<std::string>{"MainUpdater", "EepromUpdater"}));
  EXPECT_EQ(count_log("FWU: Component [DEV1_main] is assigned progress from [0%] to [75%]"), 1);
  EXPECT_EQ(count_log("FWU: Component [DEV1_eeprom] is assigned progress from [75%] to [100%]"), 1);
  EXPECT_EQ(count_log("FWU: Updated successfully."), 1);
}

TEST_F(fw_updater_programs_test, the_program_gets_the_update_command_line_and_a_log_in_the_agents_log_folder) {
  install_fake_updater("CameraFwUpdater", {{"*", steps_of({}, 0)}});
  EXPECT_TRUE(run(update_of({{"/var/lib/cadro/Updates/fw.bin", "2B9A_0120_S1_rerazu", "CameraFwUpdater", 1}})));
  const auto calls = fake_updater_calls("CameraFwUpdater");
  ASSERT_EQ(calls.size(), 1u);
  const auto& line = calls[0];
  ASSERT_EQ(line.size(), 11u);
  // The descriptors come first, as the subprocess link puts them; then the update's own options.
  EXPECT_EQ(line[0], "-o");
  EXPECT_EQ(line[2], "-i");
  EXPECT_EQ(std::vector<std::string>(line.begin() + 4, line.end() - 1),
            (std::vector<std::string>{"-u", "-t", "2B9A_0120_S1_rerazu", "-f", "/var/lib/cadro/Updates/fw.bin", "-l"}));
  const std::filesystem::path log_file = line.back();
  EXPECT_EQ(log_file.parent_path(), hvx::util::paths::agent_log_folder());
  EXPECT_TRUE(std::regex_match(log_file.filename().string(),
                               std::regex(R"(\d\d-\d\d-\d\d_\d\d-\d\d-\d\d_CameraFwUpdater\.log)")))
      << log_file;
}

TEST_F(fw_updater_programs_test, progress_codes_and_repeats_as_the_user_interface_sees_them) {
  // Two equal files of weight 0: 50 % each; the second's 40 is 70 overall.
  install_fake_updater("First", {{"*", steps_of({-1, -2, -3, -5, 0}, 0)}});
  install_fake_updater("Second", {{"*", steps_of({40, 40, 100}, 0)}});
  EXPECT_TRUE(run(update_of({{"a", "A", "First", 0}, {"b", "B", "Second", 0}})));
  ASSERT_TRUE(log->wait_for(fw_paths::dfu_progress, 8));
  EXPECT_EQ(statuses(), (std::vector<reported>{{DfuStatus::WAITING_DEVICE_REBOOT, 100, ""},
                                               {DfuStatus::DEVICE_REBOOT_REQUIRED, 0, ""},
                                               {DfuStatus::DEVICE_REBOOT_WITH_BUTTON_PRESS_REQUIRED, 0, ""},
                                               {uploading, -5, ""},
                                               {uploading, 0, ""},
                                               {uploading, 70, ""},
                                               {uploading, 100, ""},
                                               {ended, 100, ""}}))
      << "the repeated 40 is reported once";
}

TEST_F(fw_updater_programs_test, a_language_pack_upload_fills_the_bar_above_its_base) {
  install_fake_updater("VortelUpdater", {{"*", steps_of({50}, 0)}});
  EXPECT_TRUE(run(update_of({{"lp.bin", "T", "VortelUpdater", 1}}, enter_fwu_message::language_pack, "LP1")));
  const std::string path = "/updates/LP1/language_pack/set/status";
  ASSERT_TRUE(log->wait_for(path, 2));
  EXPECT_EQ(statuses(path), (std::vector<reported>{{uploading, 53, ""}, {ended, 100, ""}}));
  EXPECT_EQ(log->count(fw_paths::dfu_progress), 0u);
}

TEST_F(fw_updater_programs_test, lines_cut_across_chunks_are_joined_and_bad_lines_do_not_stop_the_run) {
  install_fake_updater("Chunky", {{"*", run_of({{{"raw", "{\"progr"}},
                                                {{"wait_for", flag("half").string()}},
                                                {{"raw", "ess\": 30}\nnot json\n[1, 2]\n{\"progress\": \"x\"}\n"}},
                                                {{"line", {{"stdout", "flashing"}}}},
                                                {{"line", {{"stderr", "slow flash"}}}},
                                                result_line(0)})}});
  // The second half is written once the program runs, most likely as a read of its own.
  std::thread release([&] {
    eventually([] { return !fake_updater_calls("Chunky").empty(); });
    hvx::testing::write_file(flag("half"), "");
  });
  EXPECT_TRUE(run(update_of({{"f", "T", "Chunky", 1}})));
  release.join();
  EXPECT_EQ(statuses(), (std::vector<reported>{{uploading, 30, ""}, {ended, 100, ""}}));
  EXPECT_EQ(count_log("EXT: flashing"), 1);
  EXPECT_EQ(count_log("EXT: slow flash"), 1);
  EXPECT_EQ(count_log("FWU: Unknown JSON. [[1, 2]]"), 1);
  int invalid = 0;
  for (const auto& m : log_messages()) invalid += m.rfind("FWU: Invalid JSON. [", 0) == 0 ? 1 : 0;
  EXPECT_EQ(invalid, 2) << "the text line and the progress of the wrong type";
}

struct failure_case {
  const char* name;
  json script;  // null: no program of that name is installed
  std::string program;
  std::string message;
  const char* log_line;
};

class failing_runs : public fw_updater_programs_test, public ::testing::WithParamInterface<failure_case> {};

TEST_P(failing_runs, fail_the_component_and_skip_the_rest) {
  const auto& c = GetParam();
  if (!c.script.is_null()) install_fake_updater(c.program, {{"*", c.script}});
  install_fake_updater("NextUpdater", {{"*", steps_of({}, 0)}});
  const bool out = run(update_of({{"f", "T", c.program, 1}, {"g", "U", "NextUpdater", 1}}));
  EXPECT_FALSE(out);
  EXPECT_EQ(statuses().back(), (reported{failed, 0, c.message}));
  EXPECT_TRUE(fake_updater_calls("NextUpdater").empty()) << "the remaining components are not updated";
  if (c.log_line != nullptr) {
    EXPECT_EQ(count_log(c.log_line), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    updater_programs, failing_runs,
    ::testing::Values(
        failure_case{"result_other_than_0", steps_of({10}, 3), "Failing", "3", "FWU: Failed. [3]"},
        failure_case{"output_without_result",
                     run_of({{{"line", {{"stdout", "done"}}}}}, 0), "Quiet", "IPC", "FWU: Failed. Broken IPC."},
        failure_case{"program_missing", nullptr, "AbsentUpdater", "IPC", "FWU: Failed. Broken IPC."},
        // A program that got no thread says which (the framework's message) and ends without
        // a result: its failure names the thread, where it once read "Broken IPC".
        failure_case{"no_thread_in_the_program",
                     run_of({{{"line", {{"no_thread", "the watch of the parent's pipe (Resource temporarily unavailable)"}}}}},
                            1),
                     "Starved", "No thread for the watch of the parent's pipe (Resource temporarily unavailable)",
                     "FWU: Failed. No thread for the watch of the parent's pipe (Resource temporarily unavailable)."},
        failure_case{"name_with_a_folder", nullptr, "../bin/sh", "Failed to launch updater executable",
                     "Executable name must not be a path."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(fw_updater_programs_test, a_run_over_no_files_fails) {
  const bool out = run(update_of({}));
  EXPECT_FALSE(out);
  EXPECT_EQ(statuses(), (std::vector<reported>{{failed, 0, "No files to install"}}));
  EXPECT_EQ(count_log("FWU: Updated successfully."), 0);
}

TEST_F(fw_updater_programs_test, destroying_a_run_kills_its_program_and_reports_the_failure_once) {
  install_fake_updater("Stuck", {{"*", run_of({progress_line(20), {{"wait_for", flag("never").string()}}})}});
  install_fake_updater("NextUpdater", {{"*", steps_of({}, 0)}});
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto last = std::make_shared<std::atomic<int>>(-1);
  auto message = update_of({{"f", "T", "Stuck", 1}, {"g", "U", "NextUpdater", 1}});
  message.on_done = [calls, last](bool success) {
    ++*calls;
    *last = success ? 1 : 0;
  };
  {
    fw_updater_external updater(message);
    ASSERT_TRUE(log->wait_for(fw_paths::dfu_progress, 1)) << "the program runs";
  }
  EXPECT_EQ(calls->load(), 1);
  EXPECT_EQ(last->load(), 0);
  EXPECT_EQ(statuses().back(), (reported{failed, 0, "IPC"}));
  EXPECT_EQ(crash_event_programs(), std::vector<std::string>{"Stuck"});
  EXPECT_TRUE(fake_updater_calls("NextUpdater").empty());
  EXPECT_EQ(count_log("terminating subprocess"), 1);
}

// An update whose own thread the system refuses (a task limit reached) serves one request: it
// fails at once, naming the thread on the progress route as a program's own refusal is named, and
// its program is never started; its setup takes the task back (the throw).
TEST_F(fw_updater_programs_test, an_update_refused_its_thread_fails_naming_it) {
  install_fake_updater("Flasher", {{"*", steps_of({10}, 0)}});
  auto message = update_of({{"f", "T", "Flasher", 1}});
  {
    hvx::testing::ThreadGate gate;
    gate.Close();
    EXPECT_THROW(fw_updater_external updater(message), std::system_error);
  }
  ASSERT_TRUE(log->wait_for(fw_paths::dfu_progress, 1));
  EXPECT_EQ(statuses(), (std::vector<reported>{{failed, 0, "No thread for the firmware update (Resource temporarily "
                                                            "unavailable)"}}));
  EXPECT_EQ(count_log("FWU: Failed. No thread for the firmware update (Resource temporarily unavailable)."), 1);
  EXPECT_TRUE(fake_updater_calls("Flasher").empty());
}

// --- version queries ----------------------------------------------------------------------

class fw_version_query_test : public fw_updater_programs_test {
 protected:
  std::string query(const json& script, const std::string& target = "T1") {
    install_fake_updater("VersionUpdater", {{"*", script}});
    std::promise<std::string> answer;
    fw_version_query q({"VersionUpdater", target}, [&answer](const std::string& v) { answer.set_value(v); });
    auto f = answer.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
};

TEST_F(fw_version_query_test, answers_the_version_line_unless_the_result_says_otherwise) {
  EXPECT_EQ(query(run_of({{{"line", {{"version", "1.2.3"}}}}, result_line(0)})), "1.2.3");
  EXPECT_EQ(query(run_of({{{"line", {{"version", "1.2.4"}}}}})), "1.2.4") << "a version without a result succeeds";
  EXPECT_EQ(query(run_of({{{"line", {{"version", "1.2.5"}}}}, result_line(2)})), "");
  EXPECT_EQ(count_log("Version query failed. [2]"), 1);
  EXPECT_EQ(query(run_of({{{"line", {{"stdout", "hello"}}}}})), "");
  EXPECT_EQ(count_log("Version query failed. Broken IPC."), 1);
  EXPECT_EQ(query(run_of({{{"line", {{"no_thread", "the capture of standard error (Resource temporarily unavailable)"}}}}},
                         1)),
            "");
  EXPECT_EQ(count_log("Version query failed. No thread for the capture of standard error (Resource temporarily "
                      "unavailable)."),
            1);
  EXPECT_EQ(count_log("Version query failed. Broken IPC."), 1) << "a program that got no thread is not taken for a broken link";
  const auto with_progress = run_of({progress_line(3), {{"line", {{"version", "2.0"}}}}});
  EXPECT_EQ(query(with_progress), "2.0") << "a progress line means nothing to a query";
  const auto calls = fake_updater_calls("VersionUpdater");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 4, calls[0].end()),
            (std::vector<std::string>{"-v", "-t", "T1"}));
}

// A query whose thread the system refuses (a task limit reached) runs once one can be had, told
// once when the waiting begins and once when it ends, and answers the version then: not an
// unknown version at once.
TEST_F(fw_version_query_test, a_query_whose_thread_is_refused_runs_once_one_can_be_had) {
  install_fake_updater("VersionUpdater", {{"*", run_of({{{"line", {{"version", "1.2.3"}}}}, result_line(0)})}});
  // The jobs' timer thread stands, as in a program that has run for a while.
  ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
  std::promise<std::string> answer;
  auto answered = answer.get_future();
  hvx::util::refuse_thread_starts_for_testing(true);
  fw_version_query q({"VersionUpdater", "T1"}, [&answer](const std::string& v) { answer.set_value(v); });
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "no answer while refused";
  EXPECT_EQ(count_log("No thread for the firmware version query [T1] (thread constructor failed: Resource temporarily "
                      "unavailable): its program and its answer wait for one"),
            1);
  hvx::util::refuse_thread_starts_for_testing(false);
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answered.get(), "1.2.3");
  // Told on the timer's thread once the query's thread has started: maybe after its answer.
  EXPECT_TRUE(eventually(
      [&] { return count_log("the firmware version query [T1] has its thread: what waited for it is taken up") == 1; }));
  EXPECT_EQ(fake_updater_calls("VersionUpdater").size(), 1u);
}

TEST_F(fw_version_query_test, a_query_without_a_callback_starts_nothing) {
  install_fake_updater("VersionUpdater", {{"*", run_of({result_line(0)})}});
  { fw_version_query q({"VersionUpdater", "T"}, nullptr); }
  EXPECT_TRUE(fake_updater_calls("VersionUpdater").empty());
  EXPECT_EQ(count_log("FW version query is pointless without a callback"), 1);
}

TEST_F(fw_version_query_test, destroying_a_query_ends_a_program_that_never_answers) {
  install_fake_updater("VersionUpdater", {{"*", run_of({{{"wait_for", flag("never").string()}}})}});
  std::atomic<int> answers{0};
  {
    fw_version_query q({"VersionUpdater", "T"}, [&answers](const std::string&) { ++answers; });
    ASSERT_TRUE(eventually([] { return !fake_updater_calls("VersionUpdater").empty(); }));
  }
  EXPECT_EQ(answers.load(), 1);
}

}  // namespace
}  // namespace hvx::updates
