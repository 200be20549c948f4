// Crash reports: the project table, the crash-file routines, and the envelope sender
// against the scripted HTTPS server standing for the crash-report service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "agent/updates/crash/crash_files.h"
#include "agent/updates/crash/crash_projects.h"
#include "agent/updates/crash/envelope.h"
#include "agent/updates/crash/event_sender.h"
#include "agent/updates/crash/tests/crash_test_support.h"
#include "agent/updates/networking/tests/networking_test_support.h"
#include "common/util/paths.h"
#include "common/util/settings.h"

namespace hvx::sentry {
namespace {

using hvx::crash_testing::agent_id;
using hvx::crash_testing::agent_key;
using hvx::crash_testing::roles_id;
using hvx::crash_testing::roles_key;
using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::write_file;
using hvx::update_testing::response;
using nlohmann::json;

// Exercises crash reporting at three levels: lookups in the project table, routines that work on
// real folders below a test root, and the background sender talking to a scripted server. The base
// fixture installs a deployment file that names that server, so the service the code looks up is
// the one the test scripts. Sender tests lay out an event folder on disk, script the answers,
// enqueue the event by id and program, and then poll, because the upload happens on another
// thread. Finished ids come back through a callback into a list guarded by a mutex.
class crash_reports : public hvx::networking_testing::networking_test {
 protected:
  void SetUp() override {
    networking_test::SetUp();
    hvx::crash_testing::install_crash_deployment(server().url(""));
  }
};

// --- projects -----------------------------------------------------------------------------

TEST_F(crash_reports, every_program_has_its_row_and_version) {
  // The type is a plain int so that the rows pin the numeric value of each enumerator, not just
  // its name.
  struct row {
    int type;
    const char* program;
    const char* version;  // null: the suite's
  };
  const row rows[] = {{0, "CadroUpdater", nullptr},      {1, "CadroAgent", nullptr},
                      {2, "CadroIntegration", nullptr},  {3, "CadroGlarion", nullptr},
                      {4, "CadroRadial", nullptr},       {5, "VortelUpdater", "1.2.33"},
                      {6, "QuenzalUpdater", "1.0.19"},   {7, "MiroloUpdater", "1.4.14"},
                      {8, "TarskUpdater", "1.2.16"},     {9, "VexoUpdater", "1.2.2"},
                      {10, "ZubrikRealtekUpdater", "1.0.25"}, {11, "PlenkoUpdater", "1.0.19"},
                      {12, "CameraFwUpdater", "1.0.38"}, {13, "HeadsetCableUpdater", "1.0.22"},
                      {14, "HalvoDongleUpdater", "1.2.14"}};
  for (const auto& r : rows) {
    // Each row is checked in both directions, type to row and name back to type, so a name that
    // leads to a different row fails here.
    const auto p = project_by_type(static_cast<project_type>(r.type));
    EXPECT_EQ(static_cast<int>(p.type), r.type);
    EXPECT_EQ(p.program_name, r.program);
    // A row without a version follows the running suite, while the others carry their own: type 5
    // must give 1.2.33 whatever app_version() returns.
    EXPECT_EQ(p.version, r.version ? std::string(r.version) : hvx::util::app_version()) << r.program;
    EXPECT_EQ(static_cast<int>(find_project(r.program).type), r.type);
    EXPECT_EQ(project_name(static_cast<project_type>(r.type)), r.program);
  }
  EXPECT_EQ(find_project("cadroagent").type, project_type::unknown) << "case matters";
  EXPECT_EQ(find_project("").type, project_type::unknown);
  // A failed lookup gives a row with empty fields rather than an error, so a caller has to test
  // for an empty id or name.
  const auto none = project_by_type(project_type::unknown);
  EXPECT_EQ(none.program_name, "");
  EXPECT_EQ(none.project_id, "");
  // 16 is above the highest row listed here, 14, and must still give an empty name.
  EXPECT_EQ(project_name(static_cast<project_type>(16)), "");
}

// The deployment file holds an entry for CadroIntegration but none for Glarion or Radial, so
// finding the same id and key on all three shows that they resolve to one shared entry.
TEST_F(crash_reports, the_provider_roles_share_one_project_and_every_other_row_has_its_own) {
  const auto agent = project_by_type(project_type::agent);
  EXPECT_EQ(agent.project_id, agent_id);
  EXPECT_EQ(agent.key, agent_key);
  for (auto type : {project_type::integration, project_type::glarion, project_type::radial}) {
    const auto p = project_by_type(type);
    EXPECT_EQ(p.project_id, roles_id) << p.program_name;
    EXPECT_EQ(p.key, roles_key) << p.program_name;
  }
  EXPECT_EQ(project_by_type(project_type::vexo_updater).project_id, "") << "a malformed entry is ignored";
  EXPECT_EQ(project_by_type(project_type::vexo_updater).key, "");
  // The log is read after the lookups above, so that whatever they wrote is part of the text
  // searched.
  const auto log = log_->text();
  for (const char* secret : {agent_key, roles_key, agent_id}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "ids and keys are never logged";
  }
  EXPECT_EQ(crash_service().base_url, server().url(""));
  EXPECT_EQ(crash_service().ingest_host, "o99.ingest.example");
}

// --- files ----------------------------------------------------------------------------------

TEST_F(crash_reports, minidumps_are_regular_files_ending_exactly_in_dmp) {
  const auto dir = root() / "files";
  write_file(dir / "a.dmp", "MDMP");
  // Same bytes as a.dmp but an upper-case ending, which shows that the name decides and that case
  // counts.
  write_file(dir / "b.DMP", "MDMP");
  write_file(dir / "c.log", "text");
  // A folder with the right ending separates the check for a regular file from the check of the
  // name.
  std::filesystem::create_directories(dir / "folder.dmp");
  EXPECT_TRUE(is_minidump(dir / "a.dmp"));
  EXPECT_FALSE(is_minidump(dir / "b.DMP"));
  EXPECT_FALSE(is_minidump(dir / "c.log"));
  EXPECT_FALSE(is_minidump(dir / "folder.dmp"));
  EXPECT_FALSE(is_minidump(dir / "missing.dmp"));
  // is_valid_file does not look at the ending: a log passes, while an empty path and a folder
  // fail.
  EXPECT_TRUE(is_valid_file(dir / "c.log"));
  EXPECT_FALSE(is_valid_file(""));
  EXPECT_FALSE(is_valid_file(dir / "folder.dmp"));
}

TEST_F(crash_reports, crash_folders_are_made_with_their_permissions) {
  const auto file = root() / "plain";
  write_file(file, "x");
  // A plain file in the place of the folder makes the call return false and log the path.
  EXPECT_FALSE(ensure_directory(file, true, false));
  EXPECT_TRUE(logged("[sentry] path exists and is a file! " + file.string()));

  const auto existing = root() / "existing";
  std::filesystem::create_directories(existing);
  ::chmod(existing.c_str(), 0700);
  // With both flags false an existing folder is accepted as it is, so the mode 0700 set above has
  // to survive.
  EXPECT_TRUE(ensure_directory(existing, false, false));
  EXPECT_EQ(std::filesystem::status(existing).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  const auto made = root() / "parent" / "child";
  // The parent starts at 0700, so finding 0755 on it afterwards proves that the call changed the
  // parent too, and not only the folder it created.
  std::filesystem::create_directories(made.parent_path());
  ::chmod(made.parent_path().c_str(), 0700);
  EXPECT_TRUE(ensure_directory(made, true, true));
  for (const auto& folder : {made, made.parent_path()}) {
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              static_cast<std::filesystem::perms>(0755))
        << folder;
  }
}

TEST_F(crash_reports, unmanaged_dumps_are_removed_with_their_folders) {
  const auto pending = root() / "pending";
  delete_unmanaged_crashdumps(pending);
  EXPECT_TRUE(log_->messages().empty()) << "a missing folder is no failure";
  write_file(pending / "a.dmp", "MDMP");
  write_file(pending / "sub" / "b.dmp", "MDMP");
  delete_unmanaged_crashdumps(pending);
  // Only the contents go, the subfolder included; the pending folder itself stays.
  EXPECT_TRUE(std::filesystem::exists(pending));
  EXPECT_TRUE(std::filesystem::is_empty(pending));
}

TEST_F(crash_reports, a_roles_log_is_kept_beside_it_for_the_report) {
  const auto folder = hvx::util::paths::user_data_folder() / "CadroGlarionLogs";
  // No Glarion log has been written, so the copy has nothing to read. The failure must end in a
  // log line and leave no Sentry file behind, without throwing.
  preserve_crash_log(project_type::glarion);
  EXPECT_FALSE(std::filesystem::exists(folder / "CadroGlarionLogsSentry.log"));
  bool copy_failure_logged = false;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // and the rest of the message may vary.
  for (const auto& m : log_->messages()) copy_failure_logged |= m.rfind("fs::copy failure", 0) == 0;
  EXPECT_TRUE(copy_failure_logged);
  // With a log in place, the copy lands in the same folder with "Sentry" added to the base name.
  write_file(hvx::util::paths::user_data_folder() / "CadroIntegrationLogs" / "CadroIntegrationLogs.log", "one\n");
  preserve_crash_log(project_type::integration);
  EXPECT_EQ(read_file(hvx::util::paths::user_data_folder() / "CadroIntegrationLogs" / "CadroIntegrationLogsSentry.log"),
            "one\n");
}

// --- the envelope and its sender ---------------------------------------------------------------

class crash_sender : public crash_reports {
 protected:
  // An event folder of the agent with a log, an empty log and a minidump.
  std::filesystem::path make_event(const std::string& id, const std::string& program = "CadroAgent") {
    // An event is queued only by its id and program, so the folder must follow this layout, events
    // folder, program, id, for the sender to find it.
    const auto folder = hvx::util::paths::crash_events_folder() / program / id;
    write_file(folder / "CadroBackEndLogs.log", "line 1\nline 2\n");
    write_file(folder / "empty.log", "");
    // The explicit length of 6 keeps the zero byte and the one after it; without it the string
    // would stop after "MDMP".
    write_file(folder / (id + ".dmp"), std::string("MDMP\0\x01", 6));
    return folder;
  }
  std::string envelope_path() const { return std::string("/api/") + agent_id + "/envelope/"; }
  // An upload counts as a success only when the answer repeats the event's id, so this scripts the
  // one reply that finishes the event.
  void answer_with_id(const std::string& id) { server().script(envelope_path(), {{200, {}, json{{"id", id}}.dump()}}); }

