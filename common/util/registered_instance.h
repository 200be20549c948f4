// The process's current object of an interface whose implementation lives in
// another part of the program: the implementation registers by existing, and
// callers find it, or null, through instance().
#pragma once

#include <atomic>

namespace hvx::util {

template <class Interface>
class registered_instance {
 public:
  registered_instance(const registered_instance&) = delete;
  registered_instance& operator=(const registered_instance&) = delete;

  // The newest object still alive, or null.
  static Interface* instance() { return static_cast<Interface*>(slot().load()); }

 protected:
  registered_instance() { slot().store(this); }
  ~registered_instance() {
    registered_instance* self = this;
    slot().compare_exchange_strong(self, nullptr);
  }

 private:
  static std::atomic<registered_instance*>& slot() {
    static std::atomic<registered_instance*> current{nullptr};
    return current;
  }
};

}  // namespace hvx::util
