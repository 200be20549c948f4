// Test support for the triggers: a clock that the test moves forward by hand,
// running the due timers on the test thread, and an action engine whose
// executors record every action they are asked for as a line of text.
#pragma once

#include "agent/actions/action_engine.h"
#include "agent/actions/triggers/trigger_clock.h"
#include "agent/devices/framework/core/action_fifo.h"

#include <condition_variable>
#include <deque>
#include <thread>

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

// A device worker that runs its tasks in order on a thread of its own.
class test_worker : public hvx::devices::action_fifo {
public:
    test_worker();
    ~test_worker() override;
    void stop() override;
    void post_request(std::shared_ptr<hvx::router::request> const&, route_handler const&, std::uint32_t) override {}
    void cancel_requests(std::uint32_t) override {}
    void post_task(std::function<void()> task, void const* owner) override;
    void drop_tasks(void const* owner) override;
    bool enter_fwu(hvx::devices::enter_fwu_message const&) override { return false; }
    void exit_fwu(bool, bool) override {}
    void set_keep_alive(int) override {}
    // Runs a function on the worker and waits for it.
    void run(std::function<void()> f);

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::function<void()>, void const*>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace hvx::actions_testing
