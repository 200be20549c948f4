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
  // Registrations already removed by another caller stay listed, dead, while their handler runs,
  // so that this removal too waits for them.
  std::vector<std::shared_ptr<Registration>> mine;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r->observer == observer) mine.push_back(r);
    }
  }
  const auto self = std::this_thread::get_id();
  for (const auto& r : mine) {
    std::unique_lock lock(r->mutex);
    r->alive = false;
    r->idle.wait(lock, [&] {
      return std::all_of(r->running.begin(), r->running.end(), [&](std::thread::id id) { return id == self; });
    });
  }
  // Dead registrations that no thread runs any more leave the list; one running beneath us on this
  // thread keeps its handler and goes at a later removal. Handlers are destroyed outside the locks.
  std::vector<Handler> released;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
      std::lock_guard registration(r->mutex);
      if (r->alive || !r->running.empty()) return false;
      released.push_back(std::move(r->handler));
      return true;
    });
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
