// The peer-identity check against real processes and a real program table.
#include "platform/peer_identity/peer_identity.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"

namespace hvx::platform::peer_identity {
namespace {

// Checks live processes against program tables written under a fresh CADRO_ROOT. A test starts
// sleep or a copy of it, writes a table with the path, hash or mode it needs, and compares the
// verdict's status with the errno value expected. Since the table is read anew on each check, one
// process can serve several tables in turn. The last test needs root, because it forks a child
// that drops to another user before checking.
constexpr const char* identifier = "com.harvenix.cadro.agent";
constexpr const char* team = "K7M2RT9XNB";

// A real second process running an executable for 30 seconds at most.
class running_process {
 public:
  // The argument is the number of seconds, so the executable has to be sleep or a copy of it; one
  // left behind ends by itself.
  explicit running_process(const std::filesystem::path& executable) : process_({executable.string(), "30"}) {}
  void end() {
    process_.kill(SIGKILL);
    // Waiting reaps the process, so that its pid no longer names it when end returns.
    process_.wait();
  }
  pid_t pid() const { return process_.pid(); }

 private:
  hvx::testing::test_process process_;
};

class peer_identity_test : public hvx::testing::cadro_root_test {
 protected:
  // Dereferenced without a test because both constants keep to the identifier alphabet.
  requirement agent() { return *requirement::create(identifier, team); }

