// Held by a device that wants the meeting-integration provider and the
// presenter highlight: keeps the provider running through the action engine
// and registers the device with the highlight manager while it is enabled.
#pragma once

#include <string>

namespace hvx::devices {

class provider_keeper {
public:
    static constexpr char registration_path[] = "/internal/devices/glarion/registration";
    static constexpr char unregistration_path[] = "/internal/devices/glarion/unregistration";

    explicit provider_keeper(std::string device_id);
    // Releases the provider and unregisters the device.
    ~provider_keeper();
    provider_keeper(provider_keeper const&) = delete;
    provider_keeper& operator=(provider_keeper const&) = delete;

    // When the engine refuses, the failure is logged and the state stays.
    void keep_provider(bool activate);
    // Not waited for: the device counts as (un)registered once sent.
    void set_registration(bool registered);
    void set_enabled(bool enabled);

    bool active() const { return active_; }
    bool registered() const { return registered_; }

private:
    bool active_ = false;
    bool registered_ = false;
    std::string device_id_;
};

}  // namespace hvx::devices
