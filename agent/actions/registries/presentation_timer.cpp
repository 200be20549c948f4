// The presentation timer.
#include "agent/actions/registries/presentation_timer.h"

#include "common/util/async_job.h"
#include "common/util/log.h"

#include <mutex>

namespace hvx::devices {
namespace {

using timer_settings = presentation_timer_instance::settings;

// Function-local statics are built on first use, so the lock and the two functions below are ready
// even for a caller that runs during static initialization.
std::mutex& sources_mutex() {
    static std::mutex m;
    return m;
}
presentation_timer_instance::time_source& time_function() {
    static presentation_timer_instance::time_source f;
    return f;
}
presentation_timer_instance::job_starter& job_function() {
    static presentation_timer_instance::job_starter f;
    return f;
}

// Copies the function under the lock and calls it after the lock is released, so a time source may
// itself call set_time_source without deadlocking.
std::time_t now() {
    presentation_timer_instance::time_source f;
    {
        std::lock_guard lock(sources_mutex());
        f = time_function();
    }
    return f ? f() : std::time(nullptr);
}

std::unique_ptr<hvx::util::async_job> start_job(std::function<void()> run, std::chrono::seconds delay) {
    presentation_timer_instance::job_starter f;
    {
        std::lock_guard lock(sources_mutex());
        f = job_function();
    }
    return f ? f(std::move(run), delay) : hvx::util::start_async_job(std::move(run), delay);
}

// Checks hours and minutes together: 2359 passes, 2400 fails the first test, and 1275 fails the
// second because 75 is no minute.
bool valid_clock_time(std::uint32_t hhmm) { return hhmm < 2400 && hhmm % 100 < 60; }

}  // namespace

presentation_timer_instance::presentation_timer_instance(std::time_t start, std::function<void()> on_alert)
    : start_(start), on_alert_(std::move(on_alert)) {}

presentation_timer_instance::~presentation_timer_instance() { jobs_.clear(); }

void presentation_timer_instance::set_time_source(time_source f) {
    std::lock_guard lock(sources_mutex());
    time_function() = std::move(f);
}

void presentation_timer_instance::set_job_starter(job_starter f) {
    std::lock_guard lock(sources_mutex());
    job_function() = std::move(f);
}

std::time_t presentation_timer_instance::clock_time_today(std::uint32_t hhmm) {
    if (!valid_clock_time(hhmm)) return 0;
    std::time_t const t = now();
    std::tm local{};
    localtime_r(&t, &local);
    // A morning time given in the afternoon means tomorrow morning.
    if (hhmm <= 1199 && local.tm_hour >= 12) ++local.tm_mday;
    local.tm_hour = static_cast<int>(hhmm / 100);
    local.tm_min = static_cast<int>(hhmm % 100);
    local.tm_sec = 0;
    // Lets mktime decide whether daylight saving applies on the target day, which may differ from
    // today once the day was advanced.
    local.tm_isdst = -1;
    // mktime also normalizes a day past the end of the month into the next one. At 14:30, 900
    // gives 09:00 tomorrow, while 1400 gives 14:00 today, which schedule then drops as past.
    std::time_t const converted = std::mktime(&local);
    return converted == static_cast<std::time_t>(-1) ? 0 : converted;
}

void presentation_timer_instance::schedule(std::time_t at, std::time_t current) {
    // Alerts due now or earlier are dropped rather than fired late, so arming again in
    // mid-presentation schedules only what is still ahead.
    if (at <= current) return;
    // The job holds its own copy of the callback and not this, so running it does not touch the
    // instance.
    auto alert = on_alert_;
    jobs_.push_back(start_job([alert] { if (alert) alert(); }, std::chrono::seconds(at - current)));
}

void presentation_timer_instance::arm(std::optional<settings> const& timer) {
    // Comes before the checks, so a missing or switched-off timer still cancels what was pending.
    jobs_.clear();
    if (!timer || !timer->has_is_on() || !timer->is_on()) return;
    auto const type = timer->has_selected_type() ? timer->selected_type() : timer_settings::CLOCK;
    // Stays null when the settings hold no entry of the type. The fixed lengths still get their
    // end alert then; clock and custom timers arm nothing.
    timer_settings::Timer const* chosen = nullptr;
    for (auto const& t : timer->timers()) {
        if (t.type() == type) {
            chosen = &t;
            break;
        }
    }
    // Keeps a type above CUSTOM out of the default branch below, which would treat it as custom.
    if (type > timer_settings::CUSTOM) return;
    std::time_t const current = now();

    if (type == timer_settings::CLOCK) {
        if (!chosen) return;
        for (auto const& alert : chosen->alerts()) {
            if (!alert.has_is_on() || !alert.is_on() || !alert.has_time()) continue;
            std::time_t const at = valid_clock_time(alert.time()) ? clock_time_today(alert.time()) : 0;
            if (at == 0) {
                hvx::util::log_error("[presentation_timer_instance] Invalid alert time [%u] for Clock timer type\n",
                                     alert.time());
                continue;
            }
            schedule(at, current);
        }
        return;
    }

    std::uint32_t final_minutes = 0;
    switch (type) {
        case timer_settings::MIN15: final_minutes = 15; break;
        case timer_settings::MIN30: final_minutes = 30; break;
        case timer_settings::MIN60: final_minutes = 60; break;
        // A custom length is the time of the first FINAL alert that has one, whether or not that
        // alert is on; a missing or zero length arms nothing.
        default:
            if (!chosen) return;
            for (auto const& alert : chosen->alerts()) {
                if (alert.type() == timer_settings::FINAL && alert.has_time()) {
                    final_minutes = alert.time();
                    break;
                }
            }
            if (final_minutes == 0) return;
            break;
    }
    // Counted from the start of the presentation, not from now: a 30 minute timer armed 10 minutes
    // in waits 1800 - 600 = 1200 seconds.
    schedule(start_ + static_cast<std::time_t>(final_minutes) * 60, current);
    if (!chosen) return;
    for (auto const& alert : chosen->alerts()) {
        if (alert.type() == timer_settings::FINAL || !alert.has_is_on() || !alert.is_on() || !alert.has_time()) {
            continue;
        }
        // Both values are unsigned, so a longer interval would wrap in the subtraction below. With
        // 30 and 5 the alert falls 25 minutes after the start.
        if (alert.time() >= final_minutes) {
            hvx::util::log_error(
                "[presentation_timer_instance] Invalid alert interval mins [%u] for timer type with final interval "
                "mins [%u]\n",
                alert.time(), final_minutes);
            continue;
        }
        schedule(start_ + static_cast<std::time_t>(final_minutes - alert.time()) * 60, current);
    }
}

}  // namespace hvx::devices
