// The installer launch and the autolaunch switch of the running CadroUpdater:
// installer images made by tar and signed by openssl, the test installer
// recording how it was started, and the suite's XDG autostart entry.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iterator>
#include <functional>
#include <set>
#include <vector>

#include "agent/updates/testing/update_testing.h"
#include "updater/tests/elevated_e2e_support.h"

namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::testing::write_file;
using hvx::updater_testing::elevated_updater;
using hvx::updater_testing::json;
using hvx::updater_testing::nobody;
namespace update_testing = hvx::update_testing;

class installer : public elevated_updater {
 protected:
  void SetUp() override {
    elevated_updater::SetUp();
    if (IsSkipped()) return;
    update_testing::install_deployment();
    if (gated_) {
      start_gated_updater();
    } else {
      start_updater();
    }
  }
  std::filesystem::path updates() const { return local() / "cadro" / "Updates"; }
  json launch(const std::string& name, const std::string& languages = "") {
    return ask("SET", "/internal/elevated/launch_installer",
               {{"@type", "type.googleapis.com/hvx.protocol.updates.AppUpdate"},
                {"installerName", name},
                {"sessionId", 3},
                {"preferredLanguages", languages}});
  }

  bool gated_ = false;  // the updater runs with the thread gate
};

// The updater meets a task limit: it may start no thread while the gate is closed.
class installer_at_the_task_limit : public installer {
 protected:
  void SetUp() override {
    gated_ = true;
    installer::SetUp();
  }
};

// An installer without a thread to wait for it would hold the installation under way for good.
TEST_F(installer_at_the_task_limit, a_launch_that_gets_no_thread_starts_nothing_and_the_next_one_runs) {
  update_testing::write_installer_image(updates() / "Cadro-99.dmg", CADRO_TEST_INSTALLER);
  write_file(thread_gate(), "");
  auto const refused = launch("Cadro-99.dmg");
  EXPECT_EQ(code(refused), "FAULTED") << refused.dump();
  EXPECT_EQ(what(refused), "installation couldn't start") << refused.dump();
  EXPECT_TRUE(update_testing::installer_runs().empty());
  EXPECT_TRUE(volumes_empty());
  // The log's writer writes the line a moment after the answer went.
  EXPECT_TRUE(eventually([&] { return logged("[elevated] no thread to wait for the installer"); }));

  std::filesystem::remove(thread_gate());
  auto const next = launch("Cadro-99.dmg");
  EXPECT_EQ(code(next), "SUCCESS") << next.dump();
  ASSERT_TRUE(eventually([&] { return update_testing::installer_runs().size() == 1; }));
  EXPECT_TRUE(eventually([&] { return logged("[elevated] installer ended [0]") && volumes_empty(); }));
}

// The updater started while the system refuses every thread has nothing to serve with: it ends
// at once with its reason and status 1 (systemd starts it again), not with an abort.
TEST_F(elevated_updater, started_at_the_task_limit_it_ends_with_its_reason_and_status_1) {
  write_file(thread_gate(), "");
  ::setenv("LD_PRELOAD", CADRO_THREAD_GATE_PROBE, 1);
  ::setenv("CADRO_THREAD_GATE", thread_gate().c_str(), 1);
  hvx::testing::test_process updater({CADRO_UPDATER_PROGRAM}, root() / "gated-updater.out");
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("CADRO_THREAD_GATE");
  const bool said = updater.wait_for_output("CadroUpdater: cannot go on: ", std::chrono::seconds(30));
  if (!said) updater.kill(SIGKILL);
  EXPECT_TRUE(said) << updater.output();
  EXPECT_EQ(updater.wait(), 1) << updater.output();
  EXPECT_FALSE(std::filesystem::exists(service()));
}

