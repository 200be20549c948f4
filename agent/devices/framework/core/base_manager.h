// The interface of a device family's manager, as the device manager holds it:
// one worker thread per device, found by the device's id.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/device_topology.h"

namespace hvx::devices {

class base_manager {
 public:
  using threads = std::vector<std::unique_ptr<action_fifo>>;

  virtual ~base_manager() = default;

  // The worker that serves the device with this id, or null.
  virtual action_fifo* find_thread(const std::string& id) = 0;
  // The workers that no longer serve a device, taken out of the manager.
  virtual threads release_unused_threads() = 0;
  // Every worker, taken out; the manager is left empty.
  virtual threads release_all_threads() = 0;
  // Each worker is told the new primary dock of the kind.
  virtual void on_primary_hub_changed(const device_topology::hub_info& hub) = 0;
  // One future per device asked to detach the host software; may be empty.
  virtual std::vector<std::future<void>> stop() = 0;
};

}  // namespace hvx::devices
