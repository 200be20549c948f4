// The updater's crash-event store for real: minidumps written by the suite's
// crash handler and by the test, turned into event folders on the agents'
// requests to the running CadroUpdater, listed, limited and removed, each
// user's of its own dumps only.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

#include "common/testing/test_process.h"
#include "updater/tests/elevated_e2e_support.h"

namespace {

using hvx::testing::eventually;
using namespace std::chrono_literals;
using hvx::testing::read_file;
using hvx::testing::write_file;
using hvx::updater_testing::elevated_updater;
using hvx::updater_testing::json;
using hvx::updater_testing::nobody;

class crash_events : public elevated_updater {
 protected:
  std::filesystem::path pending() const { return local() / "cadro" / "Dumps" / "crashpad_database" / "pending"; }
  std::filesystem::path events() const { return local() / "cadro" / "Dumps" / "sentry_events"; }
  std::filesystem::path data() const { return user() / "cadro"; }

  std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) const {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto const& e : std::filesystem::directory_iterator(folder, ec)) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::set<std::string> names(const std::filesystem::path& folder) const {
    std::set<std::string> out;
    for (auto const& p : entries(folder)) out.insert(p.filename().string());
    return out;
  }
  json get_events(const std::string& project, const std::string& folder, uid_t as = 0) {
    return ask("GET", "/internal/elevated/sentry/get_events",
               {{"@type", "type.googleapis.com/hvx.protocol.sentry.SentryGetEvents"},
                {"newEventsProjectName", project},
                {"newEventsDataDir", folder}},
               as);
  }
  // (project, id) of every listed event.
  static std::vector<std::pair<std::string, std::string>> listed(const json& reply) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto const& e : reply["payload"].value("event", json::array())) {
      out.emplace_back(e.value("projectName", ""), e.value("eventId", ""));
    }
    return out;
  }
  // A dump as the crash handler leaves it: the crashed process's user's.
  void pending_dump(const std::string& name, uid_t owner = nobody) {
    write_file(pending() / name, "MDMP test dump " + name);
    ASSERT_EQ(::chown((pending() / name).c_str(), owner, owner), 0);
  }
  static uid_t owner_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }
  // The updater has made its start's check once it answers.
  void start_updater_and_wait_for_its_store() {
    start_updater();
    ask("GET", "/internal/elevated/autolaunch");
  }
  void start_crash_handler() {
    handler_ = std::make_unique<hvx::testing::test_process>(std::vector<std::string>{CADRO_CRASH_HANDLER},
                                                            root() / "handler.out");
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(root() / "run" / "com.harvenix.cadro.crashpad"); }, 30s));
  }
  // A program of the suite crashes as that user; its dump is written.
  void crash_as(uid_t user) {
    auto const before = entries(pending()).size();
    hvx::testing::test_process crashing({crashing_program().string()}, root() / ("crashing-" + std::to_string(user) + ".out"),
                                        hvx::testing::test_process::start_as{user});
    crashing.wait();
    ASSERT_TRUE(eventually([&] { return entries(pending()).size() == before + 1; }, 30s)) << handler_->output();
  }
  // The suite's crashing program, as every user runs it.
  std::filesystem::path crashing_program() {
    if (crashing_.empty()) crashing_ = runnable_by_any_user(CADRO_CRASHING_PROGRAM);
    return crashing_;
  }
  std::filesystem::path crashing_;
  // The data folder is the asking user's own.
  void give_data_folder_to(uid_t user) {
    for (auto const& p : std::filesystem::recursive_directory_iterator(data())) {
      ASSERT_EQ(::lchown(p.path().c_str(), user, user), 0) << p.path();
    }
    ASSERT_EQ(::lchown(data().c_str(), user, user), 0);
  }

  std::unique_ptr<hvx::testing::test_process> handler_;
  // The agent's files in its data folder, and the shared ones.
  void lay_out_files() {
    set_features("detailed_logging_enabled = true\n");
    write_file(local() / "cadro" / "Settings" / "settings.json", "{\"settings\": 1}");
    write_file(data() / "CadroAgentLogs" / "older.log", "older agent log\n");
    write_file(data() / "CadroAgentLogs" / "newest.log", "newest agent log\n");
    auto const now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(data() / "CadroAgentLogs" / "older.log", now - std::chrono::hours(1));
    write_file(data() / "UILogs" / "renderer.old.log", "old renderer\n");
    write_file(root() / "secret", "root only\n");
    ::chmod((root() / "secret").c_str(), 0600);
    std::filesystem::create_symlink(root() / "secret", data() / "UILogs" / "renderer.log");
  }
};