// The program runs from the image with the languages as one argument, each
// launch from a folder of its own that is gone once the program has ended.
TEST_F(installer, a_signed_image_runs_its_installer_with_the_languages_as_one_argument_from_its_own_folder) {
  update_testing::write_installer_image(updates() / "Cadro-99.dmg", CADRO_TEST_INSTALLER);
  auto const first = launch("Cadro-99.dmg", "de \"x\"; y");
  EXPECT_EQ(code(first), "SUCCESS") << first.dump();
  ASSERT_TRUE(eventually([&] { return update_testing::installer_runs().size() == 1; }));
  // One installation at a time: the next launch once the first has ended.
  ASSERT_TRUE(eventually([&] { return logged("[elevated] installer ended [0]") && volumes_empty(); }));
  auto const second = launch("Cadro-99.dmg");
  EXPECT_EQ(code(second), "SUCCESS") << second.dump();
  ASSERT_TRUE(eventually([&] { return update_testing::installer_runs().size() == 2; }));

  auto const runs = update_testing::installer_runs();
  EXPECT_EQ(runs[0]["argv"], (json{"-AppleLanguages", "(de \"x\"; y)", "--update"}));
  EXPECT_EQ(runs[1]["argv"], (json{"--update"}));
  std::set<std::string> folders;
  for (auto const& run : runs) {
    std::filesystem::path const exe = run["exe"].get<std::string>();
    auto const folder = exe.parent_path().parent_path().parent_path().parent_path();
    EXPECT_EQ(folder.parent_path(), volumes()) << exe;
    EXPECT_EQ(folder.filename().string().rfind("CadroUpdater-", 0), 0u) << exe;
    EXPECT_EQ(folder.filename().string().size(), 13u + 36u) << exe;
    folders.insert(folder.string());
  }
  EXPECT_EQ(folders.size(), 2u) << "a new folder for each launch";
  EXPECT_TRUE(eventually([&] { return volumes_empty(); })) << "each folder goes with its installer";
  EXPECT_TRUE(eventually([&] { return logged("[elevated] installer ended [0]"); }));
}

// The folders that earlier runs left (their updater stopped, or the machine
// went down): those nothing uses go when the updater starts, as "Updates"
// does; one that a process still uses (an install script that outlived its
// updater) goes once that process has ended. Other entries stay.
TEST_F(installer, the_image_folders_of_earlier_runs_go_once_nothing_uses_them) {
  stop_updater();
  auto const unused = volumes() / "CadroUpdater-5a0f6c1e-0d41-4a57-9d0b-1f0e8c7a2b31";
  auto const used = volumes() / "CadroUpdater-7c2e9b44-83f1-4e0a-b6d5-2a9f41c0e7d8";
  auto const also_used = volumes() / "CadroUpdater-0b6d3e21-5f4c-4d8e-9a17-c3e2f8b04a95";
  auto const other = volumes() / "kept-by-no-one";
  for (auto const& folder : {unused, used, also_used, other}) write_file(folder / "CadroInstaller.app" / "file", "x");
  // One process uses two folders: its working folder lies in one, a file it has open in the other.
  hvx::testing::test_process script({"/bin/sh", "-c",
                                     "cd '" + (used / "CadroInstaller.app").string() + "' && exec 3<'" +
                                         (also_used / "CadroInstaller.app" / "file").string() + "' && exec sleep 120"});
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(script.pid()) + "/exe", ec).filename() == "sleep";
  }));

  start_updater();
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(unused); }));
  for (auto const& folder : {used, also_used}) {
    EXPECT_TRUE(eventually([&] { return logged("[elevated] installer image kept while in use [" + folder.string() + "]"); }))
        << folder;
    EXPECT_TRUE(std::filesystem::exists(folder / "CadroInstaller.app" / "file")) << folder;
  }

  // While they are in use an installation runs, and no further one starts.
  update_testing::write_installer_image(updates() / "Cadro-99.dmg", CADRO_TEST_INSTALLER);
  auto const refused = launch("Cadro-99.dmg");
  EXPECT_EQ(code(refused), "FAULTED") << refused.dump();
  EXPECT_EQ(what(refused), "installation couldn't start");
  EXPECT_TRUE(eventually([&] { return logged("[elevated] an installation runs ["); }));
  EXPECT_TRUE(update_testing::installer_runs().empty());

  script.kill(SIGKILL);
  script.wait();
  for (auto const& folder : {used, also_used}) {
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folder); })) << folder;
    EXPECT_TRUE(eventually([&] { return logged("[elevated] installer image removed [" + folder.string() + "]"); }));
  }
  EXPECT_TRUE(std::filesystem::exists(other / "CadroInstaller.app" / "file"));
  auto const started = launch("Cadro-99.dmg");
  EXPECT_EQ(code(started), "SUCCESS") << started.dump();
  EXPECT_TRUE(eventually([&] { return update_testing::installer_runs().size() == 1; }));
}