  // The short default period makes retries quick enough to wait for. Tests that must rule out a
  // timed retry pass an hour instead.
  std::unique_ptr<event_sender> make_sender(std::chrono::milliseconds period = std::chrono::milliseconds(50)) {
    sender_timing waits;
    waits.pass_period = period;
    // The callback may run on a different thread from the test's, hence the lock. It captures the
    // fixture, so a sender must not outlive it; the tests keep theirs in a local variable.
    return std::make_unique<event_sender>(
        [this](const queued_event& e) {
          std::lock_guard guard(mutex);
          done.push_back(e.event_id);
        },
        waits);
  }
  // Returns a copy made under the lock, so a test can count entries while the sender goes on
  // adding.
  std::vector<std::string> finished() {
    std::lock_guard guard(mutex);
    return done;
  }

  std::mutex mutex;
  std::vector<std::string> done;
};

TEST_F(crash_sender, an_event_goes_out_as_one_envelope_with_its_minidump_last) {
  const std::string id = "3f2504e04f8911d39a0c0305e82c3301";
  make_event(id);
  answer_with_id(id);
  auto sender = make_sender();
  sender->enqueue({{id, "CadroAgent"}});
  ASSERT_TRUE(eventually([&] { return finished().size() == 1; }));
  const auto requests = server().requests(envelope_path());
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Content-Type"), "application/x-sentry-envelope");
  EXPECT_EQ(r.header("X-Sentry-Auth"),
            std::string("Sentry sentry_version=7,sentry_client=sentry-curl/1.0,sentry_key=") + agent_key);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Cuts the body at each line feed. A tail without one is not added to the lines, and start then
  // stays short of the body's size, which the check after the loop catches.
  for (std::size_t end = r.body.find('\n'); end != std::string::npos; end = r.body.find('\n', start)) {
    lines.push_back(r.body.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, r.body.size()) << "every line ends with a line feed";
  // One envelope header, two lines for the event, four for the log (its header and three pieces of
  // text) and two for the minidump make nine.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], R"({"dsn":"https://)" + std::string(agent_key) + "@o99.ingest.example/" + agent_id +
                          R"(","event_id":")" + id + R"("})");
  const auto event = json::parse(lines[2]);
  // The stated length covers the JSON alone, without the line feed that closes the item.
  EXPECT_EQ(lines[1], R"({"content_type":"application/json","length":)" + std::to_string(lines[2].size()) +
                          R"(,"type":"event"})");
  EXPECT_EQ(event["platform"], "c");
  EXPECT_EQ(event["event_id"], id);
  EXPECT_EQ(event["message"], "CadroAgent");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["release"], "CadroAgent@" + hvx::util::app_version());
  EXPECT_TRUE(event["timestamp"].is_number_unsigned());
  // 14 is two lines of seven bytes, their own line feeds included; the line feed that closes the
  // item is not counted.
  EXPECT_EQ(lines[3], R"({"content_type":"text/plain","filename":"CadroBackEndLogs.log","length":14,"type":"attachment"})")
      << "the empty log is left out";
  EXPECT_EQ(lines[4], "line 1");
  EXPECT_EQ(lines[5], "line 2");
  EXPECT_EQ(lines[6], "") << "the file's own last line feed, then the item's";
  EXPECT_EQ(lines[7], R"({"attachment_type":"event.minidump","filename":")" + id +
                          R"(.dmp","length":6,"type":"attachment"})");
  // The six bytes contain a zero but no line feed, so the splitting above leaves them in one
  // piece.
  EXPECT_EQ(lines[8], std::string("MDMP\0\x01", 6)) << "the minidump's bytes come last";
}

