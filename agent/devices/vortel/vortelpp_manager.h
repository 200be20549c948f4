// The Vortel family's manager: filters what device detection and the other families report by
// product kind, builds the transport and the arrival of a new headset, dock or bootloader, keeps
// one worker per device in three maps (wired, wireless, docks) and the registries of auxiliary
// chips and audio devices that every worker reads. The device manager calls it one operation
// at a time under its lock; it takes no lock of its own.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "agent/devices/framework/core/base_manager.h"
#include "agent/devices/framework/core/observers.h"
#include "agent/devices/vortel/vortelpp_services.h"
#include "agent/devices/vortel/vpp_thread.h"

namespace hvx::devices {

// The observer sides of the manager, in the order the device manager registers them.
class vortelpp_module : public base_manager,
                        public bt_observer,
                        public hid_observer,
                        public usb_observer,
                        public audio_dongle_observer,
                        public bridge_observer,
                        public auxiliary_dongle_observer,
                        public audio_observer {};

// The worker key of a Bluetooth address: '-' as ':', upper case, so every spelling meets.
std::string bluetooth_key(const std::string& address);
// The worker key of a bridged peripheral: its native id, behind the bridge id for earbuds.
std::string bridged_key(const bridge_observer::linked_device_info& info);

class vortelpp_manager : public vortelpp_module {
 public:
  using thread_map = std::map<std::string, std::unique_ptr<vpp_thread>>;
  // Builds the device object of a new worker, on that worker.
  using item_factory = std::function<std::unique_ptr<vpp_item>(const vortelpp_services&, vpp_thread&)>;

  vortelpp_manager(vortelpp_services services, item_factory make_item);
  ~vortelpp_manager() override;

  // base_manager
  action_fifo* find_thread(const std::string& id) override;
  threads release_unused_threads() override;
  threads release_all_threads() override;
  void on_primary_hub_changed(const device_topology::hub_info& hub) override;
  std::vector<std::future<void>> stop() override { return {}; }

  void on_bt_arrival(int kind, const device_detection::bt_info& info) override;
  void on_bt_removal(int kind, const device_detection::bt_info& info) override;
  void on_hid_arrival(int kind, const device_detection::hid_info& info) override;
  void on_hid_removal(int kind, const device_detection::hid_info& info) override;
  void on_usb_arrival(int kind, const device_detection::usb_info& info) override;
  void on_usb_removal(int kind, const device_detection::usb_info& info) override;
  void linked_audio_device_arrival(const audio_dongle_observer::linked_device_info& info) override;
  void linked_audio_device_removal(const std::string& id) override;
  void bridged_device_arrival(const bridge_observer::linked_device_info& info) override;
  void bridged_device_removal(const bridge_observer::linked_device_info& info) override;
  void dongle_as_auxiliary_device_arrival(const usb_auxiliary_chip& chip) override;
  void dongle_as_auxiliary_device_removal(const std::string& id) override;
  void on_audio_arrival(const device_detection::audio_info& info) override;
  void on_audio_removal(const device_detection::audio_info& info) override;

  const vpp_thread::auxiliary_chips& auxiliary_chips() const { return chips_; }
  const vpp_thread::audio_devices& audio_devices() const { return audio_; }

 private:
  vpp_thread& worker(thread_map& map, const std::string& key);
  void add_auxiliary_chip(const device_detection::usb_info& info);
  void announce_chip(const usb_auxiliary_chip& chip);
  void remove_auxiliary_chip(const std::string& id);
  template <class Each>
  void each_worker(Each each);

  vortelpp_services services_;
  item_factory make_item_;
  std::unique_ptr<vortel_eq_presets> presets_;
  thread_map wired_;
  thread_map wireless_;
  thread_map hubs_;
  vpp_thread::auxiliary_chips chips_;
  vpp_thread::audio_devices audio_;
};

// The family's manager with Vortel devices as its workers' items.
std::unique_ptr<vortelpp_module> make_vortelpp_manager(vortelpp_services services);

}  // namespace hvx::devices
