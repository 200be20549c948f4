// Test support for the triggers: a clock that the test moves forward by hand,
// running the due timers on the test thread, and an action engine whose
// executors record every action they are asked for as a line of text.
#pragma once

#include "agent/actions/action_engine.h"
#include "agent/actions/triggers/trigger_clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace hvx::actions_testing {

class manual_clock : public hvx::devices::trigger_clock {
public:
    manual_clock();  // installs itself; starts at 1 s
    ~manual_clock() override;
    std::int64_t now_ns() override;
    std::unique_ptr<hvx::devices::trigger_timer> make_timer(std::function<void()> function) override;

    // Moves the clock on, running every timer that falls due on the way in
    // time order, with the clock at its due time.
    void advance_ms(std::int64_t ms);
    void advance_ns(std::int64_t ns);
    // Timers that are scheduled.
    int pending() const;

    struct timer_state;

private:
    std::int64_t now_ = 1000000000;
    std::vector<std::shared_ptr<timer_state>> timers_;
};

// The executors of types 0 to 10. A line per action:
// "0 callback", "1 button <state> <button>", "2 macro <steps>", "3 keys <state> <a+b>",
// "4 unicode <units>", "5 scroll <mode> <direction> <speed> <legacy>", "6 launch <kind> <a|b>",
// "7 switch <kind> <step>", "8 system <command>", "9 provider <operation> <device>",
// "9 meeting <app> <control>", "9 keys <state> <a+b>", "10 external <command>".
class recording_engine {
public:
    recording_engine();  // creates the engine singleton
    ~recording_engine();  // releases it

    std::vector<std::string> actions();
    void clear();
    // The types whose executor answers false.
    void refuse(std::int32_t type);
    void accept(std::int32_t type);

    struct shared;

private:
    std::shared_ptr<shared> shared_;
};

}  // namespace hvx::actions_testing
