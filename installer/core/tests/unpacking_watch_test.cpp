// What the progress measures through an installation: nothing until this
// installation's staging folder is made, then the bundle unpacked in it, then
// the bundle that took the suite's place; never what a cut-off run left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>

#include "common/testing/cadro_root_test.h"
#include "installer/core/install_script.h"
#include "installer/core/unpacking_watch.h"

namespace hvx::installer {
namespace {

using hvx::testing::write_file;
using stage = unpacking_watch::stage;

struct unpacking_case {
  const char* name;
  bool applications;  // the Applications folder stands before the installation
  bool installed;     // a suite stands in its place (an update)
  bool leftover;      // a cut-off run's staging folder, a bundle in it
  bool aside;         // an earlier installer's aside, which the pre-install script puts back in the suite's place
};
void PrintTo(const unpacking_case& c, std::ostream* os) { *os << c.name; }

class installer_unpacking : public hvx::testing::cadro_root_test {
 protected:
  std::filesystem::path staging() const { return apps() / ".Cadro.app.staging"; }
  std::filesystem::path target() const { return apps() / "Cadro.app"; }
};

class installer_unpacking_steps : public installer_unpacking,
                                  public ::testing::WithParamInterface<unpacking_case> {
 protected:

  // The pre-install script's part: what earlier runs left goes, then the
  // staging folder is made.
  void set_aside() const {
    auto const& c = GetParam();
    if (c.aside) {
      ASSERT_EQ(::rename(target().c_str(), (apps() / ".Cadro.app.replaced-1").c_str()), 0);
      ASSERT_EQ(::rename((apps() / ".Cadro.app.previous").c_str(), target().c_str()), 0);
    }
    if (c.leftover) {
      ASSERT_EQ(::rename(staging().c_str(), (apps() / ".Cadro.app.replaced-2").c_str()), 0);
    }
    std::filesystem::remove_all(apps() / ".Cadro.app.replaced-1");
    std::filesystem::remove_all(apps() / ".Cadro.app.replaced-2");
    std::filesystem::create_directories(staging());
  }
};

TEST_P(installer_unpacking_steps, measures_the_staged_bundle_then_the_placed_one_and_never_what_stood_before) {
  auto const& c = GetParam();
  if (c.applications) std::filesystem::create_directories(apps());
  if (c.installed) write_file(target() / "Contents" / "Info.plist", "old");
  if (c.aside) write_file(apps() / ".Cadro.app.previous" / "Contents" / "Info.plist", "older");
  if (c.leftover) write_file(staging() / "Cadro.app" / "Contents" / "MacOS" / "Cadro", "half");

  unpacking_watch watch(staging(), target());
  EXPECT_EQ(watch.fd() >= 0, c.applications) << "a watch where the folder stands; else a look at what stands";
  EXPECT_EQ(watch.take_events(), stage::waiting);
  EXPECT_EQ(watch.measured(), std::nullopt);

  set_aside();
  write_file(staging() / "Cadro.app" / "Contents" / "Info.plist", "the new bundle, larger than what it replaces");
  EXPECT_EQ(watch.take_events(), stage::unpacking);
  EXPECT_EQ(watch.measured(), staging() / "Cadro.app");

  // The new bundle takes the suite's place (exchanged with it, or renamed
  // where none stood) amid a tick's walk of the staging folder, where the walk
  // then finds it gone: the tick measures it in its place.
  unsigned const flags = c.installed ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  std::vector<std::filesystem::path> walked;
  auto const size = watch.measure([&](const std::filesystem::path& folder) {
    walked.push_back(folder);
    if (walked.size() == 1) {
      EXPECT_EQ(::renameat2(AT_FDCWD, (staging() / "Cadro.app").c_str(), AT_FDCWD, target().c_str(), flags), 0);
    }
    return sizeForFolderAtPath(folder);
  });
  ASSERT_FALSE(walked.empty());
  EXPECT_EQ(walked.front(), staging() / "Cadro.app");
  EXPECT_EQ(size, sizeForFolderAtPath(target()));
  EXPECT_GT(size, 0u) << ::testing::PrintToString(walked);
  EXPECT_EQ(watch.take_events(), stage::placed);
  EXPECT_EQ(watch.measured(), target());

  // What it replaced goes with the staging folder; a later installation's
  // folder changes nothing here.
  std::filesystem::rename(staging(), apps() / ".Cadro.app.replaced-3");
  std::filesystem::remove_all(apps() / ".Cadro.app.replaced-3");
  std::filesystem::create_directories(staging());
  EXPECT_EQ(watch.take_events(), stage::placed);
  EXPECT_EQ(watch.measured(), target());
}

INSTANTIATE_TEST_SUITE_P(
    installations, installer_unpacking_steps,
    ::testing::Values(unpacking_case{"first_installation", true, false, false, false},
                      unpacking_case{"first_installation_without_an_applications_folder", false, false, false, false},
                      unpacking_case{"first_installation_after_a_cut_off_one", true, false, true, false},
                      unpacking_case{"update", true, true, false, false},
                      unpacking_case{"update_after_a_cut_off_one", true, true, true, false},
                      unpacking_case{"update_after_an_earlier_installers_cut_off_one", true, true, false, true}),
    [](auto const& info) { return std::string(info.param.name); });

// A cut-off run's staging folder stays unmeasured for as long as it stands,
// whatever is written into it.
TEST_F(installer_unpacking, a_leftover_staging_folder_is_never_measured) {
  write_file(staging() / "Cadro.app" / "Contents" / "MacOS" / "Cadro", "half");
  unpacking_watch watch(staging(), target());
  write_file(staging() / "Cadro.app" / "Contents" / "Resources" / "more", "more");
  std::filesystem::create_directories(staging() / "HvxKeenframe.app");
  EXPECT_EQ(watch.take_events(), stage::waiting);
  EXPECT_EQ(watch.measured(), std::nullopt);
}

}  // namespace
}  // namespace hvx::installer