// A user who reads a folder's name (in the installer's command line) and
// makes one of that name in a mount namespace of their own keeps nothing of
// root's: what their process uses is another folder.
TEST_F(installer, a_folder_of_the_same_name_in_another_mount_namespace_keeps_nothing) {
  stop_updater();
  auto const folder = volumes() / "CadroUpdater-3d9a7f10-6b2e-4c85-a1f4-0e7c5b9d2a68";
  write_file(folder / "CadroInstaller.app" / "file", "x");
  // The way down to the shared data folder is open, as on a machine; "Volumes" stays root's.
  open_the_way();
  for (auto const& f : {local(), local() / "cadro"}) ::chmod(f.c_str(), 0755);
  ::chmod(volumes().c_str(), 0700);
  auto const inside = folder / "CadroInstaller.app";
  hvx::testing::test_process user(
      {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
       "mount -t tmpfs none '" + (local() / "cadro").string() + "' && mkdir -p '" + inside.string() + "' && cd '" +
           inside.string() + "' && exec sleep 120"},
      root() / "namespaced.out", hvx::testing::test_process::start_as{nobody});
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    auto const proc = std::filesystem::path("/proc") / std::to_string(user.pid());
    return std::filesystem::read_symlink(proc / "exe", ec).filename() == "sleep" &&
           std::filesystem::read_symlink(proc / "cwd", ec) == inside;
  })) << user.output();

  start_updater();
  EXPECT_TRUE(eventually([&] { return logged("[elevated] installer image removed [" + folder.string() + "]"); }));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(logged("[elevated] installer image kept while in use [" + folder.string() + "]"));
  user.kill(SIGKILL);
  user.wait();
}

// Every refusal is answered, runs nothing and leaves no folder behind.
TEST_F(installer, an_image_that_is_not_signed_so_or_holds_more_than_files_is_refused_and_nothing_runs) {
  using change = std::function<void(const std::filesystem::path&)>;
  auto const program = std::filesystem::path("CadroInstaller.app/Contents/MacOS/CadroInstaller");
  struct row {
    const char* what;
    update_testing::signing_keys::key key;
    change alter;
    std::string text;
  };
  const row rows[] = {
      {"signed by another key", update_testing::signing_keys::stranger, {}, "installer not signed"},
      {"a byte of the program changed", update_testing::installer_key,
       [&](const std::filesystem::path& stage) {
         auto bytes = read_file(stage / program);
         bytes[bytes.size() / 2] ^= 1;
         write_file(stage / program, bytes);
       },
       "installer not signed"},
      {"without its signature", update_testing::installer_key,
       [&](const std::filesystem::path& stage) { std::filesystem::remove(stage / (program.string() + ".sig")); },
       "installer not signed"},
      {"without its installer program", update_testing::installer_key,
       [&](const std::filesystem::path& stage) { std::filesystem::remove(stage / program); },
       "installer image holds no installer program"},
      {"a link in the image", update_testing::installer_key,
       [&](const std::filesystem::path& stage) {
         std::filesystem::create_symlink("/etc/shadow", stage / "CadroInstaller.app" / "shadow");
       },
       "installation couldn't start"},
      {"the program is a link", update_testing::installer_key,
       [&](const std::filesystem::path& stage) {
         std::filesystem::rename(stage / program, stage / "CadroInstaller.app" / "real");
         std::filesystem::create_symlink("../../real", stage / program);
       },
       "installation couldn't start"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove(updates() / "bad.dmg");
    update_testing::write_installer_image(updates() / "bad.dmg", CADRO_TEST_INSTALLER, r.key, r.alter);
    auto const reply = launch("bad.dmg");
    EXPECT_EQ(code(reply), "FAULTED") << reply.dump();
    EXPECT_EQ(what(reply), r.text);
    EXPECT_TRUE(volumes_empty());
  }
  EXPECT_TRUE(eventually([&] {
    return logged("[elevated] the installer image holds no installer program [" + program.string() + "]");
  }));

  // An entry that climbs out of the folder, appended by tar.
  std::filesystem::remove(updates() / "bad.dmg");
  update_testing::write_installer_image(updates() / "bad.dmg", CADRO_TEST_INSTALLER);
  write_file(root() / "x", "outside");
  std::filesystem::create_directories(root() / "stage");
  auto const appended = hvx::testing::run_command("cd '" + (root() / "stage").string() + "' && tar -P -rf '" +
                                                  (updates() / "bad.dmg").string() + "' ../x 2>&1");
  ASSERT_EQ(appended.status, 0) << appended.output;
  auto const climbing = launch("bad.dmg");
  EXPECT_EQ(what(climbing), "installation couldn't start") << climbing.dump();
  EXPECT_TRUE(eventually([&] { return logged("[elevated] installer image entry refused [../x]"); }));
  EXPECT_TRUE(volumes_empty());
  EXPECT_FALSE(std::filesystem::exists(local() / "cadro" / "x"));

  // Names and files that are no installer image of the updates folder.
  write_file(updates() / "plain", "no signature beside it");
  for (auto const& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"a/b.dmg", "installer name cannot be a path"},
           {"../Updates/bad.dmg", "installer name cannot be a path"},
           {"missing.dmg", "installation couldn't start"},
           {"plain", "installer not signed"}}) {
    auto const reply = launch(name);
    EXPECT_EQ(code(reply), "FAULTED") << name;
    EXPECT_EQ(what(reply), text) << name;
  }
  EXPECT_EQ(what(ask("SET", "/internal/elevated/launch_installer")), "launch_installer wrong format");
  EXPECT_TRUE(update_testing::installer_runs().empty()) << "nothing ran";
}

