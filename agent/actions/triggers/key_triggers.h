// The triggers of keys and meeting controls: a key combination held with the
// control (through the provider process when it holds a media key), a macro
// started on press, one control of a meeting application, and the
// multi-click trigger that tells single, long and double presses apart.
#pragma once

#include "agent/actions/common_options.h"
#include "agent/actions/triggers/action_trigger.h"
#include "agent/actions/triggers/trigger_clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvx::devices {

class keystroke_trigger : public action_trigger {
public:
    explicit keystroke_trigger(std::vector<std::string> keys);
    // Keys still held go up first.
    ~keystroke_trigger() override;
    bool on_press() override;
    bool on_release() override;
    // The executor that carries the keys out.
    virtual std::int32_t action_type() const { return hvx::action_engine::keyboard_input_action; }

    std::vector<std::string> const& keys() const { return keys_; }

protected:
    // For a derived trigger whose destructor must release through itself.
    void release_if_pressed();

private:
    bool pressed_ = false;
    std::vector<std::string> keys_;
};

// The provider's meeting-integration plug-in synthesises these keys; the
// trigger keeps the provider running while it exists.
class provider_keystroke_trigger : public keystroke_trigger {
public:
    provider_keystroke_trigger(std::vector<std::string> keys, std::string device_id);
    ~provider_keystroke_trigger() override;
    std::int32_t action_type() const override { return hvx::action_engine::provider_action; }

private:
    std::string device_id_;
};

// A provider keystroke trigger when a name is a media key, else a keystroke
// trigger.
std::unique_ptr<keystroke_trigger> make_keystroke_trigger(std::vector<std::string> keys, std::string const& device_id);

// A key step (a key name going down or up) or a pause in milliseconds.
using common_options::macro_action;

class macro_trigger : public action_trigger {
public:
    explicit macro_trigger(std::vector<macro_action> actions) : actions_(std::move(actions)) {}
    bool on_press() override;
    bool on_release() override { return false; }

    // "[key: a press][pause: 50 ms]...", as the failure line shows it.
    std::string describe() const;

private:
    std::vector<macro_action> actions_;
};

class meeting_control_trigger : public action_trigger {
public:
    // Keeps the provider process running for the trigger's life.
    meeting_control_trigger(std::int32_t app, std::int32_t control, std::string device_id);
    ~meeting_control_trigger() override;
    bool on_press() override;
    bool on_release() override { return false; }

private:
    std::int32_t app_;
    std::int32_t control_;
    std::string device_id_;
};

enum multi_click_type : std::int32_t { single_click = 0, long_click = 1, double_click = 2 };

class multi_trigger : public action_trigger {
public:
    struct slot {
        std::unique_ptr<action_trigger> trigger;
        std::int64_t repeat_delay_ms = 0;     // below 1: the interval is the delay
        std::int64_t repeat_interval_ms = 0;  // below 1: no repeat
    };
    struct settings {
        std::array<slot, 3> slots;      // single, long, double
        std::int64_t long_press_ms = 0;   // below 1: no long press
        std::int64_t double_press_ms = 0;  // below 1: no double press
    };

    // The pause after which a press still held is a single press.
    static constexpr std::int64_t single_hold_ms = 300;

    explicit multi_trigger(settings s);
    ~multi_trigger() override;
    // Both answer false: the slot triggers play their own after-effects.
    bool on_press() override;
    bool on_release() override;
    void on_click_detected(multi_click_type type);

private:
    enum state : std::int32_t { waiting = 0, fired = 1, awaiting_second = 2 };

    enum class job { tick, single_after_timeout };

    void fire(int index);
    void schedule(job j, int index, std::int64_t delay_ms, std::int64_t period_ms);
    void run_job();
    void tick(int index);
    void repeat(int index, bool from_timer);

    std::array<slot, 3> slots_;
    std::int64_t long_press_ms_;
    std::int64_t double_press_ms_;
    std::unique_ptr<trigger_timer> timer_;
    job job_ = job::tick;
    int job_slot_ = 0;
    std::atomic<std::int32_t> click_state_{waiting};
};

}  // namespace hvx::devices
