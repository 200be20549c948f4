// The Vexo family's test surroundings.
#include "vexo_rig.h"

#include <future>

#include "common/ipc/protobuf_json.h"
#include "common/ipc/router.h"
#include "common/util/settings.h"
#include "bus_hid_record.hpp"
#include "hardware_device/hid_device.hpp"
#include "platform/bus/client.hpp"

namespace hvx::vexo_testing {

using hvx::testing::eventually;

// Takes off the router whatever unregister_link has not removed already: the handlers capture
// this, so one left behind would call into a destroyed object.
worker_linker::~worker_linker() {
  auto* r = hvx::router::router::instance();
  std::lock_guard held(mutex_);
  for (const auto& e : entries_) {
    if (e.token != 0 && r) r->remove_handler(e.token);
  }
}

// A link with a handler gets a router callback that only forwards: it looks up the worker and
// queues the request there, so the link's handler runs on that worker. A link without one is
// registered with neither callback nor prototype.
void worker_linker::register_link(const hvx::router::protobuf_link& link,
                                  std::shared_ptr<google::protobuf::Message> prototype) {
  std::uint32_t token = 0;
  if (link.handler) {
    auto handler = link.handler;
    const std::string id = link.id;
    token = hvx::router::router::instance()->add_handler(
        false, this, static_cast<Message::Verb>(link.verb), link.path,
        [this, handler, id](std::shared_ptr<hvx::router::request> r) {
          // The lookup happens per request, not at registration, so a worker that has gone since
          // then gives NOT_FOUND.
          auto* worker = find_(id);
          if (worker == nullptr) return r->complete(hvx::protocol::Result::NOT_FOUND, "no worker");
          worker->post_request(r, handler, r->token());
          return 0;
        },
        std::move(prototype));
  } else {
    token = hvx::router::router::instance()->add_handler(false, this, static_cast<Message::Verb>(link.verb), link.path,
                                                         nullptr, nullptr);
  }
  std::lock_guard held(mutex_);
  entries_.push_back({link, token});
}

// Removes the first equal entry only, so a link registered twice has to be unregistered twice.
// With no match the token stays 0 and the router is not called.
void worker_linker::unregister_link(const hvx::router::protobuf_link& link) {
  std::uint32_t token = 0;
  {
    std::lock_guard held(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!(it->link == link)) continue;
      token = it->token;
      entries_.erase(it);
      break;
    }
  }
  // The token was copied out under the lock, so the router is called here with mutex_ released.
  if (token != 0) hvx::router::router::instance()->remove_handler(token);
}

std::vector<std::string> worker_linker::routes() const {
  std::lock_guard held(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    out.push_back(Message::Verb_Name(static_cast<Message::Verb>(e.link.verb)) + " " + e.link.path);
  }
  return out;
}

broadcast_log::~broadcast_log() {
  if (auto* r = hvx::router::router::instance()) {
    for (auto token : tokens_) r->remove_handler(token);
  }
}

// The callback appends to entries_ under mutex_, but tokens_ is changed without it, so calls to
// listen must not overlap.
void broadcast_log::listen(const std::string& path) {
  const auto token = hvx::router::router::instance()->add_handler(
      false, this, Message::SUBSCRIBE, path,
      [this, path](std::shared_ptr<hvx::router::request> r) {
        // Stays JSON null when the broadcast has no payload; the entry is still logged and counts
        // in wait_for.
        nlohmann::json payload;
        if (r->message().has_payload()) {
          payload = nlohmann::json::parse(hvx::util::protobuf::to_json_text(r->message(), false, false), nullptr, false)
                        .value("payload", nlohmann::json());
        }
        {
          std::lock_guard held(mutex_);
          entries_.push_back({path, payload});
        }
        return r->complete_success();
      },
      nullptr);
  tokens_.push_back(token);
}

// An empty path selects the entries of all paths. The result is a copy, so it stays valid while
// further broadcasts arrive.
std::vector<broadcast_log::entry> broadcast_log::entries(const std::string& path) {
  std::lock_guard held(mutex_);
  std::vector<entry> out;
  for (const auto& e : entries_) {
    if (path.empty() || e.path == path) out.push_back(e);
  }
  return out;
}

// Broadcasts logged before the call count too: with n = 2 and two already there, it returns the
// payload of list[1] at once. Call clear() first to wait for new ones only. Gives nullopt when the
// limit passes.
std::optional<nlohmann::json> broadcast_log::wait_for(const std::string& path, std::size_t n,
                                                      std::chrono::milliseconds limit) {
  std::optional<nlohmann::json> found;
  eventually(
      [&] {
        const auto list = entries(path);
        if (list.size() < n) return false;
        found = list[n - 1].payload;
        return true;
      },
      limit);
  return found;
}

void broadcast_log::clear() {
  std::lock_guard held(mutex_);
  entries_.clear();
}

void vexo_rig::SetUp() {
  router_test::SetUp();
  hvx::encrypted_settings::create();
  worker_ = std::make_unique<hvx::framework_testing::test_worker>();
  // The lambda ignores the device id and reads worker_ at each call, so all links share the one
  // worker.
  linker_ = std::make_unique<worker_linker>([this](const std::string&) { return worker_.get(); });
  responder_ = std::make_unique<hvx::router::protobuf_responder>("DEV", *linker_);
}

