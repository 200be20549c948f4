// Session events from logind: PrepareForSleep and PrepareForShutdown of its
// manager, and the Active property and removal of the process's own session.
#include "platform/session/session_events.h"

#include "common/util/thread_retry.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hvx::platform::session {
namespace {

constexpr const char* logind_service = "org.freedesktop.login1";
constexpr const char* logind_path = "/org/freedesktop/login1";
constexpr const char* manager_interface = "org.freedesktop.login1.Manager";

// The process's own login session, else the user's graphical one; empty when
// the user has none.
std::string own_session() {
    char* id = nullptr;
    if (sd_pid_get_session(0, &id) < 0 || id == nullptr) {
        free(id);
        id = nullptr;
        if (sd_uid_get_display(getuid(), &id) < 0) id = nullptr;
    }
    std::string result = id ? id : "";
    free(id);
    return result;
}

class logind_monitor : public monitor {
public:
    explicit logind_monitor(event_handler handler) : handler_(std::move(handler)) {
        if (sd_bus_open_system(&bus_) < 0) {
            bus_ = nullptr;
            return;  // no system bus: nothing ever fires
        }
        session_ = own_session();
        if (!session_.empty()) active_ = sd_session_is_active(session_.c_str()) > 0;
        sd_bus_match_signal(bus_, nullptr, logind_service, logind_path, manager_interface, "PrepareForSleep",
                            &logind_monitor::on_sleep, this);
        sd_bus_match_signal(bus_, nullptr, logind_service, logind_path, manager_interface, "PrepareForShutdown",
                            &logind_monitor::on_shutdown, this);
        sd_bus_match_signal(bus_, nullptr, logind_service, logind_path, manager_interface, "SessionRemoved",
                            &logind_monitor::on_session_removed, this);
        if (!session_.empty()) watch_session();
        stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_fd_ < 0) return;
        // A thread the system refuses (a task limit reached) is asked for again on the jobs'
        // timer; the signals that come meanwhile wait in the connection. Never throws.
        start_ = std::make_unique<hvx::util::thread_start_retry>(
            "the logind session watch", "its sleep, wake and session events",
            hvx::util::thread_start_retry::start_of(start_mutex_, stopping_, thread_, [this] { loop(); }));
    }

    ~logind_monitor() override {
        {
            std::lock_guard guard(start_mutex_);
            stopping_ = true;
        }
        start_.reset();
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = write(stop_fd_, &one, sizeof one);
            thread_.join();
        }
        if (stop_fd_ >= 0) close(stop_fd_);
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

private:
    void watch_session() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, logind_service, logind_path, manager_interface, "GetSession", &error, &reply,
                               "s", session_.c_str()) >= 0) {
            const char* path = nullptr;
            if (sd_bus_message_read(reply, "o", &path) >= 0 && path) {
                sd_bus_match_signal(bus_, nullptr, logind_service, path, "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged", &logind_monitor::on_session_changed, this);
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    void loop() {
        for (;;) {
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            std::uint64_t timeout_us = UINT64_MAX;
            sd_bus_get_timeout(bus_, &timeout_us);
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {stop_fd_, POLLIN, 0}};
            int timeout_ms = -1;
            if (timeout_us != UINT64_MAX) {
                std::uint64_t now = 0;
                sd_bus_get_timeout(bus_, &timeout_us);
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                now = static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
                timeout_ms = timeout_us > now ? static_cast<int>((timeout_us - now + 999) / 1000) : 0;
            }
            if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the bus went away: no more events
        }
    }

    void fire(event e) {
        if (handler_) handler_(e);
    }

    static int on_sleep(sd_bus_message* m, void* self, sd_bus_error*) {
        int starting = 0;
        if (sd_bus_message_read(m, "b", &starting) >= 0) {
            static_cast<logind_monitor*>(self)->fire(starting ? event::sleep : event::wake);
        }
        return 0;
    }

    static int on_shutdown(sd_bus_message* m, void* self, sd_bus_error*) {
        int starting = 0;
        if (sd_bus_message_read(m, "b", &starting) >= 0 && starting) {
            static_cast<logind_monitor*>(self)->fire(event::session_end);
        }
        return 0;
    }

    static int on_session_removed(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* me = static_cast<logind_monitor*>(self);
        const char* id = nullptr;
        const char* path = nullptr;
        if (sd_bus_message_read(m, "so", &id, &path) >= 0 && id && me->session_ == id) me->fire(event::session_end);
        return 0;
    }

    static int on_session_changed(sd_bus_message*, void* self, sd_bus_error*) {
        auto* me = static_cast<logind_monitor*>(self);
        bool const active = sd_session_is_active(me->session_.c_str()) > 0;
        if (active != me->active_) {
            me->active_ = active;
            me->fire(active ? event::session_active : event::session_inactive);
        }
        return 0;
    }

    event_handler handler_;
    sd_bus* bus_ = nullptr;
    std::string session_;
    bool active_ = true;
    int stop_fd_ = -1;
    std::mutex start_mutex_;  // over the thread's start and the stop
    bool stopping_ = false;
    std::thread thread_;
    std::unique_ptr<hvx::util::thread_start_retry> start_;
};

}  // namespace

std::unique_ptr<monitor> create_logind_monitor(event_handler handler) {
    return std::make_unique<logind_monitor>(std::move(handler));
}

bool logind_session_on_console() {
    if (sd_booted() <= 0) return true;
    auto const session = own_session();
    if (session.empty()) return true;
    return sd_session_is_active(session.c_str()) > 0;
}

std::optional<uid_t> console_uid() {
    char* session = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &session, &uid) < 0) return std::nullopt;
    std::free(session);
    return uid;
}

}  // namespace hvx::platform::session