TEST_F(crash_sender, an_answer_without_the_events_id_is_no_success_and_the_event_is_tried_again) {
  const std::string id = "aaaaaaaa000000000000000000000001";
  make_event(id);
  // The answers are used in order: a 200 with a foreign id, a 502 that is not JSON, and a 200 with
  // the right id. Only the third finishes the event, which is why three requests are expected.
  server().script(envelope_path(), {{200, {}, R"({"id":"someone-else"})"},
                                    {502, {}, "<html>bad gateway</html>"},
                                    {200, {}, json{{"id", id}}.dump()}});
  auto sender = make_sender();
  sender->enqueue({{id, "CadroAgent"}});
  ASSERT_TRUE(eventually([&] { return finished().size() == 1; }));
  EXPECT_EQ(server().requests(envelope_path()).size(), 3u);
  EXPECT_TRUE(logged("[sentry][sender thread] Failed to send event " +
                     (hvx::util::paths::crash_events_folder() / "CadroAgent" / id).string()));
}

TEST_F(crash_sender, a_failed_event_waits_for_the_next_pass) {
  const std::string id = "bbbbbbbb000000000000000000000002";
  make_event(id);
  server().script(envelope_path(), {{200, {}, R"({"id":"other"})"}});
  // With an hour between passes, a second request during the test could only come from a retry
  // that ignores the period.
  auto sender = make_sender(std::chrono::hours(1));
  sender->enqueue({{id, "CadroAgent"}});
  // The first request must have arrived before the sender is destroyed, or the count below could
  // be zero.
  ASSERT_TRUE(eventually([&] { return server().requests(envelope_path()).size() == 1; }));
  sender.reset();  // destruction wakes the waiting worker
  EXPECT_EQ(server().requests(envelope_path()).size(), 1u) << "no second try within the pass period";
  EXPECT_TRUE(finished().empty());
}