// The task captures locals by reference, which holds only because this waits for it to finish.
// Never call it from the worker itself: it would wait for a task that its own thread has yet to
// run.
void vexo_rig::on_worker(const std::function<void()>& function) {
  std::promise<void> done;
  worker_->post_task(
      [&] {
        function();
        done.set_value();
      },
      nullptr);
  done.get_future().wait();
}

// Finds the object by the address make returned; an unknown address does nothing. Erasing on the
// worker runs the destructor there, provided kept_ has the last reference.
void vexo_rig::destroy(const void* object) {
  on_worker([&] {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->get() != object) continue;
      kept_.erase(it);
      return;
    }
  });
}

// Goes from users to what they use: the kept objects need the running worker, the responder holds
// a reference to the linker, and the linker hands out the worker. Devices are closed before the
// HID service and the emulator go.
void vexo_rig::TearDown() {
  on_worker([&] {
    while (!kept_.empty()) kept_.pop_back();  // the last made goes first
  });
  responder_.reset();
  linker_.reset();
  worker_.reset();
  // Tests receive these pointers from open and may still hold them, so clearing the vector alone
  // might not close a connection.
  for (auto& d : opened_) d->deinit();
  opened_.clear();
  hid_.reset();
  emulator_.reset();
  hvx::encrypted_settings::release();
  router_test::TearDown();
}

bool vexo_rig::start(const std::vector<emulated_vexo>& devices) {
  emulator_ = std::make_unique<hvx::testing::emulator_process>(hvx::devices::emulation::vexo_scenario(devices));
  if (!emulator_->ready()) return false;
  auto client = hvx::platform::bus::client::connect(emulator_->bus_path());
  hid_ = hvx::platform::hid::make_bus_hid_service(client);
  return hid_ != nullptr;
}

// Polls because a device may show up some time after the emulator starts. On timeout the path
// stays empty, which open takes as not found.
device_detection::hid_info vexo_rig::record(const emulated_vexo& device) {
  device_detection::hid_info info;
  eventually([&] {
    const auto found = device_detection::testing::bus_hid_record(*hid_, device.id);
    if (found) info = *found;
    return found.has_value();
  });
  return info;
}

// Gives nullptr if the record, the transport or the connection fails. Only the transport's init is
// retried; the connection's gets one attempt.
std::shared_ptr<vexo::IHidDevice> vexo_rig::open(const emulated_vexo& device) {
  const auto info = record(device);
  if (info.path.empty()) return nullptr;
  auto transport = std::make_shared<hardware_device::HIDDevice>(info, 62, hid_);
  if (!eventually([&] { return transport->init(); })) return nullptr;
  vexo::HidDeviceTimings quick;
  quick.validation_base = std::chrono::milliseconds(50);
  auto connection = vexo::HidDeviceFactory::create(transport, 0x0D, device.bluetooth_id.empty() ? 1 : 4, quick);
  if (!connection->init()) return nullptr;
  // Reached only after a successful init, so TearDown calls deinit on initialised connections
  // only.
  opened_.push_back(connection);
  return connection;
}

// Blocks the caller until the reply or the timeout, so it must not run on the worker, which has to
// be free to handle the request.
Message vexo_rig::ask(Message::Verb verb, const std::string& path, const google::protobuf::Message* payload,
                      bool trusted) {
  Message message = hvx::ipc_testing::make_message(verb, path);
  if (payload) message.mutable_payload()->PackFrom(*payload);
  // Shared with the callback rather than captured by reference, since a late reply may arrive
  // after this function has returned.
  auto reply = std::make_shared<std::optional<Message>>();
  auto mutex = std::make_shared<std::mutex>();
  routes().push(
      message,
      [reply, mutex](std::shared_ptr<hvx::router::request> r) {
        std::lock_guard held(*mutex);
        *reply = r->message();
      },
      trusted);
  Message out;
  eventually([&] {
    std::lock_guard held(*mutex);
    if (!*reply) return false;
    out = **reply;
    return true;
  });
  return out;
}

nlohmann::json vexo_rig::payload_json(const Message& reply) {
  if (!reply.has_payload()) return nullptr;
  return nlohmann::json::parse(hvx::util::protobuf::to_json_text(reply, false, false), nullptr, false)
      .value("payload", nlohmann::json());
}

// Asks the emulator afresh at each call and mixes the reports of all devices. An entry without
// data becomes an empty string, so positions match the log.
std::vector<std::string> vexo_rig::reports() {
  std::vector<std::string> out;
  for (const auto& r : emulator_->requests("hid_output")) out.push_back(r.value("data", std::string()));
  return out;
}

// Counts exact matches over the whole log, including reports sent before the call: if one is there
// already, count = 2 waits for just one more.
bool vexo_rig::saw_report(const std::string& report, std::size_t count, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        std::size_t n = 0;
        for (const auto& r : reports()) n += r == report;
        return n >= count;
      },
      limit);
}

// Sets cmd and device last, overwriting any the caller put into the command.
nlohmann::json vexo_rig::personality(const std::string& device, nlohmann::json command) {
  command["cmd"] = "personality";
  command["device"] = device;
  return emulator_->command(command);
}

// The braces build an object, so what is sent holds action "state", cmd "personality" and the
// device. An answer without a state gives JSON null.
nlohmann::json vexo_rig::state(const std::string& device) {
  return personality(device, {{"action", "state"}}).value("state", nlohmann::json());
}

}  // namespace hvx::vexo_testing
