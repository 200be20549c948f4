// What every family's device worker thread does alike: one ordered queue of messages handed
// one at a time to the device item the worker builds on itself; router requests refused in
// firmware-update mode and cancelled by link token; tasks queued and dropped by owner; the
// worker stopped with the queue left unhandled and its requests answered. A family adds its
// arrivals, removals and firmware-update steps, under the same mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <list>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/worker_messages.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/autorelease_pool.h"
#include "common/util/log.h"
#include "common/util/look_for_work.h"
#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"

namespace hvx::devices {

// Message: a std::variant whose alternatives include request_message and task_message; Item:
// has an operator() for every alternative.
template <class Message, class Item>
class queued_worker : public action_fifo {
 public:
  void stop() override {
    {
      lock guard(m_mutex);
      m_stopping = true;
      m_attention.store(true, std::memory_order_release);
    }
    m_wakeup.notify_all();
  }

  // In firmware-update mode the request is answered NOT_READY at once.
  void post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                    std::uint32_t token) override {
    {
      lock guard(m_mutex);
      if (!m_fwu_mode) {
        push(request_message{request, handler, token});
        guard.unlock();
        m_wakeup.notify_all();
        return;
      }
    }
    hvx::util::log_error("requests are not possible in FWU mode [%s]\n", m_key.c_str());
    request->complete(hvx::protocol::Result::NOT_READY, fwu_mode_request_text);
  }

  void cancel_requests(std::uint32_t token) override {
    auto cancelled = take_queued([token](const Message& m) {
      const auto* request = std::get_if<request_message>(&m);
      return request != nullptr && request->token == token;
    });
    for (auto& message : cancelled)
      std::get<request_message>(message).request->complete(hvx::protocol::Result::NO_SUCH_PATH, unregistered_path_text);
  }

  void post_task(std::function<void()> task, const void* owner) override {
    {
      lock guard(m_mutex);
      push(task_message{std::move(task), owner});
    }
    m_wakeup.notify_all();
  }

  // The dropped tasks are destroyed outside the lock.
  void drop_tasks(const void* owner) override {
    take_queued([owner](const Message& m) {
      const auto* task = std::get_if<task_message>(&m);
      return task != nullptr && task->owner == owner;
    });
  }

  void set_keep_alive(int) override {}

  // The stop, or one of the family's interrupting messages still queued: the message stays
  // queued, so the interruption holds until the worker has reached it.
  bool interrupted() override {
    lock guard(m_mutex);
    if (m_stopping) return true;
    for (std::size_t index : m_interrupting) {
      if (queue_holds(index)) return true;
    }
    return false;
  }

  const std::string& key() const { return m_key; }

 protected:
  using lock = std::unique_lock<std::mutex>;

  // family names the item in the log lines ("camera", "vexo"); interrupting lists the indexes
  // of the messages (a removal, a detach) that interrupt what the worker runs while they wait.
  queued_worker(std::string key, const char* family, std::initializer_list<std::size_t> interrupting = {})
      : m_key(std::move(key)), m_family(family), m_interrupting(interrupting) {}

  // The family's constructor calls it last, once its own members exist: the worker builds
  // the item and then handles the queue. When the system refuses the thread (a task limit
  // reached), the refusal is logged once and the start is tried again every
  // hvx::util::thread_retry_period; what comes meanwhile (the device's arrival) waits in the
  // queue and is handled, in order, once the worker has started. Never throws.
  void start(std::function<std::unique_ptr<Item>()> make_item) {
    using outcome = hvx::util::thread_start_retry::outcome;
    m_start = std::make_unique<hvx::util::thread_start_retry>(
        std::string("the ") + m_family + " worker [" + m_key + "]", "its arrival and requests",
        [this, make_item = std::move(make_item)](std::string& refusal) {
          lock guard(m_mutex);
          if (m_stopping) return outcome::unwanted;
          return hvx::util::try_start_thread(m_worker, [this, make_item] { run(make_item); }, &refusal)
                     ? outcome::started
                     : outcome::refused;
        });
  }

  // The family's destructor calls it first: stops and joins the worker, once a start still
  // tried again has given up.
  void join_worker() {
    {
      lock guard(m_mutex);
      m_stopping = true;
      m_attention.store(true, std::memory_order_release);
    }
    m_wakeup.notify_all();
    m_start.reset();
    if (m_worker.joinable()) m_worker.join();
  }

  // Then, once the worker is joined: answers CANCELLED the requests the worker never reached
  // (their clients wait for an answer); the rest of the queue is destroyed unhandled.
  void drop_queue() {
    std::list<Message> left;
    {
      lock guard(m_mutex);
      left.swap(m_queue);
    }
    for (auto& message : left) {
      if (auto* request = std::get_if<request_message>(&message))
        request->request->complete(hvx::protocol::Result::CANCELLED, worker_stopped_text);
    }
  }

  // Enters firmware-update mode and queues the request, unless the thread is in it already or
  // a message of one of the indexes still waits to be handled (both logged).
  bool enter_fwu_unless_waiting(const enter_fwu_message& message, std::initializer_list<std::size_t> preventing) {
    {
      lock guard(m_mutex);
      if (m_fwu_mode) {
        hvx::util::log_error("already in FWU mode [%s]\n", m_key.c_str());
        return false;
      }
      for (std::size_t index : preventing) {
        if (queue_holds(index)) {
          hvx::util::log_warn("pending message prevents entering FWU mode [%d]\n", static_cast<int>(index));
          return false;
        }
      }
      m_fwu_mode = true;
      push(message);
    }
    m_wakeup.notify_all();
    return true;
  }

