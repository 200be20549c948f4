// See actions_testing.h.
#include "agent/actions/tests/actions_testing.h"

#include <algorithm>
#include <cstdio>

namespace hvx::actions_testing {

namespace ae = hvx::action_engine;

struct manual_clock::timer_state {
    std::function<void()> function;
    bool active = false;
    std::int64_t due = 0;
    std::int64_t period = 0;
};

namespace {

class manual_timer : public hvx::devices::trigger_timer {
public:
    manual_timer(std::shared_ptr<manual_clock::timer_state> s, std::function<std::int64_t()> now)
        : state_(std::move(s)), now_(std::move(now)) {}
    ~manual_timer() override { state_->active = false; }
    void start(std::uint64_t delay_ms, std::uint64_t period_ms) override {
        state_->active = true;
        state_->due = now_() + static_cast<std::int64_t>(delay_ms) * 1000000;
        state_->period = period_ms == 0 || period_ms == no_repetition ? 0 : static_cast<std::int64_t>(period_ms);
    }
    void cancel() override { state_->active = false; }

private:
    std::shared_ptr<manual_clock::timer_state> state_;
    std::function<std::int64_t()> now_;
};

}  // namespace

manual_clock::manual_clock() { install(this); }
manual_clock::~manual_clock() { install(nullptr); }

std::int64_t manual_clock::now_ns() { return now_; }

std::unique_ptr<hvx::devices::trigger_timer> manual_clock::make_timer(std::function<void()> function) {
    auto state = std::make_shared<timer_state>();
    state->function = std::move(function);
    timers_.push_back(state);
    return std::make_unique<manual_timer>(state, [this] { return now_; });
}

void manual_clock::advance_ms(std::int64_t ms) { advance_ns(ms * 1000000); }

void manual_clock::advance_ns(std::int64_t ns) {
    std::int64_t const target = now_ + ns;
    for (;;) {
        std::shared_ptr<timer_state> next;
        for (auto const& t : timers_) {
            if (t->active && t->due <= target && (!next || t->due < next->due)) next = t;
        }
        if (!next) break;
        now_ = next->due;
        if (next->period > 0) {
            next->due += next->period * 1000000;
        } else {
            next->active = false;
        }
        auto function = next->function;  // the run may replace its own timer
        function();
    }
    now_ = target;
}

int manual_clock::pending() const {
    return static_cast<int>(std::count_if(timers_.begin(), timers_.end(), [](auto const& t) { return t->active; }));
}

// --- the recording engine ---------------------------------------------------------

struct recording_engine::shared {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::set<std::int32_t> refused;

    bool record(std::int32_t type, std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::to_string(type) + " " + line);
        return refused.count(type) == 0;
    }
};

