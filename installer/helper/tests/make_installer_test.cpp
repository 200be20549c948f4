// scripts/make-installer.sh over a build folder, named as it is or through a
// symbolic link: the image holds the programs that the build made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;

class make_installer : public hvx::testing::cadro_root_test {
 protected:
  // A configured build with each program the image takes in a folder of its
  // own (an ELF file, this build's helper, under each name).
  void SetUp() override {
    cadro_root_test::SetUp();
    build_ = root() / "build";
    write_file(build_ / "CMakeCache.txt", "CMAKE_PROJECT_VERSION:STATIC=9.8.7\n");
    for (auto const* program : {"installer/helper/Cadro", "agent/core/CadroAgent", "updater/CadroUpdater",
                                "agent/updates/CadroCrashHandler", "plugins/integration/libintegration.dylib",
                                "provider/CadroProvider", "plugins/highlight/libHvxGlarion.dylib",
                                "framing/appKF4RerAzusDaemon/HvxKeenframe", "installer/helper/cadro-install-helper",
                                "installer/CadroInstaller.app/Contents/MacOS/CadroInstaller"}) {
      std::filesystem::create_directories((build_ / program).parent_path());
      std::filesystem::copy_file(CADRO_INSTALL_HELPER, build_ / program);
    }
  }

  std::filesystem::path build_;
};

