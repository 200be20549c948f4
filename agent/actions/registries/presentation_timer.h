// The vibrating reminders of a presenter remote during a presentation: at
// fixed clock times, or before the end of a presentation of 15, 30, 60 or a
// custom number of minutes. One instance per presentation, made by the
// presenter options with the presentation's start; each arm replaces every
// pending alert.
#pragma once

#include "proto/hvx/protocol/devices.pb.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hvx::util {
class async_job;
}

namespace hvx::devices {

class presentation_timer_instance {
public:
    using settings = hvx::protocol::devices::PresenterOptions::PresentationTimer;
    using time_source = std::function<std::time_t()>;
    using job_starter =
        std::function<std::unique_ptr<hvx::util::async_job>(std::function<void()>, std::chrono::seconds)>;

    presentation_timer_instance(std::time_t start, std::function<void()> on_alert);
    // Cancels the pending alerts.
    ~presentation_timer_instance();

    void arm(std::optional<settings> const& timer);
    // The epoch time of an HHMM clock time as an alert would use it now; 0
    // for a value that is no clock time.
    static std::time_t clock_time_today(std::uint32_t hhmm);

    // Where the time and the jobs come from (the system's clock and
    // start_async_job unless replaced; empty functions restore them).
    static void set_time_source(time_source now);
    static void set_job_starter(job_starter start);

private:
    void schedule(std::time_t at, std::time_t now);

    std::time_t start_;
    std::function<void()> on_alert_;
    std::vector<std::unique_ptr<hvx::util::async_job>> jobs_;
};

}  // namespace hvx::devices
