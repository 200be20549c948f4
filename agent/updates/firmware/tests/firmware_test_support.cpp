// See firmware_test_support.h.
#include "agent/updates/firmware/tests/firmware_test_support.h"

#include <algorithm>
#include <future>

#include "common/ipc/router.h"

namespace hvx::fw_testing {

worker_fifo::worker_fifo() : thread_([this] { loop(); }) {}

worker_fifo::~worker_fifo() {
  stop();
  thread_.join();
}

void worker_fifo::stop() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void worker_fifo::loop() {
  for (;;) {
    item next;
    {
      std::unique_lock guard(mutex_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next.work();
  }
}

void worker_fifo::post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                               std::uint32_t) {
  post_task([request, handler] { handler(request); }, nullptr);
}

void worker_fifo::post_task(std::function<void()> task, const void* owner) {
  {
    std::lock_guard guard(mutex_);
    queue_.push_back({std::move(task), owner});
  }
  wake_.notify_all();
}

void worker_fifo::drop_tasks(const void* owner) {
  std::deque<item> dropped;
  {
    std::lock_guard guard(mutex_);
    dropped_.push_back(owner);
    auto keep = std::stable_partition(queue_.begin(), queue_.end(), [owner](const item& i) { return i.owner != owner; });
    std::move(keep, queue_.end(), std::back_inserter(dropped));
    queue_.erase(keep, queue_.end());
  }
}

void worker_fifo::run(const std::function<void()>& function) {
  std::promise<void> done;
  post_task(
      [&] {
        function();
        done.set_value();
      },
      nullptr);
  done.get_future().wait();
}

bool worker_fifo::enter_fwu(const hvx::devices::enter_fwu_message& message) {
  std::lock_guard guard(mutex_);
  entered_.push_back(message);
  return !refuse_;
}

void worker_fifo::exit_fwu(bool result, bool notify_item) {
  std::lock_guard guard(mutex_);
  exits_.emplace_back(result, notify_item);
}

std::vector<hvx::devices::enter_fwu_message> worker_fifo::entered() {
  std::lock_guard guard(mutex_);
  return entered_;
}

std::vector<std::pair<bool, bool>> worker_fifo::exits() {
  std::lock_guard guard(mutex_);
  return exits_;
}

std::size_t worker_fifo::dropped_for(const void* owner) {
  std::lock_guard guard(mutex_);
  return static_cast<std::size_t>(std::count(dropped_.begin(), dropped_.end(), owner));
}

fifo_linker::~fifo_linker() {
  auto* r = hvx::router::router::instance();
  for (const auto& [link, token] : links_) {
    if (r != nullptr) r->remove_handler(token);
  }
}

void fifo_linker::register_link(const hvx::router::protobuf_link& link,
                                std::shared_ptr<google::protobuf::Message> prototype) {
  auto* r = hvx::router::router::instance();
  auto handler = link.handler;
  auto& worker = worker_;
  const auto token = r->add_handler(false, nullptr, static_cast<hvx::protocol::Message::Verb>(link.verb), link.path,
                                    [handler, &worker](std::shared_ptr<hvx::router::request> request) {
                                      if (!handler) return request->complete_success();
                                      worker.post_request(request, handler, 0);
                                      return 0;
                                    },
                                    std::move(prototype));
  std::lock_guard guard(mutex_);
  links_.emplace_back(link, token);
}

void fifo_linker::unregister_link(const hvx::router::protobuf_link& link) {
  std::uint32_t token = 0;
  {
    std::lock_guard guard(mutex_);
    auto it = std::find_if(links_.begin(), links_.end(), [&](const auto& e) { return e.first == link; });
    if (it == links_.end()) return;
    token = it->second;
    links_.erase(it);
  }
  if (auto* r = hvx::router::router::instance()) r->remove_handler(token);
}

std::vector<std::string> fifo_linker::routes() {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  for (const auto& [link, token] : links_) {
    out.push_back(hvx::protocol::Message::Verb_Name(static_cast<hvx::protocol::Message::Verb>(link.verb)) + " " +
                  link.path);
  }
  return out;
}

hvx::protocol::Message ask(hvx::protocol::Message::Verb verb, const std::string& path,
                           const google::protobuf::Message* payload) {
  hvx::protocol::Message message;
  message.set_verb(verb);
  message.set_path(path);
  if (payload != nullptr) message.mutable_payload()->PackFrom(*payload);
  auto request = hvx::router::router::instance()->push(message, nullptr, true);
  if (!request) return {};
  request->wait();
  return request->message();
}

bool recording_provider::get_policy_target(const std::string& key, std::string& target) {
  std::lock_guard guard(mutex_);
  questions_.push_back(key);
  target.clear();
  if (!policy_target_) return false;
  target = *policy_target_;
  return true;
}

void recording_provider::set_policy_target(std::optional<std::string> target) {
  std::lock_guard guard(mutex_);
  policy_target_ = std::move(target);
}

void recording_provider::on_fw_availability_changed(const std::string& key, const std::string& route,
                                                    const hvx::devices::device_key& device, bool available) {
  std::lock_guard guard(mutex_);
  availabilities_.push_back({key, route, device, available});
}

void recording_provider::on_fw_update_finished(std::uint64_t request_id, bool success) {
  std::lock_guard guard(mutex_);
  finished_.emplace_back(request_id, success);
}

std::vector<recording_provider::availability> recording_provider::availabilities() {
  std::lock_guard guard(mutex_);
  return availabilities_;
}

std::vector<std::pair<std::uint64_t, bool>> recording_provider::finished() {
  std::lock_guard guard(mutex_);
  return finished_;
}

std::vector<std::string> recording_provider::policy_questions() {
  std::lock_guard guard(mutex_);
  return questions_;
}

}  // namespace hvx::fw_testing