TEST_F(crash_sender, missing_folders_and_events_without_a_minidump_are_done_without_an_upload) {
  const std::string bare = "cccccccc000000000000000000000003";
  write_file(hvx::util::paths::crash_events_folder() / "CadroAgent" / bare / "only.log", "x");
  // This event has a minidump, but its program has no row in the project table and so no project
  // to send it to.
  write_file(hvx::util::paths::crash_events_folder() / "Stranger" / "e1" / "e1.dmp", "MDMP");
  auto sender = make_sender();
  sender->enqueue({{bare, "CadroAgent"}, {"e1", "Stranger"}, {"gone", "CadroAgent"}});
  // The missing folder is done on every pass but stays queued.
  ASSERT_TRUE(eventually([&] {
    const auto f = finished();
    return std::count(f.begin(), f.end(), "gone") >= 2;
  }));
  // Two reports of the missing folder mean that a second pass has begun, so a count of one shows
  // that these events left the queue after their first.
  const auto f = finished();
  EXPECT_EQ(std::count(f.begin(), f.end(), bare), 1);
  EXPECT_EQ(std::count(f.begin(), f.end(), "e1"), 1);
  EXPECT_TRUE(server().requests(envelope_path()).empty());
  EXPECT_TRUE(logged("[sentry][sender thread] no minidump in " +
                     (hvx::util::paths::crash_events_folder() / "CadroAgent" / bare).string()));
}

