// The process-wide registry of the Vexo devices' host channels: each
// device's Veda-Revava responder registers its channel and two operations,
// so that the user interface can set any device's host and a device that
// switches host can take the others on its channel along.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace hvx::devices {

class veda_revava_resolver {
public:
    using set_host_function = std::function<bool(std::uint8_t host)>;
    using change_host_function = std::function<void(std::string const& host_name, std::uint8_t host)>;

    // Needs an identifier and both operations; a second registration of an
    // identifier replaces the first.
    void register_device(std::string const& device_id, std::uint8_t host, set_host_function set_host,
                         change_host_function change_host);
    void unregister_device(std::string const& device_id);
    std::map<std::string, std::uint8_t> hosts();
    // True when the device is registered (whatever its operation answers).
    bool set_device_host(std::string const& device_id, std::uint8_t host);
    // Every device on the channel, in identifier order; false for host 0 or
    // an empty name. The operations run with the lock held and must not
    // call the resolver.
    bool change_host_on(std::string const& host_name, std::uint8_t host);

private:
    struct entry {
        std::uint8_t host = 0;
        set_host_function set_host;
        change_host_function change_host;
    };
    std::mutex mutex_;
    std::map<std::string, entry> devices_;
};

}  // namespace hvx::devices
