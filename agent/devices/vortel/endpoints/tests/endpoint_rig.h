// In-process rig for the headset's feature endpoints: the process router (for broadcasts and
// internal messages), a linker that keeps the handlers the endpoints register, a scripted
// protocol device below the features and a worker whose queued tasks the test runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "agent/devices/framework/core/action_fifo.h"
#include "common/ipc/protobuf_responder.h"
#include "common/ipc/request_impl.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "proto/hvx/protocol/message.pb.h"
#include "scripted_device.h"

namespace hvx::devices::endpoint_testing {

using hvx::protocol::Message;
using hvx::protocol::Result;
using vortelpp::testing::bytes;
using vortelpp::testing::reply;
using vortelpp::testing::scripted_device;

// Keeps the handler of every registered link under "VERB path".
class handler_linker : public hvx::router::protobuf_linker {
 public:
  void register_link(const hvx::router::protobuf_link& link, std::shared_ptr<google::protobuf::Message>) override {
    links[text(link.verb, link.path)] = link.handler;
  }
  void unregister_link(const hvx::router::protobuf_link& link) override { links.erase(text(link.verb, link.path)); }
  static std::string text(int verb, const std::string& path) {
    return Message::Verb_Name(static_cast<Message::Verb>(verb)) + " " + path;
  }
  std::set<std::string> registered() const {
    std::set<std::string> out;
    for (const auto& [key, handler] : links) out.insert(key);
    return out;
  }
  std::map<std::string, hvx::router::request::handler_function> links;
};

// Queues what is posted; the test runs the queue on its own thread.
class manual_worker : public action_fifo {
 public:
  void stop() override {}
  void post_request(const std::shared_ptr<hvx::router::request>&, const route_handler&, std::uint32_t) override {}
  void cancel_requests(std::uint32_t) override {}
  void post_task(std::function<void()> task, const void* owner) override {
    std::lock_guard lock(mutex);
    tasks.push_back({std::move(task), owner});
  }
  void drop_tasks(const void* owner) override {
    std::lock_guard lock(mutex);
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.second == owner; }),
                tasks.end());
  }
  bool enter_fwu(const enter_fwu_message&) override { return false; }
  void exit_fwu(bool, bool) override {}
  void set_keep_alive(int) override {}
  // Runs every queued task, also those the tasks queue.
  void run_all() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
        task = std::move(tasks.front().first);
        tasks.pop_front();
      }
      task();
    }
  }
  std::size_t queued() {
    std::lock_guard lock(mutex);
    return tasks.size();
  }
  std::size_t queued(const void* owner) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.second == owner; }));
  }

  std::mutex mutex;
  std::deque<std::pair<std::function<void()>, const void*>> tasks;
};

// One request sent to the device: its function and parameters.
struct call {
  int function;
  bytes params;
  bool operator==(const call&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const call& c) {
  out << "fn" << c.function << " [";
  for (auto b : c.params) out << ' ' << std::hex << int(b) << std::dec;
  return out << " ]";
}

class endpoint_rig : public hvx::ipc_testing::router_test {
 protected:
  static constexpr const char* id = "BOX-1";

  // The reply of the handler registered for the verb and path (code INVALID when none).
  Message ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload = nullptr) {
    const auto key = handler_linker::text(verb, path);
    // A handler of GET and SET is registered for both verbs.
    auto found = linker.links.find(key);
    if (found == linker.links.end() || !found->second) {
      ADD_FAILURE() << "no handler for " << key;
      return Message();
    }
    Message message;
    message.set_verb(verb);
    message.set_path(path);
    message.set_msg_id("1");
    if (payload) message.mutable_payload()->PackFrom(*payload);
    auto replies = std::make_shared<std::vector<Message>>();
    auto request = hvx::router::request_impl::create(
        nullptr, 0, message, [replies](std::shared_ptr<hvx::router::request> r) { replies->push_back(r->message()); });
    found->second(request);
    if (replies->size() != 1) {
      ADD_FAILURE() << key << " completed " << replies->size() << " times";
      return Message();
    }
    return replies->front();
  }
  // The function and parameters of every request sent since the last call.
  std::vector<call> sent() {
    std::vector<call> out;
    for (const auto& f : device.sent()) out.push_back({(f.header & 0xFF) >> 4, f.params()});
    device.clear_sent();
    return out;
  }
  static std::string route(const char* pattern) {
    std::string out(pattern);
    out.replace(out.find("%s"), 2, id);
    return out;
  }

  scripted_device device;
  handler_linker linker;
  hvx::router::protobuf_responder responder{id, linker};
  manual_worker worker;
};

}  // namespace hvx::devices::endpoint_testing
