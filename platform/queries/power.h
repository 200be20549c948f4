// Putting the machine to sleep and powering it off, through logind's manager
// on the system bus (org.freedesktop.login1: Suspend and PowerOff, without
// interactive authorisation). Tests install a fake, or point
// DBUS_SYSTEM_BUS_ADDRESS at a bus of their own.
#pragma once

#include <string>

namespace hvx::platform::desktop {

class power_manager {
public:
    virtual ~power_manager() = default;
    // True when logind took the request; else the reason.
    virtual bool suspend(std::string& error) = 0;
    virtual bool power_off(std::string& error) = 0;
};

// The installed power manager, else logind's.
power_manager& power();
void install_power_manager(power_manager* replacement);
power_manager& logind_power();

}  // namespace hvx::platform::desktop
