// The input-generating executors.
#include "agent/actions/executors/input_executors.h"

#include "agent/actions/input/input_generator.h"
#include "common/util/log.h"
#include "common/util/thread_start.h"

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>

namespace hvx::action_engine {

using hvx::util::input::InputGenerator;

bool mouse_input_generator::perform(action_params const& params) {
    auto const* record = accept<button_params>(params);
    if (!record) return false;
    char const* name = nullptr;
    switch (record->button) {
        case button_params::middle: name = "MouseClickMiddle"; break;
        case button_params::back: name = "MouseClickBack"; break;
        case button_params::forward: name = "MouseClickForward"; break;
        default: return false;
    }
    // State 0 is the press and every other state the release, so one call sends only one half of a
    // click. The name is set by now, because unknown buttons have already returned.
    return InputGenerator::create()->generate_key(name, record->state == 0, false);
}

bool keyboard_input_generator::perform(action_params const& params) {
    auto const* record = accept<input_params>(params);
    if (!record) return false;
    // Ten keys still pass. With eleven the whole combination is refused before any key is sent, so
    // nothing is left half pressed.
    if (record->keys.size() > max_keys) {
        hvx::util::log_error("[keyboard_input_generator] input params keys size exceeds %d\n",
                             static_cast<int>(max_keys));
        return false;
    }
    // All keys go down, or all come up, in one call. As with the mouse buttons, state 0 means
    // down.
    return InputGenerator::create()->generate_keys(record->keys, record->state == 0);
}

unicode_generator::unicode_generator() = default;
unicode_generator::~unicode_generator() = default;

bool unicode_generator::perform(action_params const& params) {
    auto const* record = accept<unicode_params>(params);
    if (!record) return false;
    // The lock covers both halves, so two texts from different threads cannot mix their presses
    // and releases on the shared generator.
    std::lock_guard lock(mutex_);
    if (!generator_) generator_ = InputGenerator::create();
    if (!generator_->generate_unicode(record->text, true)) return false;
    return generator_->generate_unicode(record->text, false);
}

// --- macros -------------------------------------------------------------------

keyboard_macro_generator::~keyboard_macro_generator() {
    {
        // The flag is set under the mutex so that the worker cannot miss it between testing its
        // wait condition and going to sleep. The lock must be gone before the join, because the
        // worker needs it to finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool keyboard_macro_generator::perform(action_params const& params) {
    auto const* record = accept<macro_params>(params);
    if (!record) return false;
    // The queue and running_ change under one lock. The worker clears running_ in the same locked
    // section in which it finds the queue empty, so a macro queued here is either seen by the
    // running worker or gets a new one.
    std::lock_guard lock(mutex_);
    queue_.push_back(record->steps);
    if (!running_) {
        // The earlier worker cleared running_ under the lock now held here and does not take it
        // again, so this join is short and cannot deadlock. Without it, a new thread could not be
        // put into worker_.
        if (worker_.joinable()) worker_.join();
        std::string refusal;
        if (!hvx::util::try_start_thread(worker_, [this] { work(); }, &refusal)) {
            // Typed later, the macro would come at a moment the user did not choose: it fails now.
            queue_.pop_back();
            hvx::util::log_error("[keyboard_macro_generator] no thread to type the macro (%s): not typed\n",
                                 refusal.c_str());
            return false;
        }
        running_ = true;
    }
    return true;
}

void keyboard_macro_generator::work() {
    for (;;) {
        std::deque<std::vector<macro_step>> batch;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || stopping_) {
                running_ = false;
                return;
            }
            // The whole queue is taken at once and typed without the lock, so perform can add
            // macros meanwhile. They form the next batch, which keeps the order.
            batch.swap(queue_);
        }
        auto generator = InputGenerator::create();
        for (auto const& macro : batch) {
            for (auto const& step : macro) {
                // A step does one thing: if it carries both a key and a pause, only the key event
                // is sent.
                if (step.key) {
                    generator->generate_key(step.key->key.text, step.key->pressed, true);
                } else if (step.pause_ms) {
                    auto const until =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(*step.pause_ms);
                    std::unique_lock lock(mutex_);
                    // The predicate guards against spurious wake-ups and returns at once if
                    // stopping_ was set before the wait began. Within a batch, stopping is noticed
                    // only at a pause, so keys that follow one another without pauses are still
                    // typed to the end of the batch.
                    wake_.wait_until(lock, until, [this] { return stopping_; });
                    if (stopping_) {
                        running_ = false;
                        return;
                    }
                }
            }
        }
    }
}

