// The Linux desktop backend on real processes, sockets, files and folders
// laid out like the machine's own.
#include "platform/queries/linux_desktop.h"

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "common/testing/thread_gate/thread_gate.h"
#include "common/util/async_job.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

namespace {

namespace desktop = hvx::platform::desktop;
using hvx::testing::read_file;
using hvx::testing::eventually;
using hvx::testing::write_file;

// Sets (or, with no value, removes) an environment variable for its life.
class scoped_env {
public:
    scoped_env(char const* name, std::optional<std::string> value) : name_(name) {
        if (char const* old = std::getenv(name)) previous_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~scoped_env() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    char const* name_;
    std::optional<std::string> previous_;
};

void write_info_plist(std::filesystem::path const& bundle, std::string const& identifier, std::string const& build) {
    write_file(bundle / "Contents" / "Info.plist",
               "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
               "  <key>CFBundleIdentifier</key>\n  <string>" + identifier + "</string>\n"
               "  <key>CFBundleShortVersionString</key><string>9.9</string>\n"
               "  <key>CFBundleVersion</key><string>" + build + "</string>\n</dict></plist>\n");
}

void make_socket(std::filesystem::path const& path) {
    std::filesystem::create_directories(path.parent_path());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

std::string kernel_release() {
    utsname names{};
    ::uname(&names);
    return names.release;
}

class linux_desktop : public hvx::testing::cadro_root_test {
public:
    desktop::linux_sources sources() const {
        desktop::linux_sources s;
        s.runtime_folder = root() / "runtime";
        s.sound_devices = root() / "dev" / "snd";
        s.localtime = root() / "etc" / "localtime";
        s.timezone_file = root() / "etc" / "timezone";
        s.os_release = {root() / "etc" / "os-release"};
        return s;
    }
    void set_localtime(std::string const& zone) {
        auto const link = sources().localtime;
        std::filesystem::create_directories(link.parent_path());
        auto const fresh = link.parent_path() / "localtime.new";
        std::filesystem::create_symlink("../usr/share/zoneinfo/" + zone, fresh);
        std::filesystem::rename(fresh, link);  // as timedatectl replaces it
    }
    scoped_env no_tz{"TZ", std::nullopt};
};

TEST_F(linux_desktop, running_applications_are_the_processes_inside_a_bundle) {
    auto const bundle = apps() / "Skype.app";
    auto const executable = bundle / "Contents" / "MacOS" / "Skype";
    std::filesystem::create_directories(executable.parent_path());
    std::filesystem::copy_file("/bin/sleep", executable);
    write_info_plist(bundle, "com.skype.skype", "8.99.0.403");
    auto const anonymous = apps() / "NoPlist.app" / "Contents" / "MacOS" / "tool";
    std::filesystem::create_directories(anonymous.parent_path());
    std::filesystem::copy_file("/bin/sleep", anonymous);

    hvx::testing::test_process skype({executable.string(), "30"});
    hvx::testing::test_process plain({"/bin/sleep", "30"});
    hvx::testing::test_process no_identifier({anonymous.string(), "30"});
    desktop::linux_desktop native(sources());
    std::vector<desktop::running_application> apps;
    ASSERT_TRUE(eventually([&] {
        apps = native.running_applications();
        return std::any_of(apps.begin(), apps.end(), [&](auto const& a) { return a.pid == skype.pid(); });
    }));
    for (auto const& a : apps) {
        EXPECT_NE(a.pid, plain.pid());
        EXPECT_NE(a.pid, no_identifier.pid());
        if (a.pid == skype.pid()) {
            EXPECT_EQ(a.bundle_identifier, "com.skype.skype");
            EXPECT_EQ(a.bundle, bundle);
        }
    }
    EXPECT_TRUE(std::is_sorted(apps.begin(), apps.end(), [](auto const& x, auto const& y) { return x.pid < y.pid; }));
}

TEST_F(linux_desktop, the_microphone_is_granted_when_a_sound_server_or_capture_device_is_reachable) {
    scoped_env no_pulse_server("PULSE_SERVER", std::nullopt);
    struct case_ {
        char const* name;
        std::function<void(linux_desktop&)> arrange;
        bool granted;
    } const cases[] = {
        {"nothing", [](linux_desktop&) {}, false},
        {"a PipeWire socket", [](linux_desktop& t) { make_socket(t.sources().runtime_folder / "pipewire-0"); }, true},
        {"a PulseAudio socket",
         [](linux_desktop& t) { make_socket(t.sources().runtime_folder / "pulse" / "native"); }, true},
        {"a plain file where the socket should be",
         [](linux_desktop& t) { write_file(t.sources().runtime_folder / "pipewire-0", ""); }, false},
        {"a capture device", [](linux_desktop& t) { write_file(t.sources().sound_devices / "pcmC0D0c", ""); }, true},
        {"playback and control devices only",
         [](linux_desktop& t) {
             write_file(t.sources().sound_devices / "pcmC0D0p", "");
             write_file(t.sources().sound_devices / "controlC0", "");
         },
         false},
    };
    for (auto const& c : cases) {
        std::filesystem::remove_all(sources().runtime_folder);
        std::filesystem::remove_all(root() / "dev");
        c.arrange(*this);
        EXPECT_EQ(desktop::linux_desktop(sources()).microphone_access(), c.granted) << c.name;
    }
    if (::geteuid() != 0) {
        auto device = sources().sound_devices / "pcmC1D0c";
        write_file(device, "");
        ::chmod(device.c_str(), 0);
        EXPECT_FALSE(desktop::linux_desktop(sources()).microphone_access()) << "a device the user may not open";
    }
    scoped_env server("PULSE_SERVER", "tcp:sound.example:4713");
    EXPECT_TRUE(desktop::linux_desktop(sources()).microphone_access()) << "a configured sound server";
}

TEST_F(linux_desktop, the_sound_settings_are_the_first_settings_program_on_the_path) {
    auto const bin = root() / "bin";
    auto const marker = root() / "opened";
    auto install = [&](std::string const& name, mode_t mode) {
        write_file(bin / name, "#!/bin/sh\necho \"" + name + " $*\" > " + marker.string() + "\n");
        ::chmod((bin / name).c_str(), mode);
    };
    std::filesystem::create_directories(bin);
    scoped_env path("PATH", bin.string());
    desktop::linux_desktop native(sources());

    EXPECT_FALSE(native.open_microphone_settings()) << "none installed";
    install("pavucontrol", 0644);
    EXPECT_FALSE(native.open_microphone_settings()) << "not executable";
    install("pavucontrol", 0755);
    EXPECT_TRUE(native.open_microphone_settings());
    EXPECT_TRUE(eventually([&] { return read_file(marker) == "pavucontrol --tab=4\n"; })) << read_file(marker);
    std::filesystem::remove(marker);
    install("gnome-control-center", 0755);
    EXPECT_TRUE(native.open_microphone_settings());
    EXPECT_TRUE(eventually([&] { return read_file(marker) == "gnome-control-center sound\n"; })) << read_file(marker);
}

TEST_F(linux_desktop, screen_recording_is_granted_in_an_x11_session_only) {
    struct case_ {
        std::optional<std::string> session, display, wayland;
        bool granted;
    } const cases[] = {
        {"x11", ":0", std::nullopt, true},
        {"wayland", ":0", "wayland-0", false},
        {"wayland", ":0", std::nullopt, false},
        {std::nullopt, ":1", std::nullopt, true},
        {std::nullopt, ":1", "wayland-0", false},
        {"tty", std::nullopt, std::nullopt, false},
        {std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (auto const& c : cases) {
        scoped_env session("XDG_SESSION_TYPE", c.session);
        scoped_env display("DISPLAY", c.display);
        scoped_env wayland("WAYLAND_DISPLAY", c.wayland);
        desktop::linux_desktop native(sources());
        EXPECT_EQ(native.screen_capture_access(), c.granted) << c.session.value_or("-") << " " << c.display.value_or("-");
        EXPECT_EQ(native.request_screen_capture_access(), c.granted);
    }
}

TEST_F(linux_desktop, the_time_zone_comes_from_tz_then_localtime_then_the_timezone_file) {
    desktop::linux_desktop native(sources());
    EXPECT_EQ(native.time_zone_name(), "UTC") << "nothing configured";
    write_file(sources().timezone_file, "Europe/Oslo\n");
    EXPECT_EQ(native.time_zone_name(), "Europe/Oslo");
    set_localtime("Asia/Tokyo");
    EXPECT_EQ(native.time_zone_name(), "Asia/Tokyo");
    {
        scoped_env tz("TZ", ":Europe/Paris");
        EXPECT_EQ(native.time_zone_name(), "Europe/Paris");
    }
    {
        scoped_env tz("TZ", "/usr/share/zoneinfo/America/Chicago");
        EXPECT_EQ(native.time_zone_name(), "America/Chicago");
    }
}

TEST_F(linux_desktop, a_time_zone_change_is_reported_once_and_not_after_the_subscription_is_gone) {
    set_localtime("Europe/Berlin");
    desktop::linux_desktop native(sources());
    std::atomic<int> changes{0};
    auto subscription = native.watch_time_zone([&] { ++changes; });

    set_localtime("America/New_York");
    ASSERT_TRUE(eventually([&] { return changes == 1; }));
    set_localtime("America/New_York");                      // the same zone again
    write_file(sources().timezone_file, "Europe/Oslo\n");  // hidden by the link
    write_file(sources().localtime.parent_path() / "hosts", "127.0.0.1 localhost\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(changes, 1);

    subscription.reset();
    set_localtime("Asia/Tokyo");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(changes, 1);
}

// A watch whose thread the system refuses (a task limit reached) is made once threads can be had
// again, told once when the waiting begins and once when it ends; the change made meanwhile is
// reported, and so is the next one.
TEST_F(linux_desktop, a_time_zone_watch_refused_its_thread_is_made_once_threads_can_be_had) {
    set_localtime("Europe/Berlin");
    hvx::testing::log_capture log(root() / "log");
    auto logged = [&](std::string const& text) {
        auto const messages = log.messages();
        return std::count(messages.begin(), messages.end(), text);
    };
    // The jobs' timer thread stands, as in a program that has run for a while.
    ASSERT_TRUE(hvx::testing::jobs_have_their_threads());
    desktop::linux_desktop native(sources());
    std::mutex mutex;
    std::vector<std::string> seen;
    hvx::testing::ThreadGate gate;
    gate.Close();
    auto subscription = native.watch_time_zone([&] {
        std::lock_guard lock(mutex);
        seen.push_back(native.time_zone_name());
    });
    auto zones = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };
    set_localtime("America/New_York");
    gate.Open();
    ASSERT_TRUE(eventually([&] { return zones() == std::vector<std::string>{"America/New_York"}; }))
        << "the change made while the folder was not watched";
    set_localtime("Asia/Tokyo");
    ASSERT_TRUE(eventually([&] { return zones() == std::vector<std::string>{"America/New_York", "Asia/Tokyo"}; }))
        << "the watch stands";
    EXPECT_EQ(logged("No thread for the time zone's watch (Resource temporarily unavailable): its changes wait for one"), 1);
    // Told by the retry once the watch it made has reported: it may come a little after.
    EXPECT_TRUE(eventually(
        [&] { return logged("the time zone's watch has its thread: what waited for it is taken up") == 1; }));
}

TEST_F(linux_desktop, the_os_version_is_the_distribution_and_the_kernel) {
    desktop::linux_desktop native(sources());
    EXPECT_EQ(native.os_version(), "Kernel " + kernel_release()) << "without os-release";
    write_file(sources().os_release[0], "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    EXPECT_EQ(native.os_version(), "Debian GNU/Linux 12 (bookworm) (Kernel " + kernel_release() + ")");

    struct case_ {
        char const* text;
        char const* name;
    } const cases[] = {
        {"PRETTY_NAME=\"Fedora Linux 39\"\n", "Fedora Linux 39"},
        {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
        {"ID=alpine\nPRETTY_NAME=Alpine\n", "Alpine"},
        {"NAME=Nothing\n", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(desktop::os_release_pretty_name(c.text), c.name) << c.text;
}

}  // namespace