namespace {

std::string joined(std::vector<std::string> const& texts, char const* separator) {
    std::string out;
    for (auto const& t : texts) out += (out.empty() ? "" : separator) + t;
    return out;
}

class recorder : public ae::action_executor {
public:
    recorder(std::int32_t type, std::shared_ptr<recording_engine::shared> s) : type_(type), shared_(std::move(s)) {}
    std::int32_t type() const override { return type_; }
    bool perform(ae::action_params const& p) override {
        if (auto const* r = dynamic_cast<ae::callback_params const*>(&p)) {
            bool const ok = shared_->record(type_, "callback");
            if (ok && r->callback) r->callback();
            return ok;
        }
        if (auto const* r = dynamic_cast<ae::button_params const*>(&p)) {
            return shared_->record(type_, "button " + std::to_string(r->state) + " " + std::to_string(r->button));
        }
        if (auto const* r = dynamic_cast<ae::macro_params const*>(&p)) {
            std::vector<std::string> steps;
            for (auto const& s : r->steps) {
                if (s.key) steps.push_back(s.key->key.text + (s.key->pressed ? "+" : "-"));
                if (s.pause_ms) steps.push_back(std::to_string(*s.pause_ms) + "ms");
            }
            return shared_->record(type_, "macro " + joined(steps, " "));
        }
        if (auto const* r = dynamic_cast<ae::input_params const*>(&p)) {
            return shared_->record(type_, "keys " + std::to_string(r->state) + " " + joined(r->keys, "+"));
        }
        if (auto const* r = dynamic_cast<ae::unicode_params const*>(&p)) {
            std::string units;
            char buffer[8];
            for (char16_t u : r->text) {
                std::snprintf(buffer, sizeof buffer, "%s%04X", units.empty() ? "" : " ", static_cast<unsigned>(u));
                units += buffer;
            }
            return shared_->record(type_, "unicode " + units);
        }
        if (auto const* r = dynamic_cast<ae::scroll_params const*>(&p)) {
            return shared_->record(type_, "scroll " + std::to_string(r->mode) + " " + std::to_string(r->direction) +
                                              " " + std::to_string(r->speed) + " " + (r->legacy ? "1" : "0"));
        }
        if (auto const* r = dynamic_cast<ae::launch_params const*>(&p)) {
            return shared_->record(type_, "launch " + std::to_string(r->kind) + " " + joined(r->arguments, "|"));
        }
        if (auto const* r = dynamic_cast<ae::switch_params const*>(&p)) {
            return shared_->record(type_, "switch " + std::to_string(r->kind) + " " + std::to_string(r->step));
        }
        if (auto const* r = dynamic_cast<ae::system_params const*>(&p)) {
            return shared_->record(type_, "system " + std::to_string(r->command));
        }
        if (auto const* r = dynamic_cast<ae::provider_params const*>(&p)) {
            return shared_->record(type_, "provider " + std::to_string(r->operation) + " " + r->device_id);
        }
        if (auto const* r = dynamic_cast<ae::meeting_params const*>(&p)) {
            return shared_->record(type_, "meeting " + std::to_string(r->app) + " " + std::to_string(r->control));
        }
        if (auto const* r = dynamic_cast<ae::external_params const*>(&p)) {
            return shared_->record(type_, "external " + std::to_string(r->command));
        }
        return shared_->record(type_, "unknown record");
    }

private:
    std::int32_t type_;
    std::shared_ptr<recording_engine::shared> shared_;
};

}  // namespace

recording_engine::recording_engine() : shared_(std::make_shared<shared>()) {
    auto* engine = ae::action_engine::create();
    for (std::int32_t type = 0; type <= 10; ++type) {
        std::unique_ptr<ae::action_executor> e = std::make_unique<recorder>(type, shared_);
        engine->add_executor(e);
    }
}

recording_engine::~recording_engine() { ae::action_engine::release(); }

std::vector<std::string> recording_engine::actions() {
    std::lock_guard lock(shared_->mutex);
    return shared_->lines;
}

void recording_engine::clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->lines.clear();
}

void recording_engine::refuse(std::int32_t type) {
    std::lock_guard lock(shared_->mutex);
    shared_->refused.insert(type);
}

void recording_engine::accept(std::int32_t type) {
    std::lock_guard lock(shared_->mutex);
    shared_->refused.erase(type);
}

// --- the worker ------------------------------------------------------------------

test_worker::test_worker() : thread_([this] { loop(); }) {}

test_worker::~test_worker() {
    stop();
    thread_.join();
}

void test_worker::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void test_worker::post_task(std::function<void()> task, void const* owner) {
    std::lock_guard lock(mutex_);
    tasks_.emplace_back(std::move(task), owner);
    wake_.notify_all();
}

void test_worker::drop_tasks(void const* owner) {
    std::lock_guard lock(mutex_);
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [&](auto const& t) { return t.second == owner; }),
                 tasks_.end());
}

void test_worker::run(std::function<void()> f) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    post_task(
        [&] {
            f();
            std::lock_guard lock(done_mutex);
            done = true;
            done_cv.notify_all();
        },
        nullptr);
    std::unique_lock lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
}

void test_worker::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        auto task = std::move(tasks_.front().first);
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace hvx::actions_testing
