// Whose the installer's bundle must be before its scripts run: every folder
// on its way from "/" and everything in it root's or the running user's, and
// written by no one else.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "common/testing/cadro_root_test.h"
#include "installer/core/bundle_owners.h"

namespace hvx::installer {
namespace {

using hvx::testing::write_file;

// Only the modes and owners of the tree matter to these cases: nothing made here is ever run, so
// the script stays without an execute bit.
class installer_bundle_owners : public hvx::testing::cadro_root_test {
 protected:
  // "<root>/image/CadroInstaller.app" with a program, a script and a deployment file.
  std::filesystem::path make_bundle() {
    // Each row starts from a fresh tree, so no mode, owner or link left by the row before can
    // decide its result.
    std::filesystem::remove_all(root() / "image");
    auto const bundle = root() / "image" / "CadroInstaller.app";
    write_file(bundle / "Contents" / "MacOS" / "CadroInstaller", "program");
    write_file(bundle / "Contents" / "Resources" / "application-scripts" / "preinstall", "#!/bin/sh\n");
    write_file(bundle / "Contents" / "Resources" / "deployment" / "service.json", "{}");
    // The modes are set outright, so the umask of the test run has no say. The walk yields what
    // lies below "image" but not "image" itself, which therefore gets its own chmod afterwards.
    for (auto const& entry : std::filesystem::recursive_directory_iterator(root() / "image")) {
      ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    ::chmod((root() / "image").c_str(), 0700);
    return bundle;
  }
};

TEST_F(installer_bundle_owners, a_bundle_anyone_else_could_change_is_named_with_why) {
  uid_t const me = ::geteuid();
  uid_t nobody = 0;
  // Without such an account the value stays 0, and the rows that need another user are skipped
  // below.
  if (struct passwd* entry = ::getpwnam("nobody")) nobody = entry->pw_uid;
  // Run as uid 1000 this reads ", not to uid 1000 or 0"; run as root, ", not to uid 0", since
  // naming root twice would say nothing more.
  std::string const not_mine = ", not to uid " + std::to_string(me) + (me == 0 ? "" : " or 0");
  struct row {
    const char* name;
    const char* changed;  // below the bundle's folder ("image" the folder that holds it, "" the bundle)
    std::function<void(const std::filesystem::path&)> change;
    const char* why;  // nullptr: the bundle passes
    bool needs_root = false;
  };
  auto const mode = [](mode_t m) { return [m](const std::filesystem::path& p) { ::chmod(p.c_str(), m); }; };
  // The sticky bit excuses only the folder that holds the bundle: mode 01777 passes on "image" and
  // fails on the deployment folder inside the bundle. Modes 0775 and 0646 each open one write bit,
  // the group's and the others', and either is enough.
  row const rows[] = {
      {"a private folder", "", [](const std::filesystem::path&) {}, nullptr},
      {"its folder others may write", "image", mode(0777), "others may write it"},
      {"its folder group-writable", "image", mode(0770), "others may write it"},
      {"its folder sticky, as /tmp", "image", mode(01777), nullptr},
      {"a sticky folder inside it", "Contents/Resources/deployment", mode(01777), "others may write it"},
      {"a script its group may write", "Contents/Resources/application-scripts/preinstall", mode(0775),
       "others may write it"},
      {"a deployment file others may write", "Contents/Resources/deployment/service.json", mode(0646),
       "others may write it"},
      {"a deployment file that is a link", "Contents/Resources/deployment/service.json",
       [](const std::filesystem::path& p) {
         // The file has to go first, because create_symlink fails on a name that exists.
         std::filesystem::remove(p);
         std::filesystem::create_symlink("/etc/hostname", p);
       },
       "it is a symbolic link"},
      {"the bundle another user's", "", [nobody](const std::filesystem::path& p) { ::chown(p.c_str(), nobody, nobody); },
       "it belongs to uid 65534", true},
      {"its program another user's", "Contents/MacOS/CadroInstaller",
       [nobody](const std::filesystem::path& p) { ::chown(p.c_str(), nobody, nobody); }, "it belongs to uid 65534",
       true},
      {"its folder another user's", "image",
       [nobody](const std::filesystem::path& p) { ::chown(p.c_str(), nobody, nobody); }, "it belongs to uid 65534",
       true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // Only root can give a file away, and the expected text has 65534 written into it.
    if (r.needs_root && (me != 0 || nobody != 65534)) continue;
    auto const bundle = make_bundle();
    std::string const changed = r.changed;
    // An empty name is handled apart because appending an empty path would add a trailing
    // separator, and the comparison with the reported path would then fail.
    auto const path = changed == "image" ? root() / "image" : changed.empty() ? bundle : bundle / changed;
    r.change(path);
    auto const open = bundle_open_to_others(bundle);
    if (r.why == nullptr) {
      EXPECT_FALSE(open) << open->path << ": " << open->why;
      continue;
    }
    ASSERT_TRUE(open);
    EXPECT_EQ(open->path, path);
    std::string const why = r.why;
    // The owner's reason ends with the uid running the test, which the table cannot hold, so it is
    // joined on here.
    EXPECT_EQ(open->why, why == "it belongs to uid 65534" ? why + not_mine : why);
  }
}

}  // namespace
}  // namespace hvx::installer
