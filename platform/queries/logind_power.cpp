// Sleep and power-off requests to logind over sd-bus.
#include "platform/queries/power.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstring>

namespace hvx::platform::desktop {
namespace {

std::atomic<power_manager*> installed{nullptr};

class logind_manager : public power_manager {
public:
    bool suspend(std::string& error) override { return call("Suspend", error); }
    bool power_off(std::string& error) override { return call("PowerOff", error); }

private:
    static bool call(char const* method, std::string& error) {
        sd_bus* bus = nullptr;
        int r = sd_bus_open_system(&bus);
        if (r < 0) {
            error = std::string("no system bus: ") + std::strerror(-r);
            return false;
        }
        sd_bus_error bus_error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", method, &bus_error, &reply, "b", 0);
        if (r < 0) {
            error = bus_error.message ? bus_error.message : std::strerror(-r);
        }
        sd_bus_error_free(&bus_error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        return r >= 0;
    }
};

}  // namespace

power_manager& logind_power() {
    static logind_manager instance;
    return instance;
}

power_manager& power() {
    if (auto* replacement = installed.load()) return *replacement;
    return logind_power();
}

void install_power_manager(power_manager* replacement) { installed.store(replacement); }

}  // namespace hvx::platform::desktop
