// The console user's display as root takes it: local names only, and the
// user's authority file read once, bounded, only when it is the user's own
// regular file, keeping the entries that serve the display.
#include "platform/session/x_display.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "common/testing/cadro_root_test.h"

namespace {

using namespace hvx::platform::session;
using hvx::testing::write_file;

constexpr uid_t nobody = 65534;

TEST(x_display, only_a_local_display_name_has_a_number) {
  struct row {
    const char* display;
    const char* number;  // null: no local display
  };
  const row rows[] = {
      {":0", "0"},        {":12", "12"},        {":3.1", "3"},         {":0.0", "0"},
      {"", nullptr},      {":", nullptr},       {"0", nullptr},        {"localhost:0", nullptr},
      {"unix:0", nullptr}, {":0.", nullptr},    {":x", nullptr},       {":1.2.3", nullptr},
      {"/tmp/launch-x/org.xquartz:0", nullptr}, {":-1", nullptr},      {": 1", nullptr},
      // Within an int, as the X library reads the number; past it the
      // number would wrap there to another display.
      {":2147483647", "2147483647"}, {":2147483648", nullptr}, {":99999999999", nullptr},
      {":1.99999999999", nullptr},   {":007", "7"},
  };
  for (auto const& r : rows) {
    auto const number = local_display_number(r.display);
    if (r.number == nullptr) {
      EXPECT_FALSE(number) << r.display;
    } else {
      ASSERT_TRUE(number) << r.display;
      EXPECT_EQ(*number, r.number) << r.display;
    }
  }
}

// One authority entry in the file's form.
std::string entry(unsigned family, const std::string& address, const std::string& number, const std::string& cookie) {
  std::string bytes;
  auto const u16 = [&](std::size_t v) {
    bytes += static_cast<char>((v >> 8) & 0xff);
    bytes += static_cast<char>(v & 0xff);
  };
  u16(family);
  for (auto const& field : {address, number, std::string("MIT-MAGIC-COOKIE-1"), cookie}) {
    u16(field.size());
    bytes += field;
  }
  return bytes;
}

std::string host() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

class x_authority : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  }
  // A file of the user (nobody) holding the bytes.
  std::filesystem::path users_file(const std::string& name, const std::string& bytes) {
    auto const file = root() / name;
    write_file(file, bytes);
    ::chown(file.c_str(), nobody, nobody);
    ::chmod(file.c_str(), 0600);
    return file;
  }
};

TEST_F(x_authority, only_the_entries_of_the_display_on_this_host_are_taken) {
  auto const wild_7 = entry(65535, "", "7", "wild-seven-cookie");
  auto const local_7 = entry(256, host(), "7", "local-seven-cook");
  auto const any_number = entry(256, host(), "", "any-number-cooki");
  auto const other_number = entry(65535, "", "8", "other-number-coo");
  auto const other_host = entry(256, host() + "-not", "7", "other-host-cooki");
  auto const tcp = entry(0, std::string("\x7f\0\0\x01", 4), "7", "internet-cookie!");
  auto const file = users_file("auth", other_number + wild_7 + other_host + local_7 + tcp + any_number);
  std::string reason;
  for (auto const* display : {":7", ":7.0", ":7.2"}) {
    auto const taken = authority_for_display(file, nobody, display, reason);
    ASSERT_TRUE(taken) << display << ": " << reason;
    EXPECT_EQ(*taken, wild_7 + local_7 + any_number) << display;
  }
  EXPECT_FALSE(authority_for_display(file, nobody, "localhost:7", reason));
  EXPECT_EQ(reason, "the display is no local one");
  auto const only_others = users_file("others", other_number + other_host);
  EXPECT_FALSE(authority_for_display(only_others, nobody, ":7", reason));
  EXPECT_EQ(reason, "no entry for the display");
}

// Whatever the user names that is not the user's own small regular file is
// refused before a byte is read; nothing waits on it.
TEST_F(x_authority, a_file_that_is_not_the_users_own_small_regular_file_is_refused) {
  auto const cookie = entry(65535, "", "7", "root-secret-cook");
  auto const roots = root() / "roots";
  write_file(roots, cookie);
  ::chmod(roots.c_str(), 0600);
  auto const link_to_roots = root() / "link";
  std::filesystem::create_symlink(roots, link_to_roots);
  auto const link_to_zero = root() / "zero";
  std::filesystem::create_symlink("/dev/zero", link_to_zero);
  auto const fifo = root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::chown(fifo.c_str(), nobody, nobody);
  auto const sparse = users_file("sparse", "");
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{1} << 40), 0);
  auto const just_over = users_file("big", std::string(authority_file_limit + 1, 'x'));
  auto const folder = root() / "folder";
  std::filesystem::create_directories(folder);
  ::chown(folder.c_str(), nobody, nobody);
  auto const broken = users_file("broken", cookie.substr(0, cookie.size() - 3));

  struct row {
    std::filesystem::path file;
    const char* reason;
  };
  const row rows[] = {
      {roots, "not a file of the user"},
      {link_to_roots, "a symbolic link"},
      {link_to_zero, "a symbolic link"},
      {"/dev/zero", "a device"},
      {fifo, "a FIFO"},
      {sparse, "larger than 65536 bytes"},
      {just_over, "larger than 65536 bytes"},
      {folder, "a folder"},
      {broken, "no authority file"},
      {root() / "missing", "cannot be opened: No such file or directory"},
      {"relative/Xauthority", "no absolute path"},
  };
  for (auto const& r : rows) {
    std::string reason;
    EXPECT_FALSE(authority_for_display(r.file, nobody, ":7", reason)) << r.file;
    EXPECT_EQ(reason, r.reason) << r.file;
  }
  // The same bytes in the user's own file are taken.
  std::string reason;
  auto const own = authority_for_display(users_file("own", cookie), nobody, ":7", reason);
  ASSERT_TRUE(own) << reason;
  EXPECT_EQ(*own, cookie);
}

TEST_F(x_authority, a_display_listens_on_its_abstract_socket) {
  // Numbers no server of this machine uses: a listener of the test's own on each kind.
  auto const listen = [](const std::string& path, bool abstract) {
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    socklen_t const length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  int abstract_fd = -1;
  int number = 0;
  for (number = 6100; number < 6200 && abstract_fd < 0; ++number) {
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) continue;
    abstract_fd = listen("/tmp/.X11-unix/X" + std::to_string(number), true);
    if (abstract_fd >= 0) break;
  }
  ASSERT_GE(abstract_fd, 0);
  EXPECT_TRUE(display_listens(":" + std::to_string(number)));
  EXPECT_TRUE(display_listens(":" + std::to_string(number) + ".0"));
  ::close(abstract_fd);
  EXPECT_FALSE(display_listens(":" + std::to_string(number)));
  EXPECT_FALSE(display_listens("localhost:" + std::to_string(number)));
}

}  // namespace
