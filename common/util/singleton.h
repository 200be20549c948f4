// Slot of one process-wide object. The process's core creates the objects and
// releases them in a fixed order; everyone else reaches them through instance().
#pragma once

#include <atomic>
#include <utility>

#include "common/util/non_copyable.h"

namespace hvx::util {

template <class T, class Tag = T>
class singleton : private non_copyable {
 public:
  // Sets the owned flag, constructs T and publishes it. When the constructor
  // throws, the slot stays empty.
  template <class... Args>
  static T* create(Args&&... args) {
    owned_.store(true);
    T* object = nullptr;
    try {
      object = new T(std::forward<Args>(args)...);
    } catch (...) {
      owned_.store(false);
      throw;
    }
    base_.store(static_cast<const singleton*>(object));
    slot_.store(object);
    return object;
  }

  // The published object, or null when it does not exist.
  static T* instance() { return slot_.load(std::memory_order_acquire); }

  // Points an empty slot at an object that another module created and owns
  // (a plug-in's slot at its host's object); the owned flag stays clear, so
  // release never deletes it. A slot that holds an object keeps it.
  static void adopt(T* object) {
    T* expected = nullptr;
    slot_.compare_exchange_strong(expected, object);
  }

  // Empties the slot unless this module owns its object.
  static void forget() {
    if (!owned_.load()) slot_.store(nullptr);
  }

  static bool owned() { return owned_.load(); }

  // Destroys the published object when this module owns it.
  static void release() {
    T* object = slot_.load();
    if (object == nullptr || !owned_.exchange(false)) return;
    slot_.store(nullptr);
    base_.store(nullptr);
    delete object;
  }

 protected:
  singleton() = default;
  virtual ~singleton() {
    // Destroyed other than through release: never leave a dangling slot. The
    // comparison uses the base address kept at creation, because T's part of
    // the object is already gone here.
    if (base_.load() == this) {
      owned_.store(false);
      slot_.store(nullptr);
      base_.store(nullptr);
    }
  }

 private:
  static inline std::atomic<T*> slot_{nullptr};
  static inline std::atomic<bool> owned_{false};
  static inline std::atomic<const singleton*> base_{nullptr};
};

}  // namespace hvx::util