// What comes back on a connection of the test's own, read without checking who sent it, to
// one request: the answer (null when none came) and whether the updater closed the
// connection afterwards.
struct unchecked_answer {
  json answer;
  bool closed = false;
};
unchecked_answer ask_unchecked(const std::filesystem::path& service, const json& request) {
  unchecked_answer got;
  int const fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, service.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "no connection to " << service << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return got;
  }
  std::string const packet = json{{"", request.dump()}}.dump();
  EXPECT_EQ(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_EOR), static_cast<ssize_t>(packet.size()));
  std::vector<char> buffer(1 << 18);
  for (int packets = 0; packets < 2; ++packets) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) break;
    ssize_t const n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      got.closed = true;
      break;
    }
    auto const dictionary = json::parse(std::string(buffer.data(), static_cast<std::size_t>(n)), nullptr, false);
    if (dictionary.is_object() && dictionary.contains("") && dictionary[""].is_string()) {
      got.answer = json::parse(dictionary[""].get<std::string>(), nullptr, false);
    }
  }
  ::close(fd);
  return got;
}

// A file of the machine that the check of every peer rests on and that others may change (the
// data folder that holds the program table, as an installation under umask 002 or 000 made it,
// or the agent's program) refuses the agent: its request is answered with the reason, which
// names that file, and the connection ends. The agent's own end reads the answer where it can
// still check the updater; where the same folder keeps it from that, it reads nothing from a
// process it cannot check, and its link ends at once instead of waiting for an answer.
TEST_F(installer, a_launch_refused_for_a_file_of_the_machine_that_others_may_change_is_answered_with_its_name) {
  auto const table = local() / "cadro" / "programs.json";
  auto const data_folder = std::filesystem::canonical(local() / "cadro");
  auto const request = message("SET", "/internal/elevated/launch_installer",
                               {{"@type", "type.googleapis.com/hvx.protocol.updates.AppUpdate"},
                                {"installerName", "Cadro-99.dmg"}});
  auto const expect_refusal = [&](const json& answer, const std::string& reason) {
    if (!answer.is_object()) {
      ADD_FAILURE() << "no answer to the refused request: " << answer.dump();
      return;
    }
    EXPECT_EQ(code(answer), "UNAUTHORIZED") << answer.dump();
    EXPECT_EQ(what(answer), "Peer refused: " + reason) << answer.dump();
    EXPECT_EQ(answer.value("msgId", ""), "m") << answer.dump();
    EXPECT_EQ(answer.value("verb", ""), "SET") << answer.dump();
    EXPECT_EQ(answer.value("path", ""), "/internal/elevated/launch_installer") << answer.dump();
    EXPECT_FALSE(answer.contains("payload")) << "nothing of the refused request's payload goes back";
    EXPECT_TRUE(eventually([&] { return logged("] does not satisfy [") && logged("]: " + reason); }))
        << read_file(log_file());
  };
  // The updater readies the data folder at its start, as far as its crash store's: once it
  // answers, the start is over and the modes below stand until a request it serves readies again.
  ask("GET", "/internal/elevated/autolaunch");
  for (mode_t const mode : {mode_t{0775}, mode_t{0777}}) {
    SCOPED_TRACE("the data folder's mode " + std::to_string(mode));
    ASSERT_EQ(::chmod(data_folder.c_str(), mode), 0);
    std::string const reason = "program table " + table.string() + " is not trusted: the folder " +
                               data_folder.string() + " on its way may be changed by others";
    auto const got = ask_unchecked(service(), request);
    expect_refusal(got.answer, reason);
    EXPECT_TRUE(got.closed);
    auto agent = start_client({request});
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->output(), "disconnected\n") << "no answer taken from an updater it cannot check";
    ASSERT_EQ(::chmod(data_folder.c_str(), 0755), 0);
  }

  // The agent's program that others may change: the agent checks the updater and reads why.
  ASSERT_EQ(::chmod(agent_.c_str(), 0775), 0);
  auto agent = start_client({request});
  auto const answers = answers_of(*agent);
  ASSERT_EQ(answers.size(), 1u) << agent->output();
  expect_refusal(answers[0], "program " + agent_.string() + " is not trusted");
  EXPECT_NE(agent->output().find("\ndisconnected\n"), std::string::npos) << agent->output();
  ASSERT_EQ(::chmod(agent_.c_str(), 0755), 0);

  // Mended, the same request is served.
  EXPECT_EQ(what(ask("SET", "/internal/elevated/launch_installer",
                     {{"@type", "type.googleapis.com/hvx.protocol.updates.AppUpdate"}, {"installerName", "a/b.dmg"}})),
            "installer name cannot be a path");
  EXPECT_TRUE(update_testing::installer_runs().empty()) << "nothing ran";
}