// A crash of another user's program of the suite, through the crash
// handler, and two more dumps of that user: one event of the asked project
// with the dump and the files of the program concerned, all that user's; a
// linked log is not followed; the rest is dropped.
TEST_F(crash_events, pending_dumps_become_one_event_with_the_programs_files_and_the_rest_is_dropped) {
  write_programs({{"com.harvenix.cadro.provider", {{"path", crashing_program().string()}}}});
  lay_out_files();
  give_data_folder_to(nobody);
  open_the_way();
  start_updater_and_wait_for_its_store();
  start_crash_handler();
  crash_as(nobody);
  // Only root may enter the pending folder; the dump is the crashed process's user's.
  EXPECT_EQ(mode_of(pending()), 0700u);
  ASSERT_EQ(entries(pending()).size(), 1u);
  EXPECT_EQ(owner_of(entries(pending())[0]), nobody);
  EXPECT_EQ(mode_of(entries(pending())[0]), 0600u);
  pending_dump("second.dmp");
  pending_dump("third.dmp");

  auto reply = get_events("CadroAgent", data().string(), nobody);
  ASSERT_EQ(code(reply), "SUCCESS") << reply.dump();
  auto const events_listed = listed(reply);
  ASSERT_EQ(events_listed.size(), 1u) << reply.dump();
  EXPECT_EQ(events_listed[0].first, "CadroAgent");
  EXPECT_TRUE(std::regex_match(events_listed[0].second, std::regex("^[0-9a-f]{32}$"))) << events_listed[0].second;
  EXPECT_TRUE(entries(pending()).empty());

  auto const folder = events() / "CadroAgent" / events_listed[0].second;
  auto const files = names(folder);
  int dumps = 0;
  for (auto const& f : files) dumps += f.ends_with(".dmp") ? 1 : 0;
  EXPECT_EQ(dumps, 1) << ::testing::PrintToString(files);
  for (auto const* expected : {"cadro-features.cfg", "settings.json", "older.log", "renderer.old.log"}) {
    EXPECT_TRUE(files.count(expected)) << expected << " in " << ::testing::PrintToString(files);
  }
  EXPECT_FALSE(files.count("newest.log")) << "the agent's own event takes its second newest log";
  EXPECT_FALSE(files.count("renderer.log")) << "a link is not followed";
  EXPECT_EQ(read_file(folder / "older.log"), "older agent log\n");
  EXPECT_TRUE(std::regex_match(read_file(events() / "time_points.txt"), std::regex("^(\\d+;){1,5}$")));

  // The folders for the suite's users, the files for the event's user alone.
  for (auto const& f : {events(), events() / "CadroAgent", folder}) EXPECT_EQ(mode_of(f), 0750u) << f;
  for (auto const& f : entries(folder)) {
    EXPECT_EQ(mode_of(f), 0600u) << f;
    EXPECT_EQ(owner_of(f), nobody) << f;
  }
}

