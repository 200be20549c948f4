// What the firmware tests share: a device worker thread that runs its queue in order and
// records what the update side asks of it, and a provisioning provider that records the
// reports and answers as the test sets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/provisioning.h"
#include "agent/updates/fw_update_setup.h"
#include "common/ipc/protobuf_responder.h"
#include "proto/hvx/protocol/message.pb.h"

namespace hvx::fw_testing {

// Runs posted requests and tasks on its own thread in order. enter_fwu is taken (or
// refused) as the test says and recorded; exit_fwu is recorded.
class worker_fifo : public hvx::devices::action_fifo {
 public:
  worker_fifo();
  ~worker_fifo() override;

  void stop() override;
  void post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                    std::uint32_t token) override;
  void cancel_requests(std::uint32_t) override {}
  void post_task(std::function<void()> task, const void* owner) override;
  void drop_tasks(const void* owner) override;
  bool enter_fwu(const hvx::devices::enter_fwu_message& message) override;
  void exit_fwu(bool result, bool notify_item) override;
  void set_keep_alive(int) override {}

  // Runs the function on the worker and waits for it.
  void run(const std::function<void()>& function);
  // Returns once everything queued before has run.
  void drain() { run([] {}); }

  void refuse_fwu(bool refuse) { refuse_ = refuse; }
  std::vector<hvx::devices::enter_fwu_message> entered();
  std::vector<std::pair<bool, bool>> exits();  // (result, notify_item)
  std::size_t dropped_for(const void* owner);

 private:
  void loop();
  struct item {
    std::function<void()> work;
    const void* owner;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<item> queue_;
  bool stopping_ = false;
  std::atomic<bool> refuse_{false};
  std::vector<hvx::devices::enter_fwu_message> entered_;
  std::vector<std::pair<bool, bool>> exits_;
  std::vector<const void*> dropped_;
  std::thread thread_;
};

// Registers device routes with the router and hands their requests to a worker, as the
// device manager does.
class fifo_linker : public hvx::router::protobuf_linker {
 public:
  explicit fifo_linker(hvx::devices::action_fifo& worker) : worker_(worker) {}
  ~fifo_linker() override;
  void register_link(const hvx::router::protobuf_link& link, std::shared_ptr<google::protobuf::Message> prototype) override;
  void unregister_link(const hvx::router::protobuf_link& link) override;
  // "VERB path" of every link now registered.
  std::vector<std::string> routes();

 private:
  hvx::devices::action_fifo& worker_;
  std::mutex mutex_;
  std::vector<std::pair<hvx::router::protobuf_link, std::uint32_t>> links_;
};

// Pushes a trusted request through the process's router and waits for its answer.
hvx::protocol::Message ask(hvx::protocol::Message::Verb verb, const std::string& path,
                           const google::protobuf::Message* payload = nullptr);

class recording_provider : public hvx::devices::provisioning_status_provider_interface {
 public:
  struct availability {
    std::string key;
    std::string route;
    hvx::devices::device_key device;
    bool available;
  };

  bool is_provisioned() override { return provisioned; }
  bool get_policy_target(const std::string& key, std::string& target) override;
  void on_fw_availability_changed(const std::string& key, const std::string& route,
                                  const hvx::devices::device_key& device, bool available) override;
  void on_fw_update_finished(std::uint64_t request_id, bool success) override;
  void on_accessory_arrival(const hvx::devices::accessory_report&) override {}
  void on_accessory_changed(const hvx::devices::accessory_report&) override {}
  void on_accessory_removal(const std::string&) override {}
  void report_accessories(const std::vector<hvx::devices::accessory_report>&) override {}

  std::vector<availability> availabilities();
  std::vector<std::pair<std::uint64_t, bool>> finished();
  std::vector<std::string> policy_questions();

  std::atomic<bool> provisioned{false};
  // The answer to every policy question: nothing means "no policy yet" (false).
  void set_policy_target(std::optional<std::string> target);

 private:
  std::mutex mutex_;
  std::optional<std::string> policy_target_ = std::string();
  std::vector<availability> availabilities_;
  std::vector<std::pair<std::uint64_t, bool>> finished_;
  std::vector<std::string> questions_;
};

}  // namespace hvx::fw_testing
