// The process-local notification center. Handlers run outside the center's lock, so that they may
// post and add or remove observers; each registration counts the threads running its handler, so
// that a removal can wait for the others to finish.
#include "hvx/keen_frame/web_cam/notification_center.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace hvx::keen_frame::web_cam {

struct NotificationCenter::Registration {
  const void* observer = nullptr;
  std::string name;
  Handler handler;
  std::mutex mutex;
  std::condition_variable idle;
  bool alive = true;
  std::vector<std::thread::id> running;  // one entry per handler call in progress
};

namespace {

using Registration = NotificationCenter::Registration;

// Counts one call of the registration's handler on this thread while it lives.
class RunningCall {
 public:
  explicit RunningCall(Registration& r) : r_(r) { r_.running.push_back(std::this_thread::get_id()); }
  ~RunningCall() {
    std::lock_guard lock(r_.mutex);
    r_.running.erase(std::find(r_.running.begin(), r_.running.end(), std::this_thread::get_id()));
    r_.idle.notify_all();
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  Registration& r_;
};

}  // namespace

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::Default() {
  // Never destroyed: observers may still be removed while the process exits.
  static NotificationCenter* center = new NotificationCenter;
  return *center;
}

void NotificationCenter::AddObserver(const void* observer, const std::string& name, Handler handler) {
  auto r = std::make_shared<Registration>();
  r->observer = observer;
  r->name = name;
  r->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(r));
}

void NotificationCenter::RemoveObserver(const void* observer) {
  std::vector<std::shared_ptr<Registration>> removed;
  {
    std::lock_guard lock(mutex_);
    auto kept = std::stable_partition(registrations_.begin(), registrations_.end(),
                                      [observer](const auto& r) { return r->observer != observer; });
    removed.assign(std::make_move_iterator(kept), std::make_move_iterator(registrations_.end()));
    registrations_.erase(kept, registrations_.end());
  }
  const auto self = std::this_thread::get_id();
  for (const auto& r : removed) {
    Handler handler;
    {
      std::unique_lock lock(r->mutex);
      r->alive = false;
      r->idle.wait(lock, [&] {
        return std::all_of(r->running.begin(), r->running.end(), [&](std::thread::id id) { return id == self; });
      });
      // No call can start any more; one running beneath us on this thread keeps its handler.
      if (r->running.empty()) handler = std::move(r->handler);
    }
  }
}

void NotificationCenter::Post(const std::string& name, const std::optional<std::string>& object) {
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r->name == name) matching.push_back(r);
    }
  }
  for (const auto& r : matching) {
    std::unique_lock lock(r->mutex);
    if (!r->alive) continue;
    RunningCall call(*r);
    lock.unlock();
    r->handler(name, object);
  }
}

}  // namespace hvx::keen_frame::web_cam
