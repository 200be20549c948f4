/*
 * Delivers queued calls on the thread that runs a given Asio loop, and runs such a loop on a
 * thread of its own. Scheduling appends to a queue under the lock; the queue is then drained at
 * once if there is no loop or the caller runs it, and otherwise by a handler posted to the loop. A
 * count of unfinished calls and a condition variable let other threads wait for the drain. The
 * thread class makes its own loop the delivery target before its constructor returns, and drops it
 * when asked to exit, before that loop is destroyed.
 */
#include "fwupdaters/halvo_dongle/hid_dfu/run_loop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace bk {
namespace {
thread_local RunLoop* t_current_loop = nullptr;
}

RunLoop* currentRunLoop() { return t_current_loop; }

void FunctorBase::bind(const void* object, const void* representation, std::size_t length) {
  unbind();
  // An oversized representation leaves the functor empty, and calling an empty Functor does
  // nothing.
  if (length > kMaxRepresentation) return;
  m_object = object;
  m_length = length;
  if (length) std::memcpy(m_representation, representation, length);
}

void FunctorBase::unbind() {
  m_object = nullptr;
  m_length = 0;
  std::memset(m_representation, 0, sizeof m_representation);
}

bool FunctorBase::operator==(const FunctorBase& other) const {
  return m_object == other.m_object && m_length == other.m_length &&
         std::memcmp(m_representation, other.m_representation, m_length) == 0;
}

RunLoopCall::RunLoopCall() : RunLoopCall(currentRunLoop()) {}

RunLoopCall::RunLoopCall(RunLoop* loop) { setRunLoop(loop); }

RunLoopCall::~RunLoopCall() {
  clearRunLoop();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Entry& e : m_queue)
    if (e.asynchronous) delete e.call;  // dropped without running
  m_queue.clear();
}

RunLoop* RunLoopCall::runLoop() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_loop;
}

bool RunLoopCall::deliversHere() const {
  const RunLoop* loop = runLoop();
  return loop == nullptr || loop == currentRunLoop();
}

void RunLoopCall::setRunLoop(RunLoop* loop) {
  if (loop == runLoop()) return;
  clearRunLoop();
  if (loop == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_loop = loop;
  if (!m_queue.empty()) boost::asio::post(*m_loop, [this] { dispatchMessages(); });
}

void RunLoopCall::clearRunLoop() {
  if (runLoop() == nullptr) return;
  // On the loop's own thread a wait could block forever: when a queued call leads here, that call
  // still counts in m_pending. The remaining calls are run directly instead.
  if (deliversHere()) {
    dispatchMessages();
  } else {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending == 0; });
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_loop = nullptr;
}

void RunLoopCall::scheduleMessage(BundleBase* call, bool asynchronous) {
  if (call == nullptr) return;
  RunLoop* loop;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back({call, asynchronous});
    ++m_pending;
    loop = m_loop;
  }
  if (loop == nullptr || loop == currentRunLoop())
    dispatchMessages();
  else
    boost::asio::post(*loop, [this] { dispatchMessages(); });
}

void RunLoopCall::dispatchMessages() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_queue.empty()) {
    const Entry e = m_queue.front();
    m_queue.pop_front();
    // Unlocked so that the call can schedule more calls itself.
    lock.unlock();
    try {
      e.call->invoke();
    } catch (...) {
      // a call's failure ends that call only
    }
    if (e.asynchronous) delete e.call;
    lock.lock();
    // Counted down only after the call has returned, so a waiter that sees zero knows that none is
    // still running.
    --m_pending;
  }
  m_idle.notify_all();
}

void RunLoopCall::sendSynchronous(BundleBase* call) {
  scheduleMessage(call, false);
  wait();
}

void RunLoopCall::sendAsynchronous(BundleBase* call) { scheduleMessage(call, true); }

void RunLoopCall::wait() {
  if (deliversHere()) {
    dispatchMessages();
    return;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_idle.wait(lock, [this] { return m_pending == 0; });
}

bool RunLoopCall::hasPendingCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending != 0;
}

RunLoopThread::RunLoopThread() : RunLoopCall(currentRunLoop()) {
  m_thread = std::thread([this] { threadEntry(); });
  std::unique_lock<std::mutex> lock(m_thread_mutex);
  m_thread_changed.wait(lock, [this] { return m_state != starting; });
}

RunLoopThread::~RunLoopThread() {
  // This bundle lives on the stack. exitRequested() clears the loop, so the send may return while
  // the call is still finishing; join() keeps the bundle alive long enough.
  Bundle<RunLoopThread> exit(this, &RunLoopThread::exitRequested);
  sendSynchronous(&exit);
  if (m_thread.joinable()) m_thread.join();
  std::unique_lock<std::mutex> lock(m_thread_mutex);
  m_thread_changed.wait(lock, [this] { return m_state != running; });
}

RunLoopThread::State RunLoopThread::state() const {
  std::lock_guard<std::mutex> lock(m_thread_mutex);
  return m_state;
}

void RunLoopThread::threadEntry() {
  t_current_loop = &m_own_loop;
  // Without the guard, run() would return as soon as it had no handler left, and the thread would
  // end.
  auto work = boost::asio::make_work_guard(m_own_loop);
  {
    std::lock_guard<std::mutex> lock(m_thread_mutex);
    setRunLoop(&m_own_loop);
    m_state = running;
    m_thread_changed.notify_all();
  }
  m_own_loop.run();
  t_current_loop = nullptr;
}

// Runs on the loop's thread. It must leave the base with no loop, because m_own_loop is destroyed
// before the base destructor runs.
void RunLoopThread::exitRequested() {
  std::lock_guard<std::mutex> lock(m_thread_mutex);
  m_own_loop.stop();
  clearRunLoop();  // later calls run on the thread that schedules them
  m_state = exited;
  m_thread_changed.notify_all();
}

}  // namespace bk
