// See use_gate.h.
#include "common/util/use_gate.h"

#include <algorithm>
#include <vector>

#include "common/util/log.h"

namespace hvx::util {

namespace {
// The gates the thread is inside, one entry for each use it has not left yet.
thread_local std::vector<const use_gate*> t_inside;
}  // namespace

bool use_gate::enter() {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    ++m_inside;
  }
  t_inside.push_back(this);
  return true;
}

void use_gate::leave() {
  if (auto it = std::find(t_inside.rbegin(), t_inside.rend(), this); it != t_inside.rend())
    t_inside.erase(std::next(it).base());
  // Notified under the lock: the closing thread, once it sees the gate empty, may free it at
  // once, so nothing here touches the gate after the lock is let go.
  std::lock_guard lock(m_mutex);
  --m_inside;
  m_left.notify_all();
}

bool use_gate::close() {
  if (used_here()) {
    log_error("[use_gate] Close refused: it comes from inside a use of the same gate, which would be freed under that use\n");
    return false;
  }
  std::unique_lock lock(m_mutex);
  m_closed = true;
  m_left.wait(lock, [&] { return m_inside == 0; });
  return true;
}

bool use_gate::used_here() const { return std::find(t_inside.begin(), t_inside.end(), this) != t_inside.end(); }

void use_gate::open() {
  std::lock_guard lock(m_mutex);
  m_closed = false;
}

}  // namespace hvx::util