TEST_F(make_installer, a_build_folder_named_through_a_link_is_searched_like_the_folder) {
  auto const link = root() / "build-link";
  std::filesystem::create_directory_symlink(build_, link);
  for (auto const& folder : {build_, link}) {
    SCOPED_TRACE(folder.string());
    auto const out = root() / ("out-" + folder.filename().string());
    auto const made = run_command("CADRO_BUILD_DIR='" + folder.string() + "' '" + CADRO_SOURCE_DIR +
                                  "/scripts/make-installer.sh' --out '" + out.string() + "' 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.output.find("make-installer: " + out.string() + "/CadroInstaller.dmg (9.8.7, "), std::string::npos)
        << made.output;
    auto const image = run_command("tar -xOf '" + (out / "CadroInstaller.dmg").string() +
                                   "' CadroInstaller.app/Contents/Resources/Applications/Cadro.tgz | tar -tzf -");
    ASSERT_EQ(image.status, 0);
    for (auto const* program : {"Cadro.app/Contents/MacOS/Cadro", "Cadro.app/Contents/MacOS/CadroAgent",
                                "Cadro.app/Contents/MacOS/CadroUpdater",
                                "Cadro.app/Contents/Helpers/CadroProvider.app/Contents/MacOS/CadroProvider"}) {
      EXPECT_NE(image.output.find(std::string(program) + "\n"), std::string::npos) << program << "\n" << image.output;
    }
    // The parts the image carries beside its payload, each named with its hash in the image's list.
    auto const unpacked = root() / ("unpacked-" + folder.filename().string());
    std::filesystem::create_directories(unpacked);
    ASSERT_EQ(run_command("tar -xf '" + (out / "CadroInstaller.dmg").string() + "' -C '" + unpacked.string() + "'").status,
              0);
    auto const res = unpacked / "CadroInstaller.app" / "Contents" / "Resources";
    auto const checked = run_command("cd '" + res.string() + "' && sha256sum -c parts.sha256 2>&1");
    EXPECT_EQ(checked.status, 0) << checked.output;
    for (auto const* part : {"HvxKeenframe.tgz", "HvxKeenframe.sha256", "deployment/installer-key.pem",
                             "systemd/system/cadro-updater.service", "systemd/system/hvxkeenframe.service",
                             "systemd/user/cadro-agent.service", "systemd/user/hvxkeenframe.service"}) {
      EXPECT_NE(checked.output.find(std::string(part) + ": OK\n"), std::string::npos) << part << "\n" << checked.output;
    }
  }
}

// A library of the build that a program of the image loads is copied from what it is inside the
// build: the build's own link to it there (a versioned name) leads to it, one that leads out of
// the build (to root's own library, 0700 in a 0700 folder) is refused with a line that names it,
// and no image is made.
TEST_F(make_installer, a_library_link_out_of_the_build_is_refused_and_no_image_is_made) {
  auto const secret = root() / "secret";
  std::filesystem::create_directories(secret);
  write_file(secret / "library.c", "int fake_library(void) { return 7; }\n");
  ASSERT_EQ(run_command("cc -shared -fPIC -o '" + (secret / "libfake.so.1").string() + "' '" +
                        (secret / "library.c").string() + "'")
                .status,
            0);
  ::chmod(secret.c_str(), 0700);
  auto const lib = build_ / "lib";
  std::filesystem::create_directories(lib);
  write_file(build_ / "library.c", "int fake_library(void) { return 0; }\n");
  write_file(build_ / "main.c", "int fake_library(void);\nint main(void) { return fake_library(); }\n");
  auto const agent = build_ / "agent" / "core" / "CadroAgent";
  std::filesystem::remove(agent);
  ASSERT_EQ(run_command("cc -shared -fPIC -Wl,-soname,libfake.so.1 -o '" + (lib / "libfake.so.1.0").string() + "' '" +
                        (build_ / "library.c").string() + "' && ln -s libfake.so.1.0 '" + (lib / "libfake.so.1").string() +
                        "' && ln -s libfake.so.1 '" + (lib / "libfake.so").string() + "' && cc -o '" + agent.string() +
                        "' '" + (build_ / "main.c").string() + "' -L'" + lib.string() + "' -lfake -Wl,-rpath,'" +
                        lib.string() + "'")
                .status,
            0);
  struct row {
    const char* name;
    bool out_of_the_build;
  };
  for (auto const& r : {row{"the build's own versioned link", false}, row{"a link to root's own library", true}}) {
    SCOPED_TRACE(r.name);
    if (r.out_of_the_build) {
      std::filesystem::remove(lib / "libfake.so.1");
      std::filesystem::create_symlink(secret / "libfake.so.1", lib / "libfake.so.1");
    }
    auto const out = root() / (r.out_of_the_build ? "out-refused" : "out-made");
    auto const made = run_command("CADRO_BUILD_DIR='" + build_.string() + "' '" + CADRO_SOURCE_DIR +
                                  "/scripts/make-installer.sh' --out '" + out.string() + "' 2>&1");
    if (!r.out_of_the_build) {
      ASSERT_EQ(made.status, 0) << made.output;
      auto const listed = run_command("tar -xOf '" + (out / "CadroInstaller.dmg").string() +
                                      "' CadroInstaller.app/Contents/Resources/Applications/Cadro.tgz | tar -tzf -");
      EXPECT_NE(listed.output.find("Cadro.app/Contents/MacOS/libfake.so.1\n"), std::string::npos) << listed.output;
      continue;
    }
    EXPECT_EQ(made.status, 1) << made.output;
    EXPECT_NE(made.output.find("make-installer: the build's " + (lib / "libfake.so.1").string() +
                               " is refused: it is a symbolic link to " + (secret / "libfake.so.1").string() +
                               ", outside the build; no image is made\n"),
              std::string::npos)
        << made.output;
    EXPECT_TRUE(!std::filesystem::exists(out) || std::filesystem::is_empty(out)) << "nothing is written there";
  }
}

// The image is unpacked and run from its --out folder: one that another user
// owns or may write (made first by someone else, say) is refused with a line
// that names it, before anything is written there; the caller's own private
// folder is taken.
TEST_F(make_installer, an_out_folder_that_others_own_or_may_write_is_refused) {
  uid_t const me = ::geteuid();
  int n = 0;
  struct row {
    const char* name;
    mode_t mode;
    bool nobodys;       // chowned to nobody (needs root)
    bool through_link;  // --out names a link to it
    const char* why;    // nullptr: taken
  };
  for (auto const& r : {row{"another user's", 0755, true, false, "it belongs to uid 65534, not to uid 0"},
                        row{"another user's, named through a link", 0755, true, true,
                            "it belongs to uid 65534, not to uid 0"},
                        row{"mine, others may write it", 0777, false, false, "others may write it (mode 777)"},
                        row{"mine, its group may write it", 0775, false, false, "others may write it (mode 775)"},
                        row{"mine and private", 0700, false, false, nullptr}}) {
    SCOPED_TRACE(r.name);
    if (r.nobodys && me != 0) continue;
    auto const folder = root() / ("out-" + std::to_string(++n));
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), r.mode);
    if (r.nobodys) {
      ASSERT_EQ(run_command("chown nobody: '" + folder.string() + "'").status, 0);
    }
    auto out = folder;
    if (r.through_link) {
      out = folder.string() + ".named";
      std::filesystem::create_directory_symlink(folder, out);
    }
    auto const made = run_command("CADRO_BUILD_DIR='" + build_.string() + "' '" + CADRO_SOURCE_DIR +
                                  "/scripts/make-installer.sh' --out '" + out.string() + "' 2>&1");
    if (r.why == nullptr) {
      EXPECT_EQ(made.status, 0) << made.output;
      EXPECT_TRUE(std::filesystem::exists(folder / "CadroInstaller.dmg")) << made.output;
      continue;
    }
    EXPECT_EQ(made.status, 1) << made.output;
    EXPECT_EQ(made.output, "make-installer: the --out folder " + out.string() + " is refused: " + r.why +
                               " (name a new folder, or one of yours that no one else may write)\n");
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing is written there";
  }
}

