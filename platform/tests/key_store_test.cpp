// The file-backed key store under CADRO_ROOT.
#include "platform/key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::cadro_root_test;
namespace ks = hvx::platform::key_store;

class key_store_test : public cadro_root_test {};

TEST_F(key_store_test, a_created_key_is_private_to_the_user_and_read_back_whole) {
  // No key has been created yet, so the read reports ENOENT in its result.
  EXPECT_EQ(ks::read("com.example").error, ENOENT);
  ASSERT_EQ(ks::create("com.example", "PEM TEXT\n"), 0);
  EXPECT_EQ(ks::key_file("com.example"), keys() / "com.example.pem");
  auto got = ks::read("com.example");
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.pem, "PEM TEXT\n");
  struct stat st {};
  ASSERT_EQ(::stat(ks::key_file("com.example").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(keys().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(key_store_test, the_second_creator_loses_and_reads_the_first_key) {
  ASSERT_EQ(ks::create("k", "first"), 0);
  // An existing key is refused with EEXIST, not replaced: had it been overwritten, the read below
  // would give "second".
  EXPECT_EQ(ks::create("k", "second"), EEXIST);
  EXPECT_EQ(ks::read("k").pem, "first");
  // Nothing of the loser stays behind.
  size_t files = 0;
  // Counts every entry in the folder, so a temporary file left by the refused create would make it
  // 2.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(keys())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(key_store_test, removing_twice_reports_the_missing_key) {
  ASSERT_EQ(ks::create("k", "x"), 0);
  EXPECT_EQ(ks::remove("k"), 0);
  EXPECT_EQ(ks::remove("k"), ENOENT);
}

}  // namespace