// Two users' crashed programs and a dump of root's: each user's request
// makes an event of its own dump only, lists and removes only its own events;
// root's dump is the updater's project's alone and stays root's.
TEST_F(crash_events, each_user_gets_events_of_its_own_dumps_and_roots_are_the_updaters_alone) {
  constexpr uid_t other = nobody - 1;
  write_programs({{"com.harvenix.cadro.provider", {{"path", crashing_program().string()}}}});
  open_the_way();
  start_updater_and_wait_for_its_store();
  start_crash_handler();
  crash_as(nobody);
  crash_as(other);
  std::set<uid_t> owners;
  for (auto const& dump : entries(pending())) owners.insert(owner_of(dump));
  EXPECT_EQ(owners, (std::set<uid_t>{other, nobody}));
  pending_dump("root.dmp", 0);

  auto const mine = listed(get_events("CadroAgent", "", nobody));
  ASSERT_EQ(mine.size(), 1u);
  auto const my_folder = events() / "CadroAgent" / mine[0].second;
  for (auto const& f : entries(my_folder)) {
    if (f.extension() == ".dmp") {
      EXPECT_EQ(owner_of(f), nobody) << f;
    }
  }
  EXPECT_EQ(entries(pending()).size(), 2u) << "the other user's and root's wait";

  // Root's dump is not for another user, whatever the project.
  auto const updater_for_nobody = listed(get_events("CadroUpdater", "", nobody));
  EXPECT_EQ(updater_for_nobody, mine) << "nothing made, and only its own listed";
  EXPECT_TRUE(std::filesystem::exists(pending() / "root.dmp"));

  auto const theirs = listed(get_events("CadroAgent", "", other));
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_NE(theirs[0].second, mine[0].second);
  EXPECT_EQ(entries(pending()), std::vector<std::filesystem::path>{pending() / "root.dmp"});

  // One user cannot remove another's event.
  auto const removed = ask("SET", "/internal/elevated/sentry/remove_event",
                           {{"@type", "type.googleapis.com/hvx.protocol.util.StringValue"}, {"value", theirs[0].second}},
                           nobody);
  EXPECT_EQ(code(removed), "SUCCESS");
  EXPECT_EQ(listed(get_events("CadroAgent", "", other)), theirs);
  EXPECT_TRUE(eventually([&] { return logged("is not of user [65534]: not removed"); }));

  // Root's own request for the updater's project takes root's dump, root's alone.
  auto const all = listed(get_events("CadroUpdater", ""));
  EXPECT_EQ(all.size(), 3u);
  std::filesystem::path root_event;
  for (auto const& [project, id] : all) {
    if (project == "CadroUpdater") root_event = events() / project / id;
  }
  ASSERT_FALSE(root_event.empty());
  EXPECT_EQ(owner_of(root_event / "root.dmp"), 0u);
  EXPECT_EQ(mode_of(root_event / "root.dmp"), 0600u);
  EXPECT_TRUE(entries(pending()).empty());
}

// Six checks with a dump each: five events in sixty hours, the sixth dump is
// dropped; each project keeps its two newest; remove_event takes one away.
TEST_F(crash_events, five_events_in_sixty_hours_two_kept_per_project_and_removed_on_request) {
  open_the_way();
  start_updater_and_wait_for_its_store();
  std::set<std::string> seen;
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pending_dump("round" + std::to_string(round) + ".dmp");
    auto const reply = get_events("CadroIntegration", "", nobody);
    ASSERT_EQ(code(reply), "SUCCESS") << reply.dump();
    auto const now = listed(reply);
    EXPECT_EQ(now.size(), std::min(round, 2) * 1u) << reply.dump();
    for (auto const& [project, id] : now) {
      EXPECT_EQ(project, "CadroIntegration");
      seen.insert(id);
    }
    EXPECT_TRUE(entries(pending()).empty());
    if (round == 3) {
      EXPECT_TRUE(eventually([&] { return logged("[sentry] Removing old event without sending: "); }));
    }
  }
  EXPECT_EQ(seen.size(), 5u) << "the sixth dump made no event";
  std::string const points = read_file(events() / "time_points.txt");
  EXPECT_TRUE(std::regex_match(points, std::regex("^(\\d+;){5}$"))) << points;

  auto const left = listed(get_events("CadroIntegration", "", nobody));
  ASSERT_EQ(left.size(), 2u);
  auto const removed = ask("SET", "/internal/elevated/sentry/remove_event",
                           {{"@type", "type.googleapis.com/hvx.protocol.util.StringValue"}, {"value", left[0].second}},
                           nobody);
  EXPECT_EQ(code(removed), "SUCCESS") << removed.dump();
  auto const after = listed(get_events("CadroIntegration", "", nobody));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].second, left[1].second);

  // An unknown project makes no event and lists nothing; requests without their payload are refused.
  pending_dump("unknown.dmp");
  auto const unknown = get_events("cadroagent", "", nobody);
  EXPECT_EQ(code(unknown), "SUCCESS");
  EXPECT_TRUE(listed(unknown).empty());
  EXPECT_TRUE(std::filesystem::exists(pending() / "unknown.dmp"));
  EXPECT_TRUE(eventually([&] { return logged("[sentry] Failed to get events list: unknown project name: cadroagent"); }));
  auto const wrong = ask("GET", "/internal/elevated/sentry/get_events");
  EXPECT_EQ(code(wrong), "INVALID_ARG");
  EXPECT_EQ(what(wrong), "[sentry] get_events: wrong format");
  auto const wrong_remove = ask("SET", "/internal/elevated/sentry/remove_event");
  EXPECT_EQ(what(wrong_remove), "[sentry] remove_event: wrong format");
}