TEST_F(crash_sender, a_service_that_does_not_answer_touches_no_event) {
  // Replaces the deployment from SetUp with one that has the same ids and keys but points to a
  // free local port instead of the scripted server.
  hvx::crash_testing::install_crash_deployment("https://127.0.0.1:" + std::to_string(hvx::update_testing::free_port()));
  const std::string id = "dddddddd000000000000000000000004";
  make_event(id);
  auto sender = make_sender();
  sender->enqueue({{id, "CadroAgent"}});
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    for (const auto& m : log_->messages()) n += m.rfind("[sentry][sender thread] Failed to connect with ", 0) == 0;
    // Two failed connections show that the worker keeps trying, and the empty list below that
    // neither one counted the event as finished.
    return n >= 2;
  }));
  EXPECT_TRUE(finished().empty());
}

TEST_F(crash_sender, enqueueing_twice_sends_one_envelope_and_removes_both_entries) {
  const std::string id = "eeeeeeee000000000000000000000005";
  make_event(id);
  // The first answer carries a wrong id and so leaves the event queued, which lets the second call
  // add a duplicate entry beside it.
  server().script(envelope_path(), {{200, {}, R"({"id":"not yet"})"}, {200, {}, json{{"id", id}}.dump()}});
  auto sender = make_sender(std::chrono::hours(1));
  sender->enqueue({{id, "CadroAgent"}});
  // Waiting for the first attempt matters: with an hour's period, the second request can then only
  // be caused by the second enqueue.
  ASSERT_TRUE(eventually([&] { return server().requests(envelope_path()).size() == 1; }));
  sender->enqueue({{id, "CadroAgent"}});  // restarts the worker with both entries
  ASSERT_TRUE(eventually([&] { return finished().size() == 1; }));
  EXPECT_EQ(server().requests(envelope_path()).size(), 2u) << "one upload sends the event, both entries go";
}

}  // namespace
}  // namespace hvx::sentry
