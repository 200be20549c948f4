// The executors that turn actions into synthetic input: mouse buttons (type
// 1), macros (2), key combinations (3), text (4) and horizontal scrolling (5).
// Each action makes a fresh input generator. Macros and continuous scrolling
// run on a thread of their executor, so that perform returns at once.
#pragma once

#include "agent/actions/action_executor.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hvx::util::input {
class InputGenerator;
}

namespace hvx::action_engine {

class mouse_input_generator : public action_executor {
public:
    std::int32_t type() const override { return mouse_input_action; }
    bool perform(action_params const& params) override;
};

class keyboard_input_generator : public action_executor {
public:
    static constexpr std::size_t max_keys = 10;

    std::int32_t type() const override { return keyboard_input_action; }
    bool perform(action_params const& params) override;
};

class unicode_generator : public action_executor {
public:
    unicode_generator();
    ~unicode_generator() override;
    std::int32_t type() const override { return unicode_action; }
    bool perform(action_params const& params) override;

private:
    // Kept from one text to the next: a character typed on a lent keycode
    // keeps its meaning only while the input connection lives, and clients
    // read the new map a while after the key.
    std::mutex mutex_;
    std::unique_ptr<util::input::InputGenerator> generator_;
};

// Queues each macro and runs the queue, in order, on its worker thread.
class keyboard_macro_generator : public action_executor {
public:
    keyboard_macro_generator() = default;
    // Cuts a running pause short and drops the macros still queued.
    ~keyboard_macro_generator() override;

    std::int32_t type() const override { return keyboard_macro_action; }
    bool perform(action_params const& params) override;

private:
    void work();

    std::deque<std::vector<macro_step>> queue_;
    std::thread worker_;
    std::condition_variable wake_;
    std::mutex mutex_;
    bool running_ = false;
    bool stopping_ = false;
};

// One step at a time, or a step every interval on its scrolling thread until
// told to stop.
class scroll_generator : public action_executor {
public:
    static constexpr std::int64_t step_interval_us = 5000;

    scroll_generator();
    ~scroll_generator() override;

    std::int32_t type() const override { return scroll_action; }
    bool perform(action_params const& params) override;

private:
    void stop_scrolling();

    std::mutex mutex_;
    std::thread scrolling_;
    std::promise<void> stop_;
};

}  // namespace hvx::action_engine
