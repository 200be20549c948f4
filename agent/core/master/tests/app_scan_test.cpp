// Listing installed applications, their names and icons, and opening the
// sibling applications, on real bundles and desktop entries.
#include "agent/core/master/app_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/core/master/sibling_apps.h"
#include "agent/core/master/tests/master_test_support.h"
#include "platform/apps/tests/app_fixtures.h"
#include "platform/apps/tests/fake_workspace.h"

namespace {

using namespace hvx::master_testing;
using ::testing::ElementsAre;
namespace fixtures = hvx::apps_testing;

class app_scan_test : public master_test {
protected:
    std::unique_ptr<hvx::app_scan> scanner = hvx::app_scan::create();
};

TEST_F(app_scan_test, installed_apps_come_from_the_folder_its_utilities_and_one_level_of_adobe_folders) {
    fixtures::make_bundle(apps(), "Zeta.app", {.identifier = "z"});
    // A desktop entry counts as an application when its Type is Application. The Link entry below
    // sits in the same folder and must stay out of the result.
    fixtures::make_desktop_entry(apps(), "org.example.Editor.desktop", "Type=Application\nName=Editor\nExec=true\n");
    fixtures::make_desktop_entry(apps(), "org.example.Link.desktop", "Type=Link\nName=Link\n");
    fixtures::make_bundle(apps() / "Utilities", "Terminal.app", {.identifier = "t"});
    fixtures::make_bundle(apps() / "Adobe Reader", "Reader.app", {.identifier = "r"});
    fixtures::make_bundle(apps() / "Adobe Reader" / "Deeper", "Too Deep.app", {.identifier = "d"});
    fixtures::make_bundle(apps() / "Other Suite", "Hidden Inside.app", {.identifier = "h"});
    fixtures::make_bundle(apps() / "Utilities" / "Adobe Tools", "Nested In Utilities.app", {.identifier = "n"});
    // ElementsAre pins the order as well as the content. Paths sort by byte value, so "Adobe
    // Reader" comes before "Utilities", then "Zeta.app", and the lower-case "org.example" comes
    // last. Too Deep.app lies two levels down and Hidden Inside.app is in a folder without the
    // Adobe prefix, so both are absent, while the Adobe folder inside Utilities is searched too.
    EXPECT_THAT(scanner->installed_apps(),
                ElementsAre(apps() / "Adobe Reader" / "Reader.app", apps() / "Utilities" / "Adobe Tools" / "Nested In Utilities.app",
                            apps() / "Utilities" / "Terminal.app", apps() / "Zeta.app",
                            apps() / "org.example.Editor.desktop"));
}

TEST_F(app_scan_test, names_follow_the_file_name_unless_the_bundle_is_named_like_it) {
    struct row {
        std::string file;
        std::string name;
        std::string display;
        std::string shown;
    };
    // The display name is shown when the file name still matches the bundle. Notes.app with the
    // name Notes gives Notizen, but after a rename to Notes Renamed.app the file name wins. An
    // empty display name, or no names at all, falls back to the file name without its extension.
    for (auto const& r : std::vector<row>{{"Notes.app", "Notes", "Notizen", "Notizen"},
                                          {"Notes Renamed.app", "Notes", "Notizen", "Notes Renamed"},
                                          {"Plain.app", "Plain", "", "Plain"},
                                          {"Shown.app", "Other", "Shown", "Shown"},
                                          {"Bare.app", "", "", "Bare"}}) {
        auto bundle = fixtures::make_bundle(apps(), r.file, {.identifier = "x", .name = r.name, .display_name = r.display});
        EXPECT_EQ(scanner->app_name(bundle.string()), r.shown) << r.file;
    }
    ::setenv("LANGUAGE", "de", 1);
    // With LANGUAGE set to de, the localized key Name[de] is taken before the plain Name. The file
    // name org.example.Calc plays no part for an entry that has a name.
    auto entry = fixtures::make_desktop_entry(apps(), "org.example.Calc.desktop",
                                              "Type=Application\nName=Calculator\nName[de]=Rechner\n");
    EXPECT_EQ(scanner->app_name(entry.string()), "Rechner");
    ::unsetenv("LANGUAGE");
    // A path that does not exist still yields a name, made from the path alone.
    EXPECT_EQ(scanner->app_name((apps() / "Missing.app").string()), "Missing");
}

TEST_F(app_scan_test, the_icon_is_the_first_image_at_least_256_wide_else_the_largest) {
    auto wide = fixtures::make_bundle(apps(), "Wide.app",
                                      {.identifier = "w", .icon_file = "Icon",
                                       .icon_pngs = {{"Icon.iconset/a.png", 16}, {"Icon.iconset/b.png", 256},
                                                     {"Icon.iconset/c.png", 512}}});
    // Three images are present and 512 is the largest, yet b.png is expected, because 256 is the
    // first width that reaches the limit. The comparison is on the PNG bytes, so the icon has to
    // come back exactly as the fixture encodes it.
    EXPECT_EQ(scanner->app_icon(wide.string()), fixtures::make_png(256, 256));
    auto small = fixtures::make_bundle(apps(), "Small.app",
                                       {.identifier = "s", .icon_file = "Icon",
                                        .icon_pngs = {{"Icon.iconset/a.png", 16}, {"Icon.iconset/b.png", 128}}});
    // Neither 16 nor 128 reaches 256, so the largest one is used.
    EXPECT_EQ(scanner->app_icon(small.string()), fixtures::make_png(128, 128));
    // A bundle that cannot be found gives an empty string, not an exception.
    EXPECT_EQ(scanner->app_icon((apps() / "None.app").string()), "");
}

class sibling_apps_test : public master_test {
protected:
    // Declared before siblings, so it is constructed first and destroyed last, and is in place for
    // as long as siblings exists.
    fixtures::fake_workspace workspace;
    hvx::sibling_apps siblings;
};

TEST_F(sibling_apps_test, an_installed_sibling_is_opened_and_the_systems_answer_returned) {
    // The fake workspace looks applications up by bundle identifier, while callers of open() pass
    // the short id "flexor+". The test therefore also pins the mapping between the two.
    workspace.applications["com.hvx.flexorplus"] = apps() / "Flexor+.app";
    EXPECT_TRUE(siblings.open("flexor+"));
    EXPECT_THAT(workspace.opened(), ElementsAre(apps() / "Flexor+.app"));
    EXPECT_EQ(count_log("[app open] openApplicationAtURL success"), 1);

    // The application is still found here. It is the opening that fails, and the system's error
    // text has to reach the log line.
    workspace.open_error = "refused";
    EXPECT_FALSE(siblings.open("flexor+"));
    EXPECT_EQ(count_log("[app open] openApplicationAtURL failure [refused]"), 1);
}

TEST_F(sibling_apps_test, unknown_and_missing_siblings_fail_without_asking_the_system) {
    EXPECT_FALSE(siblings.open("something"));
    EXPECT_EQ(count_log("[app open] unknown id"), 1);
    // "zintra" is a known id, so it gets past the first check and fails at the lookup, as the
    // workspace holds no application for it. The two log lines tell the cases apart.
    EXPECT_FALSE(siblings.open("zintra"));
    EXPECT_EQ(count_log("[app open] URLForApplicationWithBundleIdentifier failure"), 1);
    EXPECT_TRUE(workspace.opened().empty());
}

// Uses the app_scan_test fixture, which has no fake workspace, so the launch goes to the real
// system.
TEST_F(app_scan_test, a_sibling_installed_as_a_bundle_is_really_started) {
    auto marker = root() / "zintra-started";
    // The bundle's program does nothing but create the marker file, which proves that it ran.
    fixtures::make_bundle(apps(), "Zintra.app",
                          {.identifier = "com.hvx.zintra.app", .executable = "Zintra",
                           .program = "touch '" + marker.string() + "'"});
    EXPECT_TRUE(hvx::sibling_apps().open("zintra"));
    // open() reports the launch, not the program's progress, so the marker may appear later and is
    // polled for.
    EXPECT_TRUE(hvx::ipc_testing::eventually([&] { return std::filesystem::exists(marker); }));
}

}  // namespace
