// The single fan-out point of device arrivals and removals: the detectors and
// the families report here, and every report reaches every registered
// observer of its kind, in registration order, through the device manager's
// dispatchers. It filters nothing; each observer decides what is its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/devices/framework/core/catalog/product_catalog.h"
#include "agent/devices/framework/core/observers.h"

namespace hvx::master {

class notification_distributor : public hvx::devices::audio_dongle_observer,
                                 public hvx::devices::vexo_dongle_observer,
                                 public hvx::devices::bridge_observer,
                                 public hvx::devices::auxiliary_dongle_observer {
 public:
  using dispatcher = std::function<void(std::function<void()>)>;

  explicit notification_distributor(const product_catalog& catalog);
  ~notification_distributor() override;
  notification_distributor(const notification_distributor&) = delete;
  notification_distributor& operator=(const notification_distributor&) = delete;

  void set_dispatchers(dispatcher arrival, dispatcher removal);

  // The lists are filled before any report and only read afterwards.
  void add_hid_observer(hvx::devices::hid_observer* observer) { hid_.push_back(observer); }
  void add_bt_observer(hvx::devices::bt_observer* observer) { bt_.push_back(observer); }
  void add_camera_observer(hvx::devices::camera_observer* observer) { camera_.push_back(observer); }
  void add_usb_observer(hvx::devices::usb_observer* observer) { usb_.push_back(observer); }
  void add_audio_dongle_observer(hvx::devices::audio_dongle_observer* observer) { audio_dongle_.push_back(observer); }
  void add_vexo_dongle_observer(hvx::devices::vexo_dongle_observer* observer) { vexo_dongle_.push_back(observer); }
  void add_auxiliary_dongle_observer(hvx::devices::auxiliary_dongle_observer* observer) {
    auxiliary_.push_back(observer);
  }
  void add_bridge_observer(hvx::devices::bridge_observer* observer) { bridge_.push_back(observer); }
  void add_audio_observer(hvx::devices::audio_observer* observer) { audio_.push_back(observer); }

  void os_reported_hid_arrival(const device_detection::hid_info& info);
  void os_reported_hid_removal(const device_detection::hid_info& info);
  void os_reported_bt_arrival(const device_detection::bt_info& info);
  void os_reported_bt_removal(const device_detection::bt_info& info);
  void os_reported_camera_arrival(const device_detection::usb_info& info);
  void os_reported_camera_removal(const device_detection::usb_info& info);
  void os_reported_usb_arrival(const device_detection::usb_info& info);
  void os_reported_usb_removal(const device_detection::usb_info& info);
  void os_reported_audio_arrival(const device_detection::audio_info& info);
  void os_reported_audio_removal(const device_detection::audio_info& info);

  // The receivers' reports, from their worker threads: each is posted to the main run loop
  // and dispatched there, in the order reported.
  void linked_audio_device_arrival(const audio_dongle_observer::linked_device_info& info) override;
  void linked_audio_device_removal(const std::string& id) override;
  void linked_vexo_device_arrival(const vexo_dongle_observer::linked_device_info& info) override;
  void linked_vexo_device_removal(const std::string& id) override;
  void dongle_as_auxiliary_device_arrival(const hvx::devices::usb_auxiliary_chip& chip) override;
  void dongle_as_auxiliary_device_removal(const std::string& id) override;
  void bridged_device_arrival(const bridge_observer::linked_device_info& info) override;
  void bridged_device_removal(const bridge_observer::linked_device_info& info) override;

 private:
  void dispatch(const dispatcher& to, std::function<void()> task);
  void arrival(std::function<void()> task) { dispatch(arrival_, std::move(task)); }
  void removal(std::function<void()> task) { dispatch(removal_, std::move(task)); }
  // A copy of the record, handed to `deliver` on the main run loop through the arrival or the
  // removal dispatcher; dropped when the distributor or the dispatcher is gone by then.
  template <class Record, class Deliver>
  void post_report(bool arriving, const Record& record, Deliver deliver);

  // What posted reports find: the distributor, or null once it is destroyed.
  struct lifetime {
    std::mutex mutex;
    notification_distributor* distributor = nullptr;
  };

  const product_catalog& catalog_;
  std::shared_ptr<lifetime> alive_;
  dispatcher arrival_;
  dispatcher removal_;
  std::vector<hvx::devices::hid_observer*> hid_;
  std::vector<hvx::devices::bt_observer*> bt_;
  std::vector<hvx::devices::camera_observer*> camera_;
  std::vector<hvx::devices::usb_observer*> usb_;
  std::vector<hvx::devices::audio_dongle_observer*> audio_dongle_;
  std::vector<hvx::devices::vexo_dongle_observer*> vexo_dongle_;
  std::vector<hvx::devices::auxiliary_dongle_observer*> auxiliary_;
  std::vector<hvx::devices::bridge_observer*> bridge_;
  std::vector<hvx::devices::audio_observer*> audio_;
};

}  // namespace hvx::master