// Another user's agent asks for events with a data folder that is not its
// own: the event is made, without a file of that folder.
TEST_F(crash_events, another_users_request_attaches_no_file_of_a_folder_not_its_own) {
  lay_out_files();
  open_the_way();
  start_updater_and_wait_for_its_store();
  pending_dump("theirs.dmp");
  auto const reply = get_events("CadroAgent", data().string(), nobody);
  ASSERT_EQ(code(reply), "SUCCESS") << reply.dump();
  auto const made = listed(reply);
  ASSERT_EQ(made.size(), 1u);
  auto const files = names(events() / "CadroAgent" / made[0].second);
  EXPECT_EQ(files, (std::set<std::string>{"cadro-features.cfg", "settings.json", "theirs.dmp"}));
  EXPECT_TRUE(eventually([&] { return logged("is not the asking user's [65534]: its files are not attached"); }));
}

// The files of the asking user's data folder are looked at before any is
// opened for reading: root's file there, a link and a FIFO are not attached
// and never opened for reading; the shared files are, through the
// descriptor that was looked at.
TEST_F(crash_events, a_users_files_are_looked_at_before_any_is_opened_for_reading) {
  open_the_way();
  set_features("");
  write_file(local() / "cadro" / "Settings" / "settings.json", "{\"settings\": 1}");
  write_file(data() / "CadroAgentLogs" / "older.log", "root's log in the user's folder\n");
  write_file(data() / "CadroAgentLogs" / "newest.log", "newest agent log\n");
  write_file(data() / "CadroAgentLogs" / "oldest.log", "oldest agent log\n");
  auto const now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(data() / "CadroAgentLogs" / "older.log", now - std::chrono::hours(1));
  std::filesystem::last_write_time(data() / "CadroAgentLogs" / "oldest.log", now - std::chrono::hours(2));
  write_file(root() / "secret", "root only\n");
  ::chmod((root() / "secret").c_str(), 0600);
  std::filesystem::create_directories(data() / "UILogs");
  std::filesystem::create_symlink(root() / "secret", data() / "UILogs" / "renderer.log");
  ASSERT_EQ(::mkfifo((data() / "UILogs" / "renderer.old.log").c_str(), 0644), 0);
  for (auto const& p : std::filesystem::recursive_directory_iterator(data())) {
    if (p.path().filename() != "older.log") {
      ASSERT_EQ(::lchown(p.path().c_str(), nobody, nobody), 0) << p.path();
    }
  }
  ASSERT_EQ(::chown(data().c_str(), nobody, nobody), 0);
  start_probed_updater();
  pending_dump("theirs.dmp");

  auto const reply = get_events("CadroAgent", data().string(), nobody);
  ASSERT_EQ(code(reply), "SUCCESS") << reply.dump();
  auto const made = listed(reply);
  ASSERT_EQ(made.size(), 1u) << reply.dump();
  auto const files = names(events() / "CadroAgent" / made[0].second);
  EXPECT_EQ(files, (std::set<std::string>{"cadro-features.cfg", "settings.json", "theirs.dmp"}));
  for (auto const& refused : {data() / "CadroAgentLogs" / "older.log", data() / "UILogs" / "renderer.log",
                              data() / "UILogs" / "renderer.old.log", root() / "secret"}) {
    EXPECT_EQ(read_opens_of(refused), std::vector<std::string>{}) << refused;
  }
  EXPECT_TRUE(eventually([&] { return logged("[sentry] Attachment skipped, not the user's regular file: " +
                                             (data() / "CadroAgentLogs" / "older.log").string()); }));
  auto const shared = read_opens_of(local() / "cadro-features.cfg");
  ASSERT_FALSE(shared.empty()) << "the probe sees the shared file's read";
  EXPECT_NE(shared.back().find("/proc/self/fd/"), std::string::npos) << shared.back();
}

