// The device manager: family managers, dispatchers and link routing.
#include "agent/devices/framework/core/device_manager.h"

#include <algorithm>

#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::master {

using hvx::router::request;

namespace {

// The order in which the family managers are created and see every report.
constexpr family_role creation_order[] = {family_role::vortelpp, family_role::dongle, family_role::vexo,
                                          family_role::camera, family_role::drosk};

std::vector<const device_family*> in_creation_order(const std::vector<device_family>& families) {
  std::vector<const device_family*> ordered;
  for (const auto role : creation_order) {
    for (const auto& family : families) {
      if (family.role == role && family.make_manager) ordered.push_back(&family);
    }
  }
  return ordered;
}

// The results of one operation of every family manager, in creation order.
template <class Managers, class Operation>
auto gather(Managers& managers, Operation operation) {
  decltype(((*managers.front()).*operation)()) all;
  for (auto& manager : managers) {
    auto some = ((*manager).*operation)();
    for (auto& item : some) all.push_back(std::move(item));
  }
  return all;
}

void delete_last_first(hvx::devices::base_manager::threads& threads) {
  while (!threads.empty()) threads.pop_back();
}

}  // namespace

device_manager::device_manager(const product_catalog& catalog, hvx::packager::product_packager& packager,
                               hvx::devices::provisioning_status_provider_interface& provider,
                               notification_distributor& distributor, const device_services& services)
    : distributor_(distributor),
      detach_timeout_(services.detach_timeout),
      hubs_([this](const hvx::devices::device_topology::hub_info& hub) { on_primary_hub_changed(hub); }) {
  if (services.make_fw_update_setup) fw_setup_ = services.make_fw_update_setup(provider);
  distributor.set_dispatchers([this](std::function<void()> task) { arrival_dispatcher(std::move(task)); },
                              [this](std::function<void()> task) { removal_dispatcher(std::move(task)); });
  const family_services shared{catalog, packager, provider, hubs_, *this, fw_setup_.get(), distributor};
  const auto ordered = in_creation_order(services.families);
  std::vector<std::unique_ptr<hvx::devices::base_manager>> created;
  try {
    for (const auto* family : ordered) created.push_back(family->make_manager(shared));
  } catch (...) {
    // The managers made so far go with the vector; the distributor must not
    // keep dispatchers into this half-built manager.
    while (!created.empty()) created.pop_back();
    distributor.set_dispatchers(nullptr, nullptr);
    throw;
  }
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (!created[i]) continue;
    if (ordered[i]->register_observers) ordered[i]->register_observers(*created[i], distributor);
    managers_.push_back(std::move(created[i]));
  }
}

device_manager::~device_manager() {
  std::vector<std::future<void>> detaching;
  {
    std::lock_guard guard(lock_);
    detaching = stop();
  }
  // The devices detach side by side, each on its own worker, within one deadline: a device that
  // never answers holds the stop that long at most, however many others wait behind it. Then
  // each worker's stop ends the writes and waits still under way.
  const auto deadline = std::chrono::steady_clock::now() + detach_timeout_;
  for (auto& future : detaching) {
    if (!future.valid() || future.wait_until(deadline) != std::future_status::ready) {
      hvx::util::log_warn("ignored detach software from device\n");
    }
  }
  detaching.clear();
  threads released;
  {
    std::lock_guard guard(lock_);
    released = release_all_threads();
    for (auto& thread : released) thread->stop();
    running_ = false;
  }
  hvx::util::log_info("removing device threads\n");
  delete_last_first(released);
  while (!managers_.empty()) managers_.pop_back();
  fw_setup_.reset();
  distributor_.set_dispatchers(nullptr, nullptr);
}

hvx::devices::action_fifo* device_manager::find_thread(const std::string& id) {
  for (auto& manager : managers_) {
    if (auto* thread = manager->find_thread(id)) return thread;
  }
  return nullptr;
}

device_manager::threads device_manager::release_unused_threads() {
  return gather(managers_, &hvx::devices::base_manager::release_unused_threads);
}

device_manager::threads device_manager::release_all_threads() {
  return gather(managers_, &hvx::devices::base_manager::release_all_threads);
}

void device_manager::on_primary_hub_changed(const hvx::devices::device_topology::hub_info& hub) {
  // Called from inside an arrival, which holds the lock already.
  for (auto& manager : managers_) manager->on_primary_hub_changed(hub);
}

std::vector<std::future<void>> device_manager::stop() {
  return gather(managers_, &hvx::devices::base_manager::stop);
}

void device_manager::register_link(const hvx::router::protobuf_link& link,
                                   std::shared_ptr<google::protobuf::Message> prototype) {
  auto* r = hvx::router::router::instance();
  const std::uint32_t token =
      r ? r->add_handler(false, nullptr, static_cast<hvx::protocol::Message::Verb>(link.verb), link.path,
                         [this](std::shared_ptr<request> req) { return handle_request(std::move(req)); },
                         std::move(prototype))
        : 0;
  if (token == 0) {
    hvx::util::log_error("link registration: invalid token [%s]\n", link.path.c_str());
    return;
  }
  if (!add_to_routing_map(token, link)) r->remove_handler(token);
}

bool device_manager::add_to_routing_map(std::uint32_t token, const hvx::router::protobuf_link& link) {
  std::lock_guard guard(lock_);
  if (routing_map_.count(token) != 0) {
    hvx::util::log_error("link registration: token duplicate [%s]\n", link.path.c_str());
    return false;
  }
  auto* thread = find_thread(link.id);
  if (thread == nullptr) {
    hvx::util::log_warn("link registration: thread not found [%s]\n", link.path.c_str());
    return false;
  }
  routing_map_.emplace(token, routing_entry{link, thread});
  return true;
}

request::status device_manager::handle_request(std::shared_ptr<request> req) {
  {
    std::lock_guard guard(lock_);
    auto it = routing_map_.find(req->token());
    if (it != routing_map_.end()) {
      it->second.thread->post_request(req, it->second.link.handler, req->token());
      return 0;
    }
  }
  // Completed outside the lock: the reply may call back into the router.
  return req->complete(hvx::protocol::Result::NOT_FOUND, "token not found in the routing map");
}

void device_manager::unregister_link(const hvx::router::protobuf_link& link) {
  std::uint32_t token = 0;
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(routing_map_.begin(), routing_map_.end(),
                           [&](const auto& entry) { return entry.second.link == link; });
    if (it != routing_map_.end()) {
      token = it->first;
      routing_map_.erase(it);
      if (auto* thread = find_thread(link.id)) thread->cancel_requests(token);
    }
  }
  if (token == 0) {
    hvx::util::log_warn("link unregistration: token not found [%s]\n", link.path.c_str());
    return;
  }
  if (auto* r = hvx::router::router::instance()) r->remove_handler(token);
}

void device_manager::arrival_dispatcher(std::function<void()> task) {
  threads unused;
  {
    std::lock_guard guard(lock_);
    if (!running_) return;
    task();
    unused = release_unused_threads();
    if (!unused.empty()) hvx::util::log_info("removing [%zu] unused threads\n", unused.size());
  }
  delete_last_first(unused);
}

void device_manager::removal_dispatcher(std::function<void()> task) {
  std::lock_guard guard(lock_);
  if (running_) task();
}

}  // namespace hvx::master