// A new --out folder is made only where no other user may move it or put another in its
// place: below folders that are root's or the caller's and that no one else may write, a sticky
// one (as /tmp) aside. Anywhere else it is refused with nothing made.
TEST_F(make_installer, a_new_out_folder_below_a_folder_others_may_write_is_refused) {
  uid_t const me = ::geteuid();
  int n = 0;
  struct row {
    const char* name;
    mode_t mode;   // of the folder above the new one
    bool nobodys;  // that folder chowned to nobody (needs root)
    bool deeper;   // --out names a folder two levels below it, neither of which stands
    const char* why;  // with the folder above in place of %s; nullptr: taken
  };
  for (auto const& r : {row{"others may write the folder above", 0777, false, false,
                            "others may write the folder %s above it (mode 777)"},
                        row{"its group may write the folder above, two levels up", 0775, false, true,
                            "others may write the folder %s above it (mode 775)"},
                        row{"another user's folder above", 0755, true, false,
                            "the folder %s above it belongs to uid 65534, not to uid 0"},
                        row{"a sticky folder above", 01777, false, false, nullptr},
                        row{"a private folder above, two levels up", 0700, false, true, nullptr}}) {
    SCOPED_TRACE(r.name);
    if (r.nobodys && me != 0) continue;
    auto const above = root() / ("above-" + std::to_string(++n));
    std::filesystem::create_directory(above);
    ::chmod(above.c_str(), r.mode);
    if (r.nobodys) {
      ASSERT_EQ(run_command("chown nobody: '" + above.string() + "'").status, 0);
    }
    auto const out = r.deeper ? above / "images" / "new" : above / "new";
    auto const made = run_command("CADRO_BUILD_DIR='" + build_.string() + "' '" + CADRO_SOURCE_DIR +
                                  "/scripts/make-installer.sh' --out '" + out.string() + "' 2>&1");
    if (r.why == nullptr) {
      EXPECT_EQ(made.status, 0) << made.output;
      EXPECT_TRUE(std::filesystem::exists(out / "CadroInstaller.dmg")) << made.output;
      continue;
    }
    std::string why = r.why;
    why.replace(why.find("%s"), 2, above.string());
    EXPECT_EQ(made.status, 1) << made.output;
    EXPECT_EQ(made.output, "make-installer: the --out folder " + out.string() + " is refused: " + why +
                               " (name a new folder, or one of yours that no one else may write)\n");
    EXPECT_TRUE(std::filesystem::is_empty(above)) << "nothing is made there";
  }
}