// Root copies no more of a user's attachment than a log of the suite can hold: a sparse
// renderer log of 1 GiB comes into the event as its first bytes up to the bound and a line
// that says it was cut; a log within the bound comes whole.
TEST_F(crash_events, a_users_attachment_is_copied_up_to_the_size_of_a_log) {
  lay_out_files();
  std::filesystem::remove(data() / "UILogs" / "renderer.log");
  std::string const start = "first renderer line\n";
  write_file(data() / "UILogs" / "renderer.log", start);
  std::filesystem::resize_file(data() / "UILogs" / "renderer.log", std::uintmax_t{1} << 30);
  give_data_folder_to(nobody);
  open_the_way();
  start_updater_and_wait_for_its_store();
  pending_dump("sparse.dmp");

  auto const reply = get_events("CadroAgent", data().string(), nobody);
  ASSERT_EQ(code(reply), "SUCCESS") << reply.dump();
  auto const made = listed(reply);
  ASSERT_EQ(made.size(), 1u) << reply.dump();
  auto const folder = events() / "CadroAgent" / made[0].second;
  // The bound: the agent's log rotation size (10 MiB) and one write of its queued text (4 MiB).
  std::uintmax_t const bound = 10485760 + 4194304;
  std::string const line = "\n[sentry] Attachment cut: only its first " + std::to_string(bound) +
                           " of 1073741824 bytes were copied\n";
  EXPECT_EQ(std::filesystem::file_size(folder / "renderer.log"), bound + line.size());
  std::string const copy = read_file(folder / "renderer.log");
  EXPECT_EQ(copy.substr(0, start.size()), start);
  EXPECT_EQ(copy.substr(copy.size() - line.size()), line);
  EXPECT_EQ(read_file(folder / "renderer.old.log"), "old renderer\n");
  EXPECT_TRUE(eventually([&] { return logged("[sentry] Attachment cut at 14680064 bytes: "); }));
}

// A time points file whose points lie outside 0..now is read as one that holds a piece that
// is no number: what stands before the bad point counts, the rest is dropped, and the file is
// written again with the event's time point.
TEST_F(crash_events, time_points_outside_the_epoch_and_now_are_refused) {
  open_the_way();
  start_updater_and_wait_for_its_store();
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  auto const recent = std::to_string(now - 60) + ";";
  std::string ahead;
  for (int i = 0; i < 5; ++i) ahead += std::to_string(now + 86400) + ";";
  struct row {
    const char* what;
    std::string points;
    std::size_t kept;  // points of the file that still count
  };
  row const rows[] = {
      {"the smallest 64-bit number first", "-9223372036854775808;" + recent + recent + recent + recent, 0},
      {"one before the epoch", recent + "-1;" + recent + recent + recent, 1},
      {"five a day ahead", ahead, 0},
  };
  int round = 0;
  std::set<std::string> seen;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.what);
    write_file(events() / "time_points.txt", r.points);
    pending_dump("points" + std::to_string(++round) + ".dmp");
    auto const reply = get_events("CadroIntegration", "", nobody);
    ASSERT_EQ(code(reply), "SUCCESS") << reply.dump();
    bool made = false;
    for (auto const& [project, id] : listed(reply)) made = seen.insert(id).second || made;
    EXPECT_TRUE(made) << "the dump became an event: " << reply.dump();
    std::string const points = read_file(events() / "time_points.txt");
    ASSERT_TRUE(std::regex_match(points, std::regex("^(\\d+;){" + std::to_string(r.kept + 1) + "}$"))) << points;
    std::int64_t const last = std::stoll(points.substr(points.rfind(';', points.size() - 2) + 1));
    EXPECT_GE(last, now);
    EXPECT_LE(last, static_cast<std::int64_t>(std::time(nullptr)));
    if (r.kept > 0) {
      EXPECT_EQ(points.substr(0, recent.size()), recent);
    }
  }
  EXPECT_TRUE(eventually([&] { return logged("[sentry] Failed to parse time points file"); }));
}

