// The console user's X authority as the real CadroUpdater takes it for the
// installer it launches: a session whose XAUTHORITY names root's file, a link
// (to root's file, or to /dev/zero), a FIFO or a sparse 1 TiB file of the
// user's gets no cookie of a file the user cannot read to the display the
// session names (a listener of the user's own, as a user may run on an
// abstract socket), and the update installs all the same within a minute.
// The user's own file reaches the installer as the updater's copy of it, so a
// link swapped in after the launch changes nothing. A session that names no
// authority (none, or a relative path) gives the installer an empty one:
// never the one the X library would find in the updater's HOME, root's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "installer/ui/tests/updater_launch_fixture.h"
#include "platform/devices/hex.hpp"

namespace hvx::installer {
namespace {

using hvx::testing::eventually;
using hvx::testing::read_file;
using hvx::updater_testing::nobody;

// An X server's stand-in, run by the user: it listens on the abstract socket
// of a free display number (printed), takes each client's connection setup
// (its authorisation name and data) and records it as hex, one line each.
constexpr char listener_script[] = R"PY(
import binascii, os, socket, sys
record = sys.argv[1]
for number in range(7000, 8000):
    if os.path.exists("/tmp/.X11-unix/X%d" % number):
        continue
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        server.bind("\0/tmp/.X11-unix/X%d" % number)
    except OSError:
        server.close()
        continue
    break
server.listen(8)
print(number, flush=True)
pad = lambda n: (n + 3) // 4 * 4
while True:
    client, _ = server.accept()
    client.settimeout(5)
    data = b""
    try:
        while True:
            chunk = client.recv(4096)
            if not chunk:
                break
            data += chunk
            if len(data) >= 12:
                order = "big" if data[0:1] == b"B" else "little"
                names = int.from_bytes(data[6:8], order)
                cookies = int.from_bytes(data[8:10], order)
                if len(data) >= 12 + pad(names) + pad(cookies):
                    break
    except OSError:
        pass
    client.close()
    with open(record, "a") as out:
        out.write(binascii.hexlify(data).decode() + "\n")
)PY";

std::string random_cookie() {
  std::random_device device;
  std::string cookie(16, '\0');
  for (auto& c : cookie) c = static_cast<char>(device() & 0xff);
  return cookie;
}

// A cookie as the display's probe records it.
std::string hex(const std::string& bytes) {
  return hvx::platform::to_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// An authority file's entry for any address of the display number.
std::string authority_entry(const std::string& number, const std::string& cookie) {
  std::string bytes = "\xff\xff";
  for (auto const& field : {std::string(), number, std::string("MIT-MAGIC-COOKIE-1"), cookie}) {
    bytes += static_cast<char>((field.size() >> 8) & 0xff);
    bytes += static_cast<char>(field.size() & 0xff);
    bytes += field;
  }
  return bytes;
}

enum class named { roots_file, link_to_roots_file, own_file_swapped_for_a_link, fifo, link_to_dev_zero, sparse_file,
                   own_file, nothing, a_relative_path };

struct authority_case {
  const char* name;
  named what;
  const char* refusal;  // the updater's reason; null when the installer gets an authority for the display
};
void PrintTo(const authority_case& c, std::ostream* os) { *os << c.name; }

class console_authority : public testing::updater_launched_installer,
                          public ::testing::WithParamInterface<authority_case> {
 protected:
  void SetUp() override {
    updater_launched_installer::SetUp();
    if (IsSkipped()) return;
    for (auto const& folder : {root() / "listener", root() / "home"}) {
      std::filesystem::create_directories(folder);
      ::chown(folder.c_str(), nobody, nobody);
    }
    hvx::testing::write_file(root() / "listener" / "listen.py", listener_script);
    listener_ = std::make_unique<hvx::testing::test_process>(
        std::vector<std::string>{"/usr/bin/python3", (root() / "listener" / "listen.py").string(),
                                 record_file().string()},
        root() / "listener.out", hvx::testing::test_process::start_as{nobody});
    ASSERT_TRUE(eventually([&] { return listener_->output().find('\n') != std::string::npos; })) << listener_->output();
    number_ = listener_->output().substr(0, listener_->output().find('\n'));
  }
  void TearDown() override {
    if (listener_) {
      listener_->kill(SIGKILL);
      listener_->wait();
    }
    updater_launched_installer::TearDown();
  }

  std::filesystem::path record_file() const { return root() / "listener" / "setups"; }
  std::string display() const { return ":" + number_; }

  // What the session names as its authority file, made as the case says
  // (empty: none).
  std::filesystem::path make_authority(named what, const std::filesystem::path& roots) {
    auto const home = root() / "home";
    auto const as_users = [](const std::filesystem::path& file) { ::lchown(file.c_str(), nobody, nobody); };
    auto const file = home / "Xauthority";
    switch (what) {
      case named::roots_file:
        return roots;
      case named::link_to_roots_file:
        std::filesystem::create_symlink(roots, file);
        break;
      case named::link_to_dev_zero:
        std::filesystem::create_symlink("/dev/zero", file);
        break;
      case named::fifo:
        ::mkfifo(file.c_str(), 0600);
        break;
      case named::sparse_file:
        hvx::testing::write_file(file, "");
        EXPECT_EQ(::truncate(file.c_str(), off_t{1} << 40), 0);
        break;
      case named::own_file:
      case named::own_file_swapped_for_a_link:
        hvx::testing::write_file(file, authority_entry(number_, own_cookie_));
        ::chmod(file.c_str(), 0600);
        break;
      case named::nothing:
        return {};
      case named::a_relative_path:
        return "Xauthority";
    }
    as_users(file);
    return file;
  }

  std::unique_ptr<hvx::testing::test_process> listener_;
  std::string number_;
  std::string const roots_cookie_ = random_cookie();
  std::string const own_cookie_ = random_cookie();
};

TEST_P(console_authority, no_cookie_the_user_cannot_read_reaches_the_display_and_the_update_installs) {
  auto const& c = GetParam();
  // Root's own authority for the display, a file the user cannot read; also
  // where the X library looks when it is given none, in the updater's HOME.
  auto const roots = root() / "roots-authority";
  hvx::testing::write_file(roots, authority_entry(number_, roots_cookie_));
  ::chmod(roots.c_str(), 0600);
  auto const roots_home = root() / "roots-home";
  std::filesystem::create_directories(roots_home);
  std::filesystem::copy_file(roots, roots_home / ".Xauthority");
  auto const named_file = make_authority(c.what, roots);
  std::string const session = "a" + std::to_string(::getpid());
  logind_ = std::make_unique<testing::fake_logind>(root() / "bus", nobody, "", session);
  std::vector<std::string> session_command{"/usr/bin/env", "XDG_SESSION_ID=" + session, "DISPLAY=" + display()};
  if (!named_file.empty()) session_command.push_back("XAUTHORITY=" + named_file.string());
  session_command.insert(session_command.end(), {"/bin/sleep", "600"});
  session_ = std::make_unique<hvx::testing::test_process>(session_command, root() / "session.out",
                                                          hvx::testing::test_process::start_as{nobody});

  auto const bundle = make_bundle({}, false);
  // Every open of the updater and of what it starts is recorded.
  ::setenv("LD_PRELOAD", CADRO_OPEN_PROBE_LIBRARY, 1);
  ::setenv("CADRO_OPEN_PROBE", opens_file().c_str(), 1);
  std::string const home = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::setenv("HOME", roots_home.c_str(), 1);
  start_system_updater();
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("CADRO_OPEN_PROBE");
  auto const started = std::chrono::steady_clock::now();
  launch(bundle);
  if (c.what == named::own_file_swapped_for_a_link) {
    // The user swaps the file checked for a link to root's file.
    auto const swapped = root() / "home" / "swapped";
    std::filesystem::create_symlink(roots, swapped);
    ::lchown(swapped.c_str(), nobody, nobody);
    std::filesystem::rename(swapped, named_file);
  }

  ASSERT_TRUE(eventually([&] { return logged("[elevated] installer ended ["); }, std::chrono::seconds(60)))
      << said() << read_file(log_file());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_TRUE(logged("[elevated] installer ended [0]")) << said();
  EXPECT_EQ(testing::installed_tree(apps()), testing::archive_tree(bundle));
  EXPECT_EQ(payload_check(bundle, apps()), "");

  auto const setups = read_file(record_file());
  EXPECT_EQ(setups.find(hex(roots_cookie_)), std::string::npos) << "root's cookie reached the user's display";
  EXPECT_TRUE(read_opens_of(roots).empty()) << "root's file was opened for reading";
  EXPECT_TRUE(read_opens_of(roots_home / ".Xauthority").empty()) << "root's own file was opened for reading";
  if (c.refusal != nullptr) {
    EXPECT_TRUE(logged("[elevated] the authority [" + named_file.string() + "] of the console user [" +
                       std::to_string(nobody) + "] is refused (" + c.refusal + "): the installer runs without a window"))
        << read_file(log_file());
    EXPECT_NE(said().find("CadroInstaller no display can be reached [no DISPLAY]: the update runs without a window"),
              std::string::npos)
        << said();
    // The installer's log says why the updater gave it none.
    EXPECT_NE(said().find("CadroInstaller started without a display: the authority [" + named_file.string() +
                          "] of the console user [" + std::to_string(nobody) + "] is refused (" + c.refusal + ")"),
              std::string::npos)
        << said();
    EXPECT_EQ(setups, "") << "no client came to the display";
  } else {
    bool const own = c.what == named::own_file || c.what == named::own_file_swapped_for_a_link;
    // The updater's copy of the user's own entries, or an empty authority,
    // went to the display, which did not take it.
    EXPECT_TRUE(logged("[elevated] installer on the display [" + display() + "] of the console user [" +
                       std::to_string(nobody) + "] with " + (own ? "its authority" : "an empty authority")))
        << read_file(log_file());
    EXPECT_NE(setups, "") << "the installer came to the display";
    if (own) {
      EXPECT_NE(setups.find(hex(own_cookie_)), std::string::npos) << setups;
    }
    auto const text = said();
    auto const refused = text.find("CadroInstaller the display [DISPLAY " + display() +
                                   "] refuses the installer's authority [XAUTHORITY " + volumes().string() + "/");
    EXPECT_NE(refused, std::string::npos) << text;
    EXPECT_EQ(text.find("no display can be reached"), std::string::npos) << text;
  }
  EXPECT_TRUE(eventually([&] { return volumes_empty(); })) << "the copy goes with its folder";
}

INSTANTIATE_TEST_SUITE_P(
    named_by_the_session, console_authority,
    ::testing::Values(authority_case{"roots_file", named::roots_file, "not a file of the user"},
                      authority_case{"a_link_to_roots_file", named::link_to_roots_file, "a symbolic link"},
                      authority_case{"a_link_swapped_in_after_the_launch", named::own_file_swapped_for_a_link, nullptr},
                      authority_case{"a_fifo", named::fifo, "a FIFO"},
                      authority_case{"a_link_to_dev_zero", named::link_to_dev_zero, "a symbolic link"},
                      authority_case{"a_sparse_file_of_one_tebibyte", named::sparse_file, "larger than 65536 bytes"},
                      authority_case{"the_users_own_file", named::own_file, nullptr},
                      authority_case{"none_beside_roots_own_in_the_updaters_home", named::nothing, nullptr},
                      authority_case{"a_relative_path_beside_roots_own_in_the_updaters_home", named::a_relative_path,
                                     nullptr}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hvx::installer
