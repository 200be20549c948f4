// Action type 8 (window and system commands) and action type 7 (application
// and tab switching by wheel steps, holding the switcher's modifier until the
// sequence is over). Both post their keys through an input generator of
// their own and never call the engine.
#pragma once

#include "agent/actions/action_executor.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hvx::util::input {
class InputGenerator;
}

namespace hvx::action_engine {

class system_control_executor : public action_executor {
public:
    static constexpr char sleep_script[] = "do shell script \"pmset sleepnow\"";
    static constexpr char shut_down_script[] = "tell application \"System Events\" to shut down";

    std::int32_t type() const override { return system_control_action; }
    bool perform(action_params const& params) override;

    // Runs one of the system's scripts: the two above, carried out through
    // the desktop's power manager; any other text fails.
    static bool run_apple_script(std::string const& text);
    // Moves to the next keyboard input source; runs on the main run loop.
    static void switch_input_language();
};

class wheel_switch_executor : public action_executor {
public:
    static constexpr std::int64_t release_delay_ms = 500;
    static constexpr std::int64_t key_pause_ms = 5;

    wheel_switch_executor();
    // Releases a held modifier at once.
    ~wheel_switch_executor() override;

    std::int32_t type() const override { return wheel_switch_action; }
    bool perform(action_params const& params) override;

private:
    bool key(char const* name, bool pressed);
    bool precondition(bool forward);
    bool switch_step(bool forward);
    bool postcondition();
    void wait_for_release();

    std::mutex mutex_;
    std::thread release_thread_;
    std::condition_variable wake_;
    std::int64_t release_at_ = INT64_MAX;
    std::atomic<bool> running_{false};
    std::int32_t kind_ = 0;
    bool engaged_ = false;
    std::unique_ptr<hvx::util::input::InputGenerator> generator_;
};

}  // namespace hvx::action_engine