// Another user's link at the images folder's name, leading to a folder of root's, or their own
// folder there holding a FIFO: removed and said; the image is attached in root's own folder, from
// which its installer runs, and nothing lands in theirs or in what their link names.
TEST_F(installer, another_users_entry_at_the_images_folder_is_removed_and_the_image_runs_from_roots_own) {
  auto const victim = root() / "victim";
  write_file(victim / "kept", "root's\n");
  ::chmod(victim.c_str(), 0755);
  struct row {
    const char* what;
    std::function<void()> plant;
    std::string said;
  };
  std::string const in_data = " " + volumes().string() + " in the suite's data folder is removed";
  row const rows[] = {
      {"their link to a folder of root's", [&] { plant_link(volumes(), victim); }, "uid 65534's link" + in_data},
      {"their folder holding a FIFO",
       [&] {
         plant_folder(volumes());
         plant_fifo(volumes() / "CadroUpdater-0b6d3e21-5f4c-4d8e-9a17-c3e2f8b04a95");
       },
       "uid 65534's folder" + in_data},
  };
  // Its start is over once it answers: what is planted now meets the launch's own readying.
  ask("GET", "/internal/elevated/autolaunch");
  update_testing::write_installer_image(updates() / "Cadro-99.dmg", CADRO_TEST_INSTALLER);
  std::size_t runs = 0;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.what);
    std::filesystem::remove_all(volumes());
    r.plant();
    auto const started = launch("Cadro-99.dmg");
    EXPECT_EQ(code(started), "SUCCESS") << started.dump();
    ASSERT_TRUE(eventually([&] { return update_testing::installer_runs().size() == runs + 1; }));
    ++runs;
    std::filesystem::path const exe = update_testing::installer_runs().back()["exe"].get<std::string>();
    EXPECT_EQ(exe.parent_path().parent_path().parent_path().parent_path().parent_path(), volumes()) << exe;
    EXPECT_TRUE(is_folder(volumes()));
    EXPECT_EQ(entry_owner(volumes()), 0u);
    EXPECT_EQ(mode_of(volumes()), 0700u);
    EXPECT_EQ(tree_of(victim), std::vector<std::string>{"kept"});
    EXPECT_EQ(mode_of(victim), 0755u);
    EXPECT_TRUE(eventually([&] { return logged(r.said); })) << r.said;
    ASSERT_TRUE(eventually([&] { return volumes_empty(); })) << "the run's folder goes with its installer";
  }
}