  void write_table(const std::string& path, const std::string& sha256 = "", mode_t mode = 0644) {
    // Joined without escaping, so a path with a quote or a backslash would break the JSON. With no
    // hash the entry is just {"path": "/usr/bin/sleep"}.
    std::string entry = "{\"path\": \"" + path + "\"" + (sha256.empty() ? "" : ", \"sha256\": \"" + sha256 + "\"") + "}";
    write_raw_table("{\"programs\": {\"" + std::string(identifier) + "\": " + entry + "}}", mode);
  }
  // The mode is set after the write, so the table has exactly these bits whatever the umask.
  void write_raw_table(const std::string& text, mode_t mode = 0644) {
    hvx::testing::write_file(program_table_file(), text);
    ::chmod(program_table_file().c_str(), mode);
  }
  static std::string sha256_of(const std::string& path) {
    // An outside tool gives the expected hash, so the test does not lean on the code it tests. The
    // first 64 characters leave out the newline.
    return hvx::testing::run_command("sha256sum " + path + " | cut -d' ' -f1").output.substr(0, 64);
  }
};

// Has to be an executable file of its own that passes the trust check, since the passing cases
// rest on it.
constexpr const char* sleep_program = "/usr/bin/sleep";

TEST_F(peer_identity_test, requirement_text_names_identifier_and_team) {
  EXPECT_EQ(agent().text(),
            "anchor apple generic and identifier com.harvenix.cadro.agent and certificate leaf[subject.OU] = "
            "\"K7M2RT9XNB\"");
  int status = 0;
  EXPECT_FALSE(requirement::create("", team, &status));
  EXPECT_EQ(status, EINVAL);
  // The quote and the spaces are each outside the alphabet; let through, they would add a clause
  // to the requirement's text.
  EXPECT_FALSE(requirement::create("com.x\" or true", team, &status));
  EXPECT_FALSE(requirement::create(identifier, "K7M2 RT9XNB", &status));
}

TEST_F(peer_identity_test, program_table_lies_in_the_local_suite_folder) {
  EXPECT_EQ(program_table_file(), root() / "local" / "cadro" / "programs.json");
}

TEST_F(peer_identity_test, a_process_running_the_named_executable_passes) {
  running_process peer(sleep_program);
  ASSERT_GT(peer.pid(), 0);
  write_table(sleep_program);
  verdict result = check(agent(), peer.pid());
  EXPECT_TRUE(result.passed()) << result.reason;

  // The first check took the path without the hash comparison; this one adds it, on the same
  // process.
  write_table(sleep_program, sha256_of(sleep_program));
  result = check(agent(), peer.pid());
  EXPECT_TRUE(result.passed()) << result.reason;
}

TEST_F(peer_identity_test, refusals) {
  running_process peer(sleep_program);
  ASSERT_GT(peer.pid(), 0);
  struct refusal_case {
    const char* name;
    std::function<void()> given;
    int status;
    // Left empty, the wording of the reason is not compared.
    std::filesystem::path loose = {};  // the folder the reason names, where one is loose
  };
  // Well formed, so it gets through the parser and fails only at the comparison with EACCES, while
  // "abc" below is stopped in the parser with EINVAL.
  const std::string wrong_hash(64, 'a');
  refusal_case cases[] = {
      {"no table", [] {}, ENOENT},
      {"another executable", [&] { write_table("/usr/bin/true"); }, EACCES},
      {"another hash", [&] { write_table(sleep_program, wrong_hash); }, EACCES},
      {"table writable by the group", [&] { write_table(sleep_program, "", 0664); }, EPERM},
      {"identifier missing", [&] { write_raw_table("{\"programs\": {}}"); }, ENOENT},
      {"malformed table", [&] { write_raw_table("{\"programs\": ["); }, EINVAL},
      {"relative path", [&] { write_table("usr/bin/sleep"); }, EINVAL},
      {"malformed hash", [&] { write_table(sleep_program, "abc"); }, EINVAL},
      {"table reached through a link",
       [&] {
         write_table(sleep_program);
         // The table keeps its content and mode under the new name, so the link is the only thing
         // left to refuse.
         std::filesystem::rename(program_table_file(), root() / "elsewhere.json");
         std::filesystem::create_symlink(root() / "elsewhere.json", program_table_file());
       },
       EPERM},
      {"table in a folder others may write",
       [&] {
         write_table(sleep_program);
         ::chmod(program_table_file().parent_path().c_str(), 0777);
       },
       EPERM, std::filesystem::weakly_canonical(program_table_file().parent_path())},
      {"a folder further up writable by the group",
       [&] {
         write_table(sleep_program);
         ::chmod(local().c_str(), 0775);
       },
       EPERM, std::filesystem::weakly_canonical(local())},
  };
  for (const refusal_case& c : cases) {
    // Each case starts with no table and with both folders back at 0755; otherwise the 0777 of one
    // case would make the next fail with EPERM for the wrong reason. Removing a link leaves its
    // target alone.
    std::filesystem::remove(program_table_file());
    ::chmod(program_table_file().parent_path().c_str(), 0755);
    ::chmod(local().c_str(), 0755);
    c.given();
    verdict result = check(agent(), peer.pid());
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.reason;
    EXPECT_FALSE(result.reason.empty()) << c.name;
    // The reason is expected to name the resolved folder, which is why the cases give canonical
    // paths.
    if (!c.loose.empty()) {
      EXPECT_NE(result.reason.find("the folder " + c.loose.string() + " on its way may be changed by others"),
                std::string::npos)
          << c.name << ": " << result.reason;
    }
  }
}

// Where others may write, they may not replace what is ours: a sticky folder
// (as /tmp is) holds a trusted table, and so does a folder reached through a
// link whose own way is trusted.
TEST_F(peer_identity_test, sticky_folders_and_linked_folders_on_a_trusted_way_pass) {
  running_process peer(sleep_program);
  ASSERT_GT(peer.pid(), 0);
  write_table(sleep_program);
  const auto folder = program_table_file().parent_path();
  ::chmod(folder.c_str(), 01777);
  verdict result = check(agent(), peer.pid());
  EXPECT_TRUE(result.passed()) << result.reason;

  ::chmod(folder.c_str(), 0755);
  // The mode is back at 0755, so this second half tests the link alone. The table moves along
  // inside the folder.
  std::filesystem::rename(folder, root() / "real-cadro");
  std::filesystem::create_directory_symlink(root() / "real-cadro", folder);
  result = check(agent(), peer.pid());
  EXPECT_TRUE(result.passed()) << result.reason;
}

TEST_F(peer_identity_test, a_copy_of_the_program_is_not_the_program) {
  // Same bytes, other file: only the installed executable counts.
  std::filesystem::path copy = root() / "sleep-copy";
  std::filesystem::copy_file(sleep_program, copy);
  running_process peer(copy);
  ASSERT_GT(peer.pid(), 0);
  // The hash fits the copy too, so only the device and inode can tell the two files apart.
  write_table(sleep_program, sha256_of(sleep_program));
  EXPECT_EQ(check(agent(), peer.pid()).status, EACCES);
}

TEST_F(peer_identity_test, an_executable_writable_by_others_is_not_trusted) {
  std::filesystem::path copy = root() / "sleep-copy";
  std::filesystem::copy_file(sleep_program, copy);
  ::chmod(copy.c_str(), 0777);
  // The process and the table name the same file, so the comparison of images passes and EPERM can
  // only come from the trust check.
  running_process peer(copy);
  ASSERT_GT(peer.pid(), 0);
  write_table(copy.string());
  EXPECT_EQ(check(agent(), peer.pid()).status, EPERM);
}

TEST_F(peer_identity_test, a_process_that_has_gone_fails) {
  running_process peer(sleep_program);
  // Kept before the process ends, as the number is still needed afterwards.
  pid_t pid = peer.pid();
  peer.end();
  // The table is in order, so the lookup succeeds and ESRCH comes from opening the image of the
  // process that has gone.
  write_table(sleep_program);
  EXPECT_EQ(check(agent(), pid).status, ESRCH);
}

TEST_F(peer_identity_test, socket_peer_reports_the_connecting_process) {
  int pair[2];
  // One process makes both ends, so the peer reported has to be the test itself.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  auto peer = socket_peer(pair[0]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::geteuid());
  ::close(pair[0]);
  ::close(pair[1]);

  int error = 0;
  EXPECT_FALSE(socket_peer(-1, &error));
  EXPECT_EQ(error, EBADF);
}

// A user cannot open the running image of a root process; the updater runs as
// root while the agent checks it as the user.
TEST_F(peer_identity_test, a_root_peer_that_cannot_be_inspected_passes_by_its_trusted_program_and_name) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a check as another user";
  running_process peer(sleep_program);
  ASSERT_GT(peer.pid(), 0);
  // The child runs as another user and has to pass through this folder to reach the table.
  std::filesystem::permissions(root(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  // What a check made as user 65534 says: 0 passed, else the verdict's status.
  auto check_as_nobody = [&](bool with_credentials) {
    // Giving up root cannot be undone, so it happens in a child. The child leaves by _exit, so the
    // fixture's teardown runs only in the parent.
    pid_t child = ::fork();
    if (child == 0) {
      // The group goes first, because after setuid the process may no longer change it. 100 lies
      // above the 99 at which statuses are capped, so a failed switch cannot pass for a verdict.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      verdict result = with_credentials ? check(agent(), credentials{peer.pid(), 0, 0}) : check(agent(), peer.pid());
      ::_exit(result.status > 99 ? 99 : result.status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // -1 stands for a child ended by a signal, which matches none of the values expected.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  write_table(sleep_program);
  EXPECT_EQ(check_as_nobody(true), 0);
  EXPECT_EQ(check_as_nobody(false), ESRCH);  // without the kernel's word that it is root
  // This program's file is expected to pass the trust check, so the refusal comes from the names:
  // the process is "sleep", the entry asks for "true".
  write_table("/usr/bin/true");
  EXPECT_EQ(check_as_nobody(true), EACCES);  // a root process of another name
  peer.end();
}

}  // namespace
}  // namespace hvx::platform::peer_identity
