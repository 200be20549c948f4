// A desktop backend for tests: the test sets every answer, counts the
// questions and changes the time zone; installs itself while it lives.
#pragma once

#include "platform/queries/desktop_backend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::platform::desktop {

class fake_desktop : public backend {
public:
    fake_desktop();
    ~fake_desktop() override;
    fake_desktop(fake_desktop const&) = delete;
    fake_desktop& operator=(fake_desktop const&) = delete;

    // Sets the zone and notifies every live subscription on the calling thread.
    void change_time_zone(std::string const& name);
    int time_zone_subscriptions() const;

    std::string os_version() override { return version; }
    std::vector<running_application> running_applications() override { return running; }
    bool microphone_access() override { return microphone; }
    bool open_microphone_settings() override;
    bool screen_capture_access() override { return screen_capture; }
    bool request_screen_capture_access() override;
    std::string time_zone_name() override;
    std::unique_ptr<subscription> watch_time_zone(std::function<void()> changed) override;

    std::string version = "Fake OS 1.0";
    std::vector<running_application> running;
    std::atomic<bool> microphone{true};
    bool settings_open = true;
    std::atomic<int> settings_requests{0};
    bool screen_capture = false;
    std::atomic<int> screen_capture_requests{0};

    struct shared;

private:
    std::shared_ptr<shared> shared_;
};

}  // namespace hvx::platform::desktop