// Entries at the names the store works by in its folders: another user's FIFO, link or file at
// the time points file, their link at a project's folder and in place of the events folder, and
// root's own FIFO at the time points file. Each is removed or refused and said, nothing of the
// user's is opened or followed, none holds the updater, and the event is made with root's own
// time points file in root's own folders.
TEST_F(crash_events, entries_at_the_stores_names_are_removed_or_refused_and_the_event_is_made) {
  open_the_way();
  start_updater_and_wait_for_its_store();
  auto const points = events() / "time_points.txt";
  auto const project = events() / "CadroIntegration";
  auto const victim = root() / "victim";
  write_file(victim / "kept", "root's\n");
  auto const victim_file = root() / "victim.txt";
  write_file(victim_file, "1;2;3;\n");
  auto const removed = [](const std::filesystem::path& p, const char* kind) {
    // The crash dumps folder is readied whole, the events folder with it.
    return "uid 65534's " + std::string(kind) + " " + p.string() + " in the crash dumps folder is removed";
  };
  struct row {
    const char* what;
    std::function<void()> plant;
    std::string said;
  };
  row const rows[] = {
      {"their FIFO at the time points file", [&] { plant_fifo(points); }, removed(points, "FIFO")},
      {"their link at the time points file to a file of root's", [&] { plant_link(points, victim_file); },
       removed(points, "link")},
      {"their file at the time points file",
       [&] {
         write_file(points, "1;");
         ASSERT_EQ(::chown(points.c_str(), nobody, nobody), 0);
       },
       "[sentry] Events time points file " + points.string() + " is refused: it belongs to uid 65534, not to uid 0"},
      {"root's FIFO at the time points file", [&] { plant_fifo(points, 0); },
       "[sentry] Events time points file " + points.string() + " is refused: it is a FIFO"},
      {"their link at the project's folder", [&] { plant_link(project, victim); }, removed(project, "link")},
      {"their link in place of the events folder",
       [&] {
         std::filesystem::remove_all(events());
         plant_link(events(), victim);
       },
       removed(events(), "link")},
  };
  int round = 0;
  std::set<std::string> seen;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.what);
    // Each round starts with no time points and no event of the project: the limits stay away.
    std::filesystem::remove(points);
    std::filesystem::remove_all(project);
    r.plant();
    pending_dump("planted" + std::to_string(++round) + ".dmp");
    auto const reply = get_events("CadroIntegration", "", nobody);
    ASSERT_TRUE(reply.is_object()) << "the updater answers";
    ASSERT_EQ(code(reply), "SUCCESS") << reply.dump();
    auto const made = listed(reply);
    ASSERT_EQ(made.size(), 1u) << reply.dump();
    EXPECT_TRUE(seen.insert(made[0].second).second) << "a new event";
    EXPECT_TRUE(is_folder(events()));
    EXPECT_EQ(entry_owner(events()), 0u);
    EXPECT_TRUE(is_folder(project));
    EXPECT_EQ(entry_owner(project), 0u);
    EXPECT_TRUE(is_regular(points));
    EXPECT_EQ(entry_owner(points), 0u);
    EXPECT_TRUE(std::regex_match(read_file(points), std::regex("^\\d+;$"))) << read_file(points);
    EXPECT_EQ(tree_of(victim), std::vector<std::string>{"kept"});
    EXPECT_EQ(read_file(victim_file), "1;2;3;\n");
    EXPECT_TRUE(eventually([&] { return logged(r.said); })) << r.said;
  }
}

}  // namespace
