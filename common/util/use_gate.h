// The gate on the uses of a resource that another thread frees: a use passes the gate for as long
// as it runs, and whoever frees the resource closes the gate first, which refuses every use from
// then on and returns once those under way have left.
#pragma once

#include <condition_variable>
#include <mutex>

namespace hvx::util {

class use_gate {
 public:
  // One use, for its scope; it did not pass when the gate was closed.
  class pass {
   public:
    explicit pass(use_gate& gate) : m_gate(gate.enter() ? &gate : nullptr) {}
    ~pass() {
      if (m_gate) m_gate->leave();
    }
    pass(const pass&) = delete;
    pass& operator=(const pass&) = delete;
    explicit operator bool() const { return m_gate != nullptr; }

   private:
    use_gate* m_gate;
  };

  // A new gate is open.
  use_gate() = default;
  use_gate(const use_gate&) = delete;
  use_gate& operator=(const use_gate&) = delete;

  bool enter();
  void leave();
  // Refuses the uses from now on and waits for those under way; true then. A close on a thread
  // that is inside a use of this gate itself (the close comes from inside the use, through a
  // callback) could never see that use leave, and whoever closes frees the resource next, under
  // that use: such a close is refused with an error line, changes nothing and waits for nothing,
  // and its false tells the caller to free nothing.
  [[nodiscard]] bool close();
  void open();
  // Whether the calling thread is inside a use of this gate now (a close here would be refused).
  bool used_here() const;

 private:
  std::mutex m_mutex;
  std::condition_variable m_left;
  bool m_closed = false;
  int m_inside = 0;
};

}  // namespace hvx::util