// Paths of the command line count from the caller's folder; an option without its path is told.
// --help is an answer, on standard output with status 0; an unknown option a refusal.
TEST_F(make_installer, a_relative_out_folder_counts_from_the_callers_folder_and_an_option_needs_its_path) {
  auto const caller = root() / "caller";
  std::filesystem::create_directory(caller);
  ::chmod(caller.c_str(), 0755);
  std::string const script = "CADRO_BUILD_DIR='" + build_.string() + "' '" + CADRO_SOURCE_DIR + "/scripts/make-installer.sh'";
  auto const made = run_command("cd '" + caller.string() + "' && " + script + " --out image 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_TRUE(std::filesystem::exists(caller / "image" / "CadroInstaller.dmg")) << made.output;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(CADRO_SOURCE_DIR) / "image"));

  for (auto const* option : {"--out", "--key", "--deployment"}) {
    SCOPED_TRACE(option);
    auto const alone = run_command("cd '" + caller.string() + "' && " + script + " " + option + " 2>&1");
    EXPECT_EQ(alone.status, 2) << alone.output;
    EXPECT_EQ(alone.output.rfind(std::string("make-installer: ") + option + " needs a path\nusage: ", 0), 0u)
        << alone.output;
    EXPECT_EQ(alone.output.find("unbound variable"), std::string::npos) << alone.output;
  }
  auto const help = run_command("cd '" + caller.string() + "' && " + script + " --help 2>/dev/null");
  EXPECT_EQ(help.status, 0) << help.output;
  EXPECT_EQ(help.output.rfind("usage: ", 0), 0u) << help.output;
  EXPECT_EQ(run_command("cd '" + caller.string() + "' && " + script + " --help 2>&1 >/dev/null").output, "");
  auto const unknown = run_command("cd '" + caller.string() + "' && " + script + " --hlep 2>&1 >/dev/null");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.output.rfind("usage: ", 0), 0u) << unknown.output;
}

// A path whose name holds a control character is refused as it was given, with nothing made:
// kept, a trailing line feed would be dropped by the shell and another folder made instead.
TEST_F(make_installer, a_path_with_a_control_character_is_refused_with_nothing_made) {
  auto const caller = root() / "caller";
  std::filesystem::create_directory(caller);
  ::chmod(caller.c_str(), 0755);
  std::string const script = "CADRO_BUILD_DIR='" + build_.string() + "' '" + CADRO_SOURCE_DIR + "/scripts/make-installer.sh'";
  struct name {
    const char* printf;  // as printf(1) makes it
    const char* told;    // as the refusal shows it (bash's %q)
  };
  for (auto const* option : {"--out", "--key", "--deployment"}) {
    for (auto const& n : {name{"nl\\n", "$'nl\\n'"}, name{"tab\\there", "$'tab\\there'"},
                          name{"esc\\033", "$'esc\\E'"}}) {
      SCOPED_TRACE(std::string(option) + " " + n.told);
      std::string const rest = std::string(option) == "--out" ? "" : " --out image";
      // The name whole, a trailing line feed too, which a command's substitution would drop.
      auto const made = run_command("cd '" + caller.string() + "' && name=\"$(printf '" + n.printf +
                                    ".')\" && " + script + " " + option + " \"${name%.}\"" + rest + " 2>&1");
      EXPECT_EQ(made.status, 2) << made.output;
      EXPECT_EQ(made.output,
                std::string("make-installer: ") + option + " " + n.told + " is refused: its name holds a control character\n");
      EXPECT_TRUE(std::filesystem::is_empty(caller)) << "nothing is made";
      for (auto const& entry : std::filesystem::directory_iterator(caller)) std::filesystem::remove_all(entry.path());
    }
  }
}