class autolaunch : public elevated_updater {
 protected:
  std::filesystem::path entry() const { return root() / "xdg" / "autostart" / "com.harvenix.cadro.launcher.desktop"; }
  json set(bool value) {
    return ask("SET", "/internal/elevated/autolaunch",
               {{"@type", "type.googleapis.com/hvx.protocol.util.BoolValue"}, {"value", value}});
  }
};

constexpr char entry_text[] =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Cadro\n"
    "Actions=Open;\n"
    "Exec=/opt/Cadro.app/Contents/MacOS/Cadro\n"
    "# the user interface\n"
    "\n"
    "[Desktop Action Open]\n"
    "Name=Open\n"
    "Exec=/opt/Cadro.app/Contents/MacOS/Cadro --open\n";
constexpr char hidden_text[] =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Cadro\n"
    "Actions=Open;\n"
    "Exec=/opt/Cadro.app/Contents/MacOS/Cadro\n"
    "# the user interface\n"
    "\n"
    "Hidden=true\n"
    "[Desktop Action Open]\n"
    "Name=Open\n"
    "Exec=/opt/Cadro.app/Contents/MacOS/Cadro --open\n";

// The start at log-in is the entry without "Hidden=true": switched on and
// off, the other lines stay; each answer rewrites the file, 0644.
TEST_F(autolaunch, switches_the_autostart_entry_and_keeps_its_other_lines) {
  start_updater();
  struct row {
    const char* before;
    bool value;
    const char* after;
  };
  const row rows[] = {
      {hidden_text, true, entry_text},
      {entry_text, true, entry_text},
      {entry_text, false, hidden_text},
      {hidden_text, false, hidden_text},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(std::string(r.value ? "true on " : "false on ") + (r.before == entry_text ? "shown" : "hidden"));
    std::filesystem::remove(entry());
    write_file(entry(), r.before);
    ::chmod(entry().c_str(), 0600);
    struct stat before {};
    ::stat(entry().c_str(), &before);
    auto const reply = set(r.value);
    EXPECT_EQ(code(reply), "SUCCESS") << reply.dump();
    EXPECT_EQ(read_file(entry()), r.after);
    EXPECT_EQ(mode_of(entry()), 0644u);
    struct stat after {};
    ::stat(entry().c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino) << "written anew";
    auto const check = hvx::testing::run_command("desktop-file-validate '" + entry().string() + "' 2>&1");
    EXPECT_EQ(check.status, 0) << check.output;
  }
  // One switch on and one off in the four rows, each logged once.
  auto const count = [&](const std::string& line) {
    auto const lines = log_lines();
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_TRUE(eventually([&] {
    return count("[elevated] RunAtLoad entry added") == 1 && count("[elevated] RunAtLoad entry removed") == 1;
  }));
  EXPECT_EQ(count("[elevated] configuring autolaunch"), 4);
  auto const left = std::distance(std::filesystem::directory_iterator(entry().parent_path()), {});
  EXPECT_EQ(left, 1) << "no temporary file stays";

  std::filesystem::remove(entry());
  auto const missing = set(true);
  EXPECT_EQ(code(missing), "FAULTED");
  EXPECT_EQ(what(missing), "failed to load GUI launcher plist");
  EXPECT_FALSE(std::filesystem::exists(entry())) << "none is made";
  std::filesystem::create_symlink(root() / "elsewhere.desktop", entry());
  write_file(root() / "elsewhere.desktop", entry_text);
  EXPECT_EQ(what(set(false)), "failed to load GUI launcher plist") << "a link is not followed";
  EXPECT_EQ(read_file(root() / "elsewhere.desktop"), entry_text);
  std::filesystem::remove(entry());
  write_file(entry(), "no group\n");
  EXPECT_EQ(what(set(false)), "failed to load GUI launcher plist");
  EXPECT_EQ(what(ask("GET", "/internal/elevated/autolaunch")), "wrong format of autolaunch request");
}

}  // namespace
