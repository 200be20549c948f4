// The test source of session events.
#include "platform/session/fake_session_events.h"

#include <algorithm>
#include <atomic>

namespace hvx::platform::session {

struct fake_session_events::shared {
    mutable std::mutex mutex;
    std::vector<event_handler*> live;  // newest last
    int created = 0;
    std::atomic<bool> on_console{true};
};

namespace {

class fake_monitor : public monitor {
public:
    fake_monitor(std::shared_ptr<fake_session_events::shared> const& s, event_handler handler);
    ~fake_monitor() override;

private:
    std::weak_ptr<fake_session_events::shared> shared_;
    event_handler handler_;
};

}  // namespace

}  // namespace hvx::platform::session

namespace hvx::platform::session {
namespace {

fake_monitor::fake_monitor(std::shared_ptr<fake_session_events::shared> const& s, event_handler handler)
    : shared_(s), handler_(std::move(handler)) {
    std::lock_guard guard(s->mutex);
    s->live.push_back(&handler_);
    ++s->created;
}

fake_monitor::~fake_monitor() {
    if (auto s = shared_.lock()) {
        std::lock_guard guard(s->mutex);
        std::erase(s->live, &handler_);
    }
}

}  // namespace

fake_session_events::fake_session_events() : shared_(std::make_shared<shared>()) {
    std::weak_ptr<shared> weak = shared_;
    set_monitor_factory([weak](event_handler handler) -> std::unique_ptr<monitor> {
        auto s = weak.lock();
        if (!s) return nullptr;
        return std::make_unique<fake_monitor>(s, std::move(handler));
    });
    set_console_query([weak] {
        auto s = weak.lock();
        return !s || s->on_console.load();
    });
}

fake_session_events::~fake_session_events() {
    set_monitor_factory(nullptr);
    set_console_query(nullptr);
}

void fake_session_events::fire(event e) {
    event_handler handler;
    {
        std::lock_guard guard(shared_->mutex);
        if (shared_->live.empty()) return;
        handler = *shared_->live.back();
    }
    if (handler) handler(e);
}

void fake_session_events::set_on_console(bool on_console) { shared_->on_console = on_console; }

int fake_session_events::monitors_created() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->created;
}

int fake_session_events::monitors_alive() const {
    std::lock_guard guard(shared_->mutex);
    return static_cast<int>(shared_->live.size());
}

}  // namespace hvx::platform::session
