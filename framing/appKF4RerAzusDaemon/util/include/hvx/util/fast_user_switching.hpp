// Changes of the user's login session, reported through callbacks: the session became active on
// its seat, resigned it (another user switched in) or is ending (power-off, log-out). The source
// is the platform's session monitor (logind); locking the screen has no source here, so the
// screen-lock callback is kept but never called.
#pragma once

#include <functional>
#include <memory>

namespace hvx::util {

class fast_user_switching {
 public:
  using callback = std::function<void(bool)>;
  using poster = std::function<void(std::function<void()>)>;

  // `post` carries each session notification to the thread that must run it (the daemon gives
  // its main loop's post); empty: the callback runs on the session source's own thread.
  explicit fast_user_switching(poster post = nullptr);
  // The session monitor goes first: no callback starts after it; then the callbacks are freed.
  virtual ~fast_user_switching();
  fast_user_switching(const fast_user_switching&) = delete;
  fast_user_switching& operator=(const fast_user_switching&) = delete;

  // Starts watching the session; true.
  bool initialize();
  // A listener already initialized.
  static std::unique_ptr<fast_user_switching> create_listener(poster post = nullptr);

  // Session active: on_session_active(false). Session resigned: on_session_inactive(false);
  // session ending: on_session_inactive(true). Replaces earlier callbacks; an empty callback
  // ignores its events.
  void listen_for_events(callback on_session_active, callback on_session_inactive);
  // Kept for its callers; nothing reports screen locking on this system.
  void listen_for_screen_lock_events(callback on_screen_lock);
  // Does nothing.
  void stop();

  class impl;

 private:
  std::shared_ptr<impl> impl_;
};

}  // namespace hvx::util
