// Sleep and power-off through logind's manager, against a private D-Bus
// daemon on which the test serves org.freedesktop.login1 itself.
#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"
#include "platform/queries/power.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

namespace desktop = hvx::platform::desktop;

// A logind manager of the test's own: records the calls, refuses PowerOff
// while `busy` is set.
class fake_logind {
public:
    explicit fake_logind(std::string const& address) {
        if (sd_bus_new(&bus_) < 0) return;
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        if (sd_bus_start(bus_) < 0) return;
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Suspend", "b", "", &fake_logind::on_suspend, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("PowerOff", "b", "", &fake_logind::on_power_off, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable,
                                 this);
        if (sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50000);
            }
        });
    }
    ~fake_logind() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ready() const { return ready_; }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::atomic<bool> busy{false};

private:
    static int on_suspend(sd_bus_message* m, void* self, sd_bus_error*) { return static_cast<fake_logind*>(self)->call(m, "Suspend"); }
    static int on_power_off(sd_bus_message* m, void* self, sd_bus_error* error) {
        auto* me = static_cast<fake_logind*>(self);
        if (me->busy) {
            sd_bus_error_set(error, "org.freedesktop.login1.OperationInProgress", "There's already a shutdown");
            return -EBUSY;
        }
        return me->call(m, "PowerOff");
    }
    int call(sd_bus_message* m, char const* name) {
        int interactive = -1;
        sd_bus_message_read(m, "b", &interactive);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::string(name) + " " + (interactive ? "interactive" : "quiet"));
        }
        return sd_bus_reply_method_return(m, "");
    }

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class logind_power : public hvx::testing::cadro_root_test {
protected:
    void SetUp() override {
        cadro_root_test::SetUp();
        auto const config = root() / "bus.conf";
        hvx::testing::write_file(config,
                                 "<busconfig><type>session</type><listen>unix:path=" + (root() / "bus").string() +
                                     "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        daemon = std::make_unique<hvx::testing::test_process>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()},
            root() / "dbus.log");
        ASSERT_TRUE(hvx::testing::eventually([&] { return std::filesystem::exists(root() / "bus"); }));
        address = "unix:path=" + (root() / "bus").string();
        if (char const* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved = previous;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        // The socket's file appears at its bind, a moment before the daemon listens: a refused
        // connection is tried again.
        ASSERT_TRUE(hvx::testing::eventually([&] {
            logind = std::make_unique<fake_logind>(address);
            return logind->ready();
        }));
    }
    void TearDown() override {
        logind.reset();
        daemon.reset();
        if (saved.empty()) {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        } else {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
        }
        cadro_root_test::TearDown();
    }
    std::unique_ptr<hvx::testing::test_process> daemon;
    std::unique_ptr<fake_logind> logind;
    std::string address, saved;
};

TEST_F(logind_power, sleep_and_power_off_are_asked_of_the_manager_without_a_question) {
    std::string error;
    EXPECT_TRUE(desktop::logind_power().suspend(error)) << error;
    EXPECT_TRUE(desktop::logind_power().power_off(error)) << error;
    EXPECT_EQ(logind->calls(), (std::vector<std::string>{"Suspend quiet", "PowerOff quiet"}));
}

TEST_F(logind_power, a_refusal_comes_back_with_the_managers_reason) {
    logind->busy = true;
    std::string error;
    EXPECT_FALSE(desktop::logind_power().power_off(error));
    EXPECT_EQ(error, "There's already a shutdown");
    logind.reset();
    EXPECT_FALSE(desktop::logind_power().suspend(error)) << "nobody serves logind";
    EXPECT_FALSE(error.empty());
}

}  // namespace
