// Reading bundles and desktop entries from real files.
#include "platform/apps/app_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/testing/cadro_root_test.h"
#include "platform/apps/tests/app_fixtures.h"

namespace {

using hvx::testing::cadro_root_test;
using hvx::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace apps = hvx::platform::apps;
namespace fixtures = hvx::apps_testing;

class app_bundle_test : public cadro_root_test {};

TEST_F(app_bundle_test, a_property_list_gives_the_strings_of_its_root_dictionary_only) {
  auto file = root() / "Info.plist";
  write_file(file,
             "<?xml version=\"1.0\"?>\n<!-- <key>Commented</key><string>no</string> -->\n"
             "<plist version=\"1.0\"><dict>\n"
             "  <key>CFBundleName</key>\n  <string>Tom &amp; Jerry &#x263A;</string>\n"
             "  <key>LSUIElement</key><true/>\n"
             "  <key>CFBundleDocumentTypes</key><array><dict><key>CFBundleName</key><string>nested</string></dict></array>\n"
             "  <key>Nested</key><dict><key>Inner</key><string>x</string></dict>\n"
             "  <key>CFBundleVersion</key><integer>3</integer>\n"
             "  <key>CFBundleIdentifier</key><string>com.example.tom</string>\n"
             "  <key>Empty</key><string/>\n"
             "</dict></plist>\n");
  auto values = apps::read_property_list(file);
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"CFBundleName", "Tom & Jerry \xE2\x98\xBA"},
                        {"CFBundleIdentifier", "com.example.tom"},
                        {"Empty", ""}}));
  EXPECT_THAT(apps::read_property_list(root() / "missing.plist"), IsEmpty());
  write_file(root() / "broken.plist", "<plist><dict><key>A</key><string>unterminated");
  EXPECT_THAT(apps::read_property_list(root() / "broken.plist"), IsEmpty());
}

TEST_F(app_bundle_test, the_integers_of_a_root_array_are_read_in_order) {
  auto file = root() / "Info.plist";
  write_file(file,
             "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
             "  <key>Nested</key><dict><key>idProductArray</key><array><integer>1</integer></array></dict>\n"
             "  <key>idProductArray</key>\n  <array>\n    <integer>336</integer>\n    <string>337</string>\n"
             "    <integer> 338 </integer>\n    <integer>0x153</integer>\n    <array><integer>2</integer></array>\n"
             "    <integer>-4</integer>\n  </array>\n"
             "  <key>Other</key><array><integer>9</integer></array>\n"
             "</dict></plist>\n");
  EXPECT_THAT(apps::read_property_list_integers(file, "idProductArray"), ElementsAre(336, 338, -4));
  EXPECT_THAT(apps::read_property_list_integers(file, "Other"), ElementsAre(9));
  EXPECT_THAT(apps::read_property_list_integers(file, "Missing"), IsEmpty());
  write_file(root() / "string.plist", "<plist><dict><key>A</key><string>1</string><key>B</key><array/></dict></plist>");
  EXPECT_THAT(apps::read_property_list_integers(root() / "string.plist", "A"), IsEmpty());
  EXPECT_THAT(apps::read_property_list_integers(root() / "string.plist", "B"), IsEmpty());
  write_file(root() / "broken.plist", "<plist><dict><key>A</key><array><integer>1</integer>");
  EXPECT_THAT(apps::read_property_list_integers(root() / "broken.plist", "A"), IsEmpty());
  EXPECT_THAT(apps::read_property_list_integers(root() / "missing.plist", "A"), IsEmpty());
}