// --- scrolling ----------------------------------------------------------------

namespace {

void scroll_steps(double amount, std::int64_t interval_us, bool negative, bool legacy, std::future<void> stop) {
    std::unique_ptr<InputGenerator> generator;
    if (!legacy) generator = InputGenerator::create();
    for (;;) {
        // The deadline is taken before the step, so the time the step needs counts towards the
        // interval and does not add to it.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(interval_us);
        if (legacy) {
            hvx::util::log_error("[scroll_generator] legacy scroll not supported on macOS\n");
            hvx::util::log_error("[scroll_generator] perform legacy scroll failed\n");
        } else if (!generator) {
            hvx::util::log_error("[scroll_generator] create scroll input generator failed\n");
            break;
        } else if (!generator->generate_scroll(0.0, negative ? -amount : amount)) {
            hvx::util::log_error("[scroll_generator] perform scroll input failed\n");
        }
        // The future serves as both timer and stop signal. A timeout means the next step is due,
        // while a value set by stop_scrolling ends the wait immediately.
        if (stop.wait_until(deadline) != std::future_status::timeout) break;
    }
}

}  // namespace

scroll_generator::scroll_generator() = default;

scroll_generator::~scroll_generator() {
    std::lock_guard lock(mutex_);
    stop_scrolling();
}

// The caller must hold mutex_. Nothing happens if no thread was started. A scrolling thread that
// ended by itself is still joinable and is cleaned up here too.
void scroll_generator::stop_scrolling() {
    if (!scrolling_.joinable()) return;
    stop_.set_value();
    scrolling_.join();
    // A promise can be fulfilled only once and hands out its future only once, so the next start
    // needs a fresh one.
    stop_ = std::promise<void>();
}

bool scroll_generator::perform(action_params const& params) {
    auto const* record = accept<scroll_params>(params);
    if (!record) return false;
    // A single step runs on the caller's thread without the mutex and leaves a continuous scroll
    // running.
    if (record->mode == scroll_params::single_step) {
        if (record->legacy) {
            hvx::util::log_error("[scroll_generator] legacy scroll not supported on macOS\n");
            hvx::util::log_error("[scroll_generator] perform single legacy scroll failed\n");
            return false;
        }
        auto generator = InputGenerator::create();
        if (!generator) {
            hvx::util::log_error("[scroll_generator] create scroll input generator failed\n");
            return false;
        }
        if (!generator->generate_scroll(0.0, record->direction == 0 ? -1.0 : 1.0)) {
            hvx::util::log_error("[scroll_generator] perform single scroll input failed\n");
            return false;
        }
        return true;
    }
    std::lock_guard lock(mutex_);
    // Each mode other than the single step first ends the current scroll. A start therefore
    // replaces the old speed and direction, and a stop with nothing running still succeeds.
    stop_scrolling();
    if (record->mode == scroll_params::start) {
        // Speed 50 gives 5^0 = 1, speed 100 gives 5 and speed 0 gives 0.2, so equal changes in
        // speed multiply the amount by equal factors.
        double const amount = std::pow(5.0, (static_cast<double>(record->speed) - 50.0) / 50.0);
        // Legacy scrolling varies the time between steps instead of their size: speed 100 gives
        // 5000 / 5 = 1000 microseconds, speed 0 gives 25000.
        std::int64_t const interval =
            record->legacy ? static_cast<std::int64_t>(static_cast<double>(step_interval_us) / amount) : step_interval_us;
        std::string refusal;
        // A future can only be moved, so it travels in a shared pointer, which lets the lambda be
        // copied.
        auto stop = std::make_shared<std::future<void>>(stop_.get_future());
        bool const backwards = record->direction == 0, legacy = record->legacy;
        if (!hvx::util::try_start_thread(
                scrolling_,
                [amount, interval, backwards, legacy, stop] {
                    scroll_steps(amount, interval, backwards, legacy, std::move(*stop));
                },
                &refusal)) {
            // The future has already been taken from this promise, and taking it again at the next
            // start would throw.
            stop_ = std::promise<void>();
            hvx::util::log_error("[scroll_generator] no thread to scroll (%s): not scrolling\n", refusal.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace hvx::action_engine
