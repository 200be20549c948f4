// Calls delivered to one run loop (an Asio io_context run by one thread), whichever thread
// schedules them, waited for or not; and a thread of its own that runs such a loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace bk {

using RunLoop = boost::asio::io_context;

// The run loop the calling thread runs, or null.
RunLoop* currentRunLoop();

// A bound member function without arguments: the object and the member pointer's bytes.
class FunctorBase {
 public:
  static constexpr std::size_t kMaxRepresentation = 16;
  FunctorBase() = default;
  FunctorBase(const void* object, const void* representation, std::size_t length) { bind(object, representation, length); }
  void bind(const void* object, const void* representation, std::size_t length);
  void unbind();
  bool empty() const { return m_object == nullptr && m_length == 0; }
  bool operator==(const FunctorBase& other) const;

 protected:
  const void* m_object = nullptr;
  std::uint8_t m_representation[kMaxRepresentation] = {};
  std::size_t m_length = 0;
};

template <class T>
class Functor : public FunctorBase {
 public:
  using Member = void (T::*)();
  static_assert(sizeof(Member) <= kMaxRepresentation, "member pointer too large");
  Functor() = default;
  Functor(T* object, Member member) : FunctorBase(object, &member, sizeof member) {}
  void operator()() const {
    if (empty()) return;
    Member member;
    std::memcpy(&member, m_representation, sizeof member);
    (static_cast<T*>(const_cast<void*>(m_object))->*member)();
  }
};

// A queued call.
class BundleBase {
 public:
  virtual ~BundleBase() = default;
  virtual void invoke() = 0;
};

template <class T>
class Bundle final : public BundleBase {
 public:
  explicit Bundle(Functor<T> functor) : m_functor(functor) {}
  Bundle(T* object, typename Functor<T>::Member member) : m_functor(object, member) {}
  void invoke() override { m_functor(); }

 private:
  Functor<T> m_functor;
};

class RunLoopCall {
 public:
  // Delivers to the calling thread's run loop (none when it runs none).
  RunLoopCall();
  explicit RunLoopCall(RunLoop* loop);
  virtual ~RunLoopCall();
  RunLoopCall(const RunLoopCall&) = delete;
  RunLoopCall& operator=(const RunLoopCall&) = delete;

  void setRunLoop(RunLoop* loop);
  void clearRunLoop();
  RunLoop* runLoop() const;

  // Queues a call; an asynchronous one passes to the queue, which deletes it after it ran.
  void scheduleMessage(BundleBase* call, bool asynchronous);
  // Returns when the call and every call queued before it have run; the caller keeps `call`.
  void sendSynchronous(BundleBase* call);
  void sendAsynchronous(BundleBase* call);
  // Returns when no call is pending.
  void wait();
  bool hasPendingCalls() const;
  // Runs the queued calls, one after the other, without the lock.
  void dispatchMessages();

 private:
  struct Entry {
    BundleBase* call;
    bool asynchronous;
  };
  bool deliversHere() const;  // no loop, or the calling thread runs it

  RunLoop* m_loop = nullptr;
  mutable std::mutex m_mutex;
  std::condition_variable m_idle;
  int m_pending = 0;
  std::deque<Entry> m_queue;
};

// A thread running its own loop; calls scheduled on it run there.
class RunLoopThread : public RunLoopCall {
 public:
  enum State { starting = 0, running = 1, exited = 2 };
  // Returns once the thread runs.
  RunLoopThread();
  // Returns once the thread has ended.
  ~RunLoopThread() override;
  State state() const;

 private:
  void threadEntry();
  void exitRequested();

  RunLoop m_own_loop;
  std::thread m_thread;
  mutable std::mutex m_thread_mutex;
  std::condition_variable m_thread_changed;
  State m_state = starting;
};

}  // namespace bk