// The deployment files go into the image that root installs, so their folder is held to what
// --out is: the caller's or root's, no one else's to write, and so every folder above it (a
// sticky one aside) and every file taken from it. Any other is refused with nothing made.
TEST_F(make_installer, a_deployment_folder_that_others_own_or_may_write_is_refused) {
  uid_t const me = ::geteuid();
  int n = 0;
  struct row {
    const char* name;
    mode_t mode;           // of the deployment folder
    bool nobodys;          // the folder chowned to nobody (needs root)
    mode_t file_mode;      // of its file service.json
    bool nobodys_file;     // the file chowned to nobody (needs root)
    mode_t above_mode;     // of the folder above it
    const char* why;       // %s: the folder above; nullptr: taken
  };
  for (auto const& r : {row{"another user's, others may write it", 0777, true, 0644, false, 0755,
                            "it belongs to uid 65534, not to uid 0"},
                        row{"mine, others may write it", 0777, false, 0644, false, 0755, "others may write it (mode 777)"},
                        row{"mine, a sticky folder", 01777, false, 0644, false, 0755, "others may write it (mode 1777)"},
                        row{"mine, a file others may write", 0755, false, 0666, false, 0755,
                            "others may write its file service.json (mode 666)"},
                        row{"mine, another user's file", 0755, false, 0644, true, 0755,
                            "its file service.json belongs to uid 65534, not to uid 0"},
                        row{"mine, below a folder others may write", 0755, false, 0644, false, 0777,
                            "others may write the folder %s above it (mode 777)"},
                        row{"mine, below a sticky folder", 0755, false, 0644, false, 01777, nullptr},
                        row{"mine and private", 0700, false, 0644, false, 0755, nullptr}}) {
    SCOPED_TRACE(r.name);
    if ((r.nobodys || r.nobodys_file) && me != 0) continue;
    auto const above = root() / ("above-" + std::to_string(++n));
    auto const deployment = above / "deployment";
    std::filesystem::create_directories(deployment);
    write_file(deployment / "service.json", "{\"update_service_host\": \"127.0.0.1:1\"}\n");
    ::chmod((deployment / "service.json").c_str(), r.file_mode);
    ::chmod(deployment.c_str(), r.mode);
    ::chmod(above.c_str(), r.above_mode);
    if (r.nobodys) {
      ASSERT_EQ(run_command("chown nobody: '" + deployment.string() + "'").status, 0);
    }
    if (r.nobodys_file) {
      ASSERT_EQ(run_command("chown nobody: '" + (deployment / "service.json").string() + "'").status, 0);
    }
    auto const out = root() / ("out-" + std::to_string(n));
    auto const made = run_command("CADRO_BUILD_DIR='" + build_.string() + "' '" + CADRO_SOURCE_DIR +
                                  "/scripts/make-installer.sh' --deployment '" + deployment.string() + "' --out '" +
                                  out.string() + "' 2>&1");
    if (r.why == nullptr) {
      ASSERT_EQ(made.status, 0) << made.output;
      auto const listed = run_command("tar -xOf '" + (out / "CadroInstaller.dmg").string() +
                                      "' CadroInstaller.app/Contents/Resources/deployment/service.json");
      EXPECT_EQ(listed.output, "{\"update_service_host\": \"127.0.0.1:1\"}\n");
      continue;
    }
    std::string why = r.why;
    if (auto const at = why.find("%s"); at != std::string::npos) why.replace(at, 2, above.string());
    EXPECT_EQ(made.status, 1) << made.output;
    EXPECT_EQ(made.output, "make-installer: the --deployment folder " + deployment.string() + " is refused: " + why +
                               " (name a folder of yours that no one else may write)\n");
    EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is made";
  }
}

}  // namespace
