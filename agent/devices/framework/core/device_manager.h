// Ties the device families together: creates the family managers, delivers
// arrivals and removals to them under one lock, and routes the requests on
// every device route to the worker thread of the device that registered it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/devices/framework/core/base_manager.h"
#include "agent/devices/framework/core/device_family.h"
#include "agent/devices/framework/core/notification_distributor.h"
#include "common/ipc/protobuf_responder.h"

namespace hvx::master {

class device_manager : private hvx::devices::base_manager, public hvx::router::protobuf_linker {
 public:
  // The catalog, packager, provider and distributor outlive the manager.
  device_manager(const product_catalog& catalog, hvx::packager::product_packager& packager,
                 hvx::devices::provisioning_status_provider_interface& provider, notification_distributor& distributor,
                 const device_services& services);
  // Detaches the devices (all of them within one detach timeout), then ends their threads.
  ~device_manager() override;

  hvx::devices::action_fifo* find_thread(const std::string& id) override;
  threads release_unused_threads() override;
  threads release_all_threads() override;
  void on_primary_hub_changed(const hvx::devices::device_topology::hub_info& hub) override;
  std::vector<std::future<void>> stop() override;

  void register_link(const hvx::router::protobuf_link& link,
                     std::shared_ptr<google::protobuf::Message> prototype) override;
  void unregister_link(const hvx::router::protobuf_link& link) override;

 private:
  struct routing_entry {
    hvx::router::protobuf_link link;
    hvx::devices::action_fifo* thread;  // the worker of the device that registered the link
  };

  bool add_to_routing_map(std::uint32_t token, const hvx::router::protobuf_link& link);
  hvx::router::request::status handle_request(std::shared_ptr<hvx::router::request> request);
  void arrival_dispatcher(std::function<void()> task);
  void removal_dispatcher(std::function<void()> task);

  notification_distributor& distributor_;
  std::chrono::milliseconds detach_timeout_;
  std::mutex lock_;
  std::map<std::uint32_t, routing_entry> routing_map_;
  bool running_ = true;
  hvx::devices::hub_registry hubs_;
  std::shared_ptr<hvx::devices::fw_update_setup> fw_setup_;
  std::vector<std::unique_ptr<hvx::devices::base_manager>> managers_;
};

}  // namespace hvx::master
