// The worker-thread test stand-ins.
#include "agent/devices/framework/core/tests/worker_test_support.h"

#include <chrono>
#include <future>
#include <thread>

#include "agent/devices/framework/core/action_fifo.h"
#include "common/ipc/request_impl.h"

namespace hvx::worker_testing {

using namespace std::chrono_literals;

// Called from the worker thread while the test thread reads, so entries_ is only touched under
// mutex_.
void message_log::add(std::string entry) {
  std::lock_guard guard(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> message_log::entries() {
  std::lock_guard guard(mutex_);
  return entries_;
}

// Polls once a millisecond. Each look at the size locks only for the copy that entries() makes, so
// add() is not shut out while this sleeps. The size is tested before the clock: a log that already
// holds n or more entries gives true at once.
bool message_log::wait_for(std::size_t n) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (entries().size() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

fake_fw_setup::guard fake_fw_setup::lock() { return guard(mutex_); }

// Asked with mutex_ already locked by the caller, which is what guards held_ and held_ids_. An id
// pair that hold() did not name passes with true and leaves no event.
bool fake_fw_setup::block_arrival(const guard& held, int vendor_id, int product_id,
                                  hvx::devices::action_fifo* thread) {
  EXPECT_TRUE(held.owns_lock() && held.mutex() == &mutex_) << "block_arrival is asked with the setup's lock";
  if (while_blocking) while_blocking();
  if (held_ids_.count({vendor_id, product_id}) == 0) return true;
  held_.push_back(thread);
  // events_ has its own mutex because locking mutex_ again here would deadlock. Where both are
  // taken, mutex_ comes first, as in forget_device.
  std::lock_guard guard(events_mutex_);
  events_.push_back("block");
  return false;
}

void fake_fw_setup::prepare_for_fwu(const hvx::devices::enter_fwu_message& message,
                                    const std::vector<hvx::devices::usb_auxiliary_chip>&) {
  std::lock_guard guard(events_mutex_);
  events_.push_back("prepare " + message.device_id);
  last_prepared_ = message;
}

std::optional<hvx::devices::enter_fwu_message> fake_fw_setup::last_prepared() {
  std::lock_guard guard(events_mutex_);
  return last_prepared_;
}

bool fake_fw_setup::run_task(const hvx::devices::fwu_task& task) {
  // A refused task leaves no event, so a test can tell it from an accepted one through events().
  if (refuse_tasks) return false;
  std::lock_guard guard(events_mutex_);
  events_.push_back("run " + task.name + " " + task.owner_id);
  return true;
}

void fake_fw_setup::end_task(const std::string& name, bool result, const std::string& owner_id, bool) {
  std::lock_guard guard(events_mutex_);
  events_.push_back("end " + name + " " + (result ? "1" : "0") + (owner_id.empty() ? "" : " " + owner_id));
}

void fake_fw_setup::forget_device(hvx::devices::action_fifo* thread) {
  guard held(mutex_);
  // Drops every entry of this worker, since two held arrivals put it in the list twice;
  // finish_task then no longer calls exit_fwu on it.
  std::erase(held_, thread);
  std::lock_guard guard(events_mutex_);
  events_.push_back("forget");
}

void fake_fw_setup::hold(int vendor_id, int product_id) {
  guard held(mutex_);
  held_ids_.insert({vendor_id, product_id});
}

void fake_fw_setup::finish_task(bool result) {
  guard held(mutex_);
  for (auto* thread : held_) thread->exit_fwu(result, false);
  held_.clear();
  // Cleared before the lock is released, so an arrival that asks again afterwards is let through.
  held_ids_.clear();
}

std::vector<std::string> fake_fw_setup::events() {
  std::lock_guard guard(events_mutex_);
  return events_;
}

std::size_t fake_fw_setup::held_threads() {
  guard held(mutex_);
  return held_.size();
}

bool drained(hvx::devices::action_fifo& worker) {
  // Shared with the task, which may still run after the 5 s are over and this frame is gone.
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  worker.post_task([done] { done->set_value(); }, nullptr);
  return ran.wait_for(5s) == std::future_status::ready;
}

std::shared_ptr<std::promise<void>> block_worker(hvx::devices::action_fifo& worker) {
  auto gate = std::make_shared<std::promise<void>>();
  auto entered = std::make_shared<std::promise<void>>();
  // A shared_future can be copied, so the closure can be too. The task does not own the gate:
  // dropping the last reference to it also ends the wait, as a broken promise.
  auto released = gate->get_future().share();
  worker.post_task([entered, released] {
    entered->set_value();
    released.wait();
  }, nullptr);
  EXPECT_EQ(entered->get_future().wait_for(5s), std::future_status::ready);
  return gate;
}

std::vector<hvx::protocol::Message> routed_request::received() {
  std::lock_guard guard(*mutex);
  return *replies;
}

routed_request make_request(hvx::protocol::Message::Verb verb, const std::string& path,
                            const google::protobuf::Message* payload) {
  routed_request out;
  hvx::protocol::Message message;
  message.set_verb(verb);
  message.set_path(path);
  message.set_msg_id("1");
  if (payload) message.mutable_payload()->PackFrom(*payload);
  // The callback holds the shared list and mutex themselves, not `out`, so replies still land
  // where received() looks after the struct is copied or moved.
  auto replies = out.replies;
  auto mutex = out.mutex;
  out.request = hvx::router::request_impl::create(
      nullptr, 0, message, [replies, mutex](std::shared_ptr<hvx::router::request> r) {
        std::lock_guard guard(*mutex);
        replies->push_back(r->message());
      });
  return out;
}

}  // namespace hvx::worker_testing