TEST_F(app_bundle_test, a_desktop_entry_reads_its_own_group_with_escapes_and_localized_names) {
  auto file = fixtures::make_desktop_entry(root(), "org.example.Editor.desktop",
                                           "Type=Application\nName=Editor\nName[de]=Bearbeiter\n"
                                           "Name[pt_BR]=Editor BR\nIcon=editor\nExec=editor\\s--new %U\n"
                                           "# a comment\n[Desktop Action New]\nName=Other group\n");
  auto entry = apps::read_desktop_entry(file);
  EXPECT_TRUE(apps::is_application_entry(entry));
  EXPECT_EQ(entry.name, "Editor");
  EXPECT_EQ(entry.exec, "editor --new %U");
  EXPECT_EQ(entry.icon, "editor");
  EXPECT_EQ(apps::localized_name(entry, "de-DE,en"), "Bearbeiter");
  EXPECT_EQ(apps::localized_name(entry, "pt-BR"), "Editor BR");
  EXPECT_EQ(apps::localized_name(entry, "fr,en"), "Editor");
  EXPECT_EQ(apps::identifier_of(file), "org.example.Editor");
}

TEST_F(app_bundle_test, only_visible_application_entries_count_as_applications) {
  struct row {
    const char* body;
    bool application;
  };
  for (const row& r : {row{"Type=Application\nName=A\n", true}, row{"Type=Link\nName=A\n", false},
                       row{"Type=Application\nHidden=true\n", false}, row{"Type=Application\nNoDisplay=true\n", false}}) {
    auto file = fixtures::make_desktop_entry(root(), "a.desktop", r.body);
    EXPECT_EQ(apps::is_application_entry(apps::read_desktop_entry(file)), r.application) << r.body;
  }
  write_file(root() / "b.desktop", "Type=Application\n");  // no group header
  EXPECT_FALSE(apps::is_application_entry(apps::read_desktop_entry(root() / "b.desktop")));
}

TEST_F(app_bundle_test, exec_values_are_split_into_arguments_without_a_shell) {
  apps::desktop_entry entry;
  entry.name = "My App";
  entry.icon = "myapp";
  struct row {
    const char* exec;
    std::vector<std::string> arguments;
  };
  for (const row& r : std::vector<row>{
           {"myapp %F", {"myapp"}},
           {"\"/opt/My App/run\" --name=%c %i %k", {"/opt/My App/run", "--name=My App", "--icon", "myapp", "/x.desktop"}},
           {"sh -c \"echo \\$HOME; rm -rf /\"", {"sh", "-c", "echo $HOME; rm -rf /"}},
           {"app 100%%", {"app", "100%"}},
           {"app --file=%f", {"app", "--file="}},
           {"app \"unterminated", {}},
           {"app %z", {}}}) {
    entry.exec = r.exec;
    EXPECT_EQ(apps::exec_arguments(entry, "/x.desktop"), r.arguments) << r.exec;
  }
}

TEST_F(app_bundle_test, the_launch_command_of_a_bundle_is_its_executable_inside_the_bundle) {
  auto bundle = fixtures::make_bundle(apps(), "Tool.app", {.identifier = "com.example.tool", .executable = "tool",
                                                             .program = "exit 0"});
  EXPECT_EQ(apps::identifier_of(bundle), "com.example.tool");
  EXPECT_THAT(apps::launch_command(bundle), ElementsAre((bundle / "Contents/MacOS/tool").string()));

  auto escaping = fixtures::make_bundle(apps(), "Escape.app", {.identifier = "e", .executable = "../../../bin/sh"});
  EXPECT_THAT(apps::launch_command(escaping), IsEmpty());
  auto no_program = fixtures::make_bundle(apps(), "Empty.app", {.identifier = "n"});
  EXPECT_THAT(apps::launch_command(no_program), IsEmpty());
}

TEST_F(app_bundle_test, the_launch_command_of_a_desktop_entry_resolves_its_program_through_path) {
  auto entry = fixtures::make_desktop_entry(apps(), "org.example.Sh.desktop", "Type=Application\nName=Sh\nExec=sh -c true %U\n");
  auto command = apps::launch_command(entry);
  ASSERT_EQ(command.size(), 3u);
  EXPECT_EQ(command[0].front(), '/');
  EXPECT_EQ(std::filesystem::path(command[0]).filename(), "sh");
  auto missing = fixtures::make_desktop_entry(apps(), "m.desktop", "Type=Application\nName=M\nExec=no-such-program-here\n");
  EXPECT_THAT(apps::launch_command(missing), IsEmpty());
}

}  // namespace
