// The base folders with and without CADRO_ROOT.
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::cadro_root_test;
namespace pf = hvx::platform;

// Each test starts with CADRO_ROOT set by the base fixture, so the first checks the folders under
// root() and the second has to unset the variable to reach the Linux defaults.
class folders_test : public cadro_root_test {};

TEST_F(folders_test, cadro_root_moves_every_base_folder_under_it) {
  EXPECT_EQ(pf::user_app_support_folder(), root() / "user");
  EXPECT_EQ(pf::local_app_support_folder(), root() / "local");
  EXPECT_EQ(pf::applications_folder(), root() / "apps");
  // The user's runtime folder lies inside the shared one, run/user within run. The key store sits
  // beside local here, though without CADRO_ROOT it is below /var/lib.
  EXPECT_EQ(pf::user_runtime_folder(), root() / "run" / "user");
  EXPECT_EQ(pf::shared_runtime_folder(), root() / "run");
  EXPECT_EQ(pf::key_store_folder(), root() / "keys");
  EXPECT_EQ(pf::user_caches_folder(), root() / "cache");
  EXPECT_EQ(pf::system_log_folder(), root() / "log");
}

TEST_F(folders_test, without_cadro_root_the_linux_folders_are_used) {
  ::unsetenv("CADRO_ROOT");
  const char* home = std::getenv("HOME");
  // Copied because the setenv of HOME further down may invalidate the pointer getenv returned;
  // after that, home serves only for the null check.
  std::string saved_home = home != nullptr ? home : "";
  ::setenv("XDG_DATA_HOME", "/home/someone/data", 1);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  ::setenv("XDG_CACHE_HOME", "/home/someone/caches", 1);
  // Absolute XDG values come back as they are, with nothing appended.
  EXPECT_EQ(pf::user_app_support_folder(), "/home/someone/data");
  EXPECT_EQ(pf::user_caches_folder(), "/home/someone/caches");
  EXPECT_EQ(pf::user_runtime_folder(), "/run/user/4242");
  EXPECT_EQ(pf::local_app_support_folder(), "/var/lib");
  EXPECT_EQ(pf::applications_folder(), "/opt");
  EXPECT_EQ(pf::shared_runtime_folder(), "/run");
  EXPECT_EQ(pf::key_store_folder(), "/var/lib/cadro-keys");
  EXPECT_EQ(pf::system_log_folder(), "/var/log");

  // Relative XDG values are invalid and fall back to the defaults.
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_CACHE_HOME", "relative/caches", 1);
  EXPECT_EQ(pf::user_app_support_folder(), "/home/someone/.local/share");
  EXPECT_EQ(pf::user_caches_folder(), "/home/someone/.cache");
  ::unsetenv("XDG_CACHE_HOME");
  // Here the variable is unset, not relative: the default is built from the effective uid, so uid
  // 1000 gives /run/user/1000.
  EXPECT_EQ(pf::user_runtime_folder(), "/run/user/" + std::to_string(geteuid()));
  ::unsetenv("XDG_DATA_HOME");
  if (home != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