  // With the mutex held: leaves firmware-update mode, queueing the end of the update for the
  // item when notify is set; false (logged) when the thread is not in it.
  bool leave_fwu_locked(bool result, bool notify) {
    if (!m_fwu_mode) {
      hvx::util::log_error("not in FWU mode [%s]\n", m_key.c_str());
      return false;
    }
    m_fwu_mode = false;
    if (notify) push(exit_fwu_message{result});
    return true;
  }

  // Runs an arrival's step with the setup's lock and then the mutex held, the order in which
  // the setup takes them when it ends an update (it calls exit_fwu with its lock held). The step
  // gets held_back(vendor id, product id): whether the arrival waits for the running update,
  // which then puts the thread into firmware-update mode. The worker is woken afterwards.
  template <class Step>
  void under_setup_lock(fw_update_setup* setup, Step step) {
    std::optional<fw_update_setup::guard> setup_guard;
    if (setup != nullptr) setup_guard.emplace(setup->lock());
    {
      lock guard(m_mutex);
      auto held_back = [&](int vendor_id, int product_id) {
        if (!m_fwu_mode && setup != nullptr && !setup->block_arrival(*setup_guard, vendor_id, product_id, this))
          m_fwu_mode = true;
        return m_fwu_mode;
      };
      step(held_back);
    }
    setup_guard.reset();
    m_wakeup.notify_all();
  }

  // With the mutex held.
  void push(Message message) {
    m_queue.push_back(std::move(message));
    m_attention.store(true, std::memory_order_release);
  }
  bool queue_holds(std::size_t index) const {
    for (const auto& queued : m_queue)
      if (queued.index() == index) return true;
    return false;
  }
  // Not busy, nothing queued (with the mutex held).
  bool quiet() const { return m_queue.empty() && !m_busy; }

  std::list<Message> take_queued(const std::function<bool(const Message&)>& wanted) {
    std::list<Message> taken;
    lock guard(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
      auto next = std::next(it);
      if (wanted(*it)) taken.splice(taken.end(), m_queue, it);
      it = next;
    }
    return taken;
  }

  const std::string m_key;
  std::mutex m_mutex;
  std::condition_variable m_wakeup;
  bool m_fwu_mode = false;

 private:
  void run(std::function<std::unique_ptr<Item>()> make_item) {
    std::unique_ptr<Item> item;
    try {
      item = make_item();
    } catch (const std::exception& e) {
      hvx::util::log_error("failed to create the %s item [%s]: %s\n", m_family, m_key.c_str(), e.what());
    } catch (...) {
      hvx::util::log_error("failed to create the %s item [%s]\n", m_family, m_key.c_str());
    }
    bool answered = false;  // the last message was a request
    for (;;) {
      Message message;
      {
        lock guard(m_mutex);
        m_busy = false;
        if (answered && !m_stopping && m_queue.empty()) {
          // Its client may send the next request at once: look for it a
          // moment, without the lock, before sleeping.
          m_attention.store(false, std::memory_order_relaxed);
          guard.unlock();
          hvx::util::look_for_work([&] { return m_attention.load(std::memory_order_acquire); },
                                   std::chrono::steady_clock::now() + hvx::util::awake_after_requests);
          guard.lock();
        }
        m_wakeup.wait(guard, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) break;
        message = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
      }
      answered = std::holds_alternative<request_message>(message);
      [[maybe_unused]] const hvx::util::autorelease_pool pool;
      if (!item) {
        // Without an item nobody serves the device's routes.
        if (auto* request = std::get_if<request_message>(&message))
          request->request->complete(hvx::protocol::Result::NO_SUCH_PATH, unregistered_path_text);
        continue;
      }
      try {
        std::visit([&](const auto& m) { (*item)(m); }, message);
      } catch (const std::exception& e) {
        hvx::util::log_error("%s message [%d] failed [%s]: %s\n", m_family, static_cast<int>(message.index()),
                             m_key.c_str(), e.what());
        answer_failed(message);
      } catch (...) {
        hvx::util::log_error("%s message [%d] failed [%s]\n", m_family, static_cast<int>(message.index()), m_key.c_str());
        answer_failed(message);
      }
    }
    try {
      item.reset();
    } catch (...) {
      hvx::util::log_error("destroying the %s item failed [%s]\n", m_family, m_key.c_str());
    }
  }

  // A request whose handler threw before it answered still gets its answer: its client waits.
  static void answer_failed(Message& message) {
    auto* request = std::get_if<request_message>(&message);
    if (request == nullptr || request->request->completed()) return;
    request->request->complete(hvx::protocol::Result::FAULTED, request_failed_text);
  }

  const char* const m_family;
  const std::vector<std::size_t> m_interrupting;
  std::list<Message> m_queue;
  bool m_busy = false;
  bool m_stopping = false;
  // Set under the mutex when a message is queued or the worker is stopped:
  // what the worker watches while it looks for work without the lock.
  std::atomic<bool> m_attention{false};
  std::thread m_worker;
  // Tries the start again while the system refuses the thread.
  std::unique_ptr<hvx::util::thread_start_retry> m_start;
};

}  // namespace hvx::devices
