// Session changes from the platform's session monitor, carried to the owner's thread.
#include "hvx/util/fast_user_switching.hpp"

#include <mutex>

#include "platform/session/session_events.h"

namespace hvx::util {

namespace session = hvx::platform::session;

// Turns the session monitor's events into calls of the owner's callbacks, on the thread the poster
// chooses or else on the monitor's own. The state sits in a shared impl that queued events
// reference only weakly, so an event that outlives the listener does nothing. The mutex guards the
// callbacks and the alive flag. Callbacks are looked up at delivery, so they can be set before or
// after the monitor starts.
class fast_user_switching::impl {
 public:
  virtual ~impl() = default;

  // Runs the callback an event calls, unless the listener is gone.
  static void deliver(const std::weak_ptr<impl>& weak, session::event e) {
    auto self = weak.lock();
    if (!self) return;
    callback call;
    bool argument = false;
    {
      std::lock_guard lock(self->mutex);
      // The strong reference above can keep the impl past the listener's destructor, so the flag
      // is needed as well.
      if (!self->alive) return;
      switch (e) {
        case session::event::session_active: call = self->on_session_active; break;
        case session::event::session_inactive: call = self->on_session_inactive; break;
        case session::event::session_end:
          call = self->on_session_inactive;
          argument = true;
          break;
        case session::event::sleep:
        case session::event::wake: return;
      }
    }
    // Called on a copy with the mutex released, so a callback may itself replace the callbacks
    // without deadlocking.
    if (call) call(argument);
  }

  std::mutex mutex;
  bool alive = true;
  callback on_session_active;
  callback on_session_inactive;
  callback on_screen_lock;
  poster post;
  // Touched only by the owner's calls.
  std::unique_ptr<session::monitor> monitor;
};

fast_user_switching::fast_user_switching(poster post) : impl_(std::make_shared<impl>()) {
  impl_->post = std::move(post);
}

fast_user_switching::~fast_user_switching() {
  // Done before taking the mutex, which a delivery on the monitor's thread also needs.
  impl_->monitor.reset();
  callback screen_lock, inactive, active;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->alive = false;
    screen_lock = std::move(impl_->on_screen_lock);
    inactive = std::move(impl_->on_session_inactive);
    active = std::move(impl_->on_session_active);
  }
  // Freed outside the lock, in the order screen lock, inactive, active.
  screen_lock = nullptr;
  inactive = nullptr;
  active = nullptr;
}

bool fast_user_switching::initialize() {
  if (impl_->monitor) return true;
  // The impl owns the monitor and the monitor its handler; a shared pointer here would form a
  // cycle.
  std::weak_ptr<impl> weak = impl_;
  poster post = impl_->post;
  impl_->monitor = session::create_monitor([weak, post](session::event e) {
    if (e == session::event::sleep || e == session::event::wake) return;
    if (post) {
      post([weak, e] { impl::deliver(weak, e); });
    } else {
      impl::deliver(weak, e);
    }
  });
  return true;
}

// Events that arrive before listen_for_events find empty callbacks and are dropped.
std::unique_ptr<fast_user_switching> fast_user_switching::create_listener(poster post) {
  auto listener = std::make_unique<fast_user_switching>(std::move(post));
  listener->initialize();
  return listener;
}

// The callbacks replaced are freed after the lock is released.
void fast_user_switching::listen_for_events(callback on_session_active, callback on_session_inactive) {
  std::lock_guard lock(impl_->mutex);
  std::swap(impl_->on_session_active, on_session_active);
  std::swap(impl_->on_session_inactive, on_session_inactive);
}

void fast_user_switching::listen_for_screen_lock_events(callback on_screen_lock) {
  std::lock_guard lock(impl_->mutex);
  std::swap(impl_->on_screen_lock, on_screen_lock);
}

// Events keep coming after this call; destroying the listener ends them.
void fast_user_switching::stop() {}

}  // namespace hvx::util
