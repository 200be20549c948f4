// The native workspace on real folders: listing, lookup by identifier, icons
// and starting applications as detached processes.
#include "platform/apps/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/testing/cadro_root_test.h"
#include "platform/apps/tests/app_fixtures.h"
#include "platform/apps/tests/fake_workspace.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::read_file;
using hvx::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace apps = hvx::platform::apps;
namespace fixtures = hvx::apps_testing;

class workspace_test : public cadro_root_test {
 protected:
  apps::workspace& native() { return apps::workspace::shared(); }

  // Opens and waits for the answer, as a caller that blocks on it would.
  std::string open(const std::filesystem::path& app) {
    std::string error = "no answer";
    native().open_application(app, [&](const std::string& e) { error = e; });
    return error;
  }

  static bool wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(file);
  }
};

TEST_F(workspace_test, the_applications_folder_is_listed_without_hidden_entries) {
  EXPECT_THAT(apps::application_folders(), ElementsAre(apps()));
  fixtures::make_bundle(apps(), "B.app", {.identifier = "b"});
  fixtures::make_bundle(apps(), ".Hidden.app", {.identifier = "h"});
  write_file(apps() / "a.desktop", "[Desktop Entry]\n");
  EXPECT_THAT(apps::list_folder(apps()), ElementsAre(apps() / "B.app", apps() / "a.desktop"));
  EXPECT_THAT(apps::list_folder(apps() / "missing"), IsEmpty());
}

TEST_F(workspace_test, an_identifier_finds_a_bundle_or_a_desktop_entry_in_the_folder_or_its_utilities) {
  auto bundle = fixtures::make_bundle(apps(), "Zintra.app", {.identifier = "com.hvx.zintra.app"});
  auto entry = fixtures::make_desktop_entry(apps() / "Utilities", "com.hvx.flexorplus.desktop",
                                            "Type=Application\nName=Flexor+\nExec=true\n");
  fixtures::make_desktop_entry(apps(), "com.hidden.desktop", "Type=Application\nHidden=true\n");
  fixtures::make_bundle(apps() / "Deeper" / "Folder", "Deep.app", {.identifier = "com.deep"});
  EXPECT_EQ(native().application_for_identifier("com.hvx.zintra.app"), bundle);
  EXPECT_EQ(native().application_for_identifier("com.hvx.flexorplus"), entry);
  EXPECT_EQ(native().application_for_identifier("com.hidden"), "");
  EXPECT_EQ(native().application_for_identifier("com.deep"), "");
  EXPECT_EQ(native().application_for_identifier(""), "");
}

TEST_F(workspace_test, bundle_icons_come_from_the_iconset_and_the_plain_png_smallest_first) {
  auto bundle = fixtures::make_bundle(
      apps(), "Icons.app",
      {.identifier = "i", .icon_file = "AppIcon.icns",
       .icon_pngs = {{"AppIcon.iconset/icon_512x512.png", 512}, {"AppIcon.iconset/icon_16x16.png", 16},
                     {"AppIcon.png", 128}, {"Other.png", 64}}});
  write_file(bundle / "Contents/Resources/AppIcon.iconset/not-a-png.png", "text");
  auto images = native().icon_for_file(bundle);
  std::vector<uint32_t> widths;
  for (const auto& image : images) widths.push_back(image.width);
  EXPECT_THAT(widths, ElementsAre(16, 128, 512));
  EXPECT_EQ(images.back().png, fixtures::make_png(512, 512));
  EXPECT_THAT(native().icon_for_file(fixtures::make_bundle(apps(), "None.app", {.identifier = "n"})), IsEmpty());
  EXPECT_THAT(native().icon_for_file(root() / "plain-file.txt"), IsEmpty());
}

TEST_F(workspace_test, desktop_entry_icons_are_a_png_path_or_a_themed_name) {
  write_file(root() / "pictures" / "mine.png", fixtures::make_png(48, 48));
  auto by_path = fixtures::make_desktop_entry(apps(), "p.desktop",
                                              "Type=Application\nIcon=" + (root() / "pictures/mine.png").string() + "\n");
  ASSERT_EQ(native().icon_for_file(by_path).size(), 1u);
  EXPECT_EQ(native().icon_for_file(by_path)[0].width, 48u);

  write_file(apps() / "icons/hicolor/256x256/apps/cadro-test-themed.png", fixtures::make_png(256, 256));
  write_file(apps() / "icons/hicolor/32x32/apps/cadro-test-themed.png", fixtures::make_png(32, 32));
  auto by_name = fixtures::make_desktop_entry(apps(), "n.desktop", "Type=Application\nIcon=cadro-test-themed\n");
  std::vector<uint32_t> widths;
  for (const auto& image : native().icon_for_file(by_name)) widths.push_back(image.width);
  EXPECT_THAT(widths, ElementsAre(32, 256));
  auto relative = fixtures::make_desktop_entry(apps(), "r.desktop", "Type=Application\nIcon=../escape\n");
  EXPECT_THAT(native().icon_for_file(relative), IsEmpty());
}

TEST_F(workspace_test, png_sizes_are_read_from_the_header) {
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(apps::png_size(fixtures::make_png(300, 20), width, height));
  EXPECT_EQ(width, 300u);
  EXPECT_EQ(height, 20u);
  EXPECT_FALSE(apps::png_size("GIF89a.................", width, height));
  EXPECT_FALSE(apps::png_size("", width, height));
}

TEST_F(workspace_test, opening_starts_the_program_in_its_own_session_and_leaves_no_child) {
  auto marker = root() / "started";
  auto bundle = fixtures::make_bundle(
      apps(), "Starter.app",
      {.identifier = "s", .executable = "starter", .program = "ps -o sid= -p $$ > '" + marker.string() + ".sid'; "
                                                             "touch '" + marker.string() + "'"});
  EXPECT_EQ(open(bundle), "");
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_NE(std::stoi(read_file(marker.string() + ".sid")), static_cast<int>(::getsid(0)));
  // Our intermediate child was reaped; the program itself is no child of ours.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(workspace_test, opening_reports_why_an_application_cannot_start) {
  auto no_program = fixtures::make_bundle(apps(), "NoProgram.app", {.identifier = "n"});
  EXPECT_EQ(open(no_program), "the application has no program that can be started");
  auto bundle = fixtures::make_bundle(apps(), "Broken.app", {.identifier = "b", .executable = "run", .program = "x"});
  // An interpreter that does not exist makes execv fail in the started process.
  write_file(bundle / "Contents/MacOS/run", "#!/no/such/interpreter\n");
  std::filesystem::permissions(bundle / "Contents/MacOS/run", std::filesystem::perms::owner_all);
  EXPECT_EQ(open(bundle), std::strerror(ENOENT));
}

TEST_F(workspace_test, an_installed_workspace_replaces_the_native_one_for_its_lifetime) {
  auto* before = &apps::workspace::shared();
  {
    fixtures::fake_workspace fake;
    EXPECT_EQ(&apps::workspace::shared(), &fake);
  }
  EXPECT_EQ(&apps::workspace::shared(), before);
}

}  // namespace
