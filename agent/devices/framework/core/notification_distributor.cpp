// Deliveries of the notification distributor. The dispatchers run each task
// at once on the calling thread under the device manager's lock, so the
// tasks may hold references to the records they are given. A receiver's
// reports come from its worker thread: they are copied and posted to the
// main run loop, and dispatched there.
#include "agent/devices/framework/core/notification_distributor.h"

#include "agent/devices/framework/core/linked_records.h"
#include "agent/devices/framework/core/usb_auxiliary_chip.h"
#include "common/util/log.h"
#include "common/util/main_runloop.h"

namespace hvx::master {

namespace dd = device_detection;

// Turns each device report into one task that walks the observer list of its kind, with separate
// dispatchers for arrivals and removals. The reports of the operating system go through arrival()
// or removal() into dispatch() on the calling thread, and the catalog first turns hardware records
// into a kind number. The dongle reports go through post_report() instead, which delivers a copy
// later. Posted tasks share the small lifetime record with the distributor, so they can find out
// whether it still exists. The dispatchers have to be set before a report can reach an observer.
notification_distributor::notification_distributor(const product_catalog& catalog)
    : catalog_(catalog), alive_(std::make_shared<lifetime>()) {
  alive_->distributor = this;
}

// Waits for a posted report that is being delivered, then clears the pointer so that reports still
// queued return without touching the object. The queued closures share ownership of the record, so
// its mutex outlives the distributor. The mutex is not recursive: an observer must not destroy the
// distributor from inside a posted delivery.
notification_distributor::~notification_distributor() {
  std::lock_guard lock(alive_->mutex);
  alive_->distributor = nullptr;
}

template <class Record, class Deliver>
void notification_distributor::post_report(bool arriving, const Record& record, Deliver deliver) {
  // The caller's record need only live until this call returns. Sharing one const copy keeps
  // copies of the closure from duplicating the record.
  auto copy = std::make_shared<const Record>(record);
  hvx::util::main_runloop::instance()->post([alive = alive_, arriving, copy, deliver]() {
    // Held for the whole delivery, not just for the pointer check, so the distributor cannot be
    // destroyed while observers are being called.
    std::lock_guard lock(alive->mutex);
    auto* self = alive->distributor;
    if (!self) return;  // the devices have gone meanwhile
    // Chosen when the task runs, not when the report came in, so dispatchers set in between are
    // the ones used. The inner task refers to `deliver` inside this closure, which holds only
    // because the dispatcher runs it before returning.
    const dispatcher& to = arriving ? self->arrival_ : self->removal_;
    // A dispatcher gone by now (the device manager shut down) takes nothing more.
    if (to) to([self, copy, &deliver] { deliver(*self, *copy); });
  });
}

// Either function may be empty: dispatch() then logs and drops the report, while a posted report
// is dropped silently.
void notification_distributor::set_dispatchers(dispatcher arrival, dispatcher removal) {
  arrival_ = std::move(arrival);
  removal_ = std::move(removal);
}

// The check comes first because calling an empty std::function throws.
void notification_distributor::dispatch(const dispatcher& to, std::function<void()> task) {
  if (!to) {
    // Reports before a device manager exists have nobody to reach.
    hvx::util::log_error("device notification without a dispatcher dropped\n");
    return;
  }
  to(std::move(task));
}

void notification_distributor::os_reported_hid_arrival(const dd::hid_info& info) {
  arrival([this, &info] {
    // Looked up once inside the task, so every observer of this report gets the same kind.
    const int kind = catalog_.find_hid_interface(info);
    for (auto* o : hid_) o->on_hid_arrival(kind, info);
  });
}

void notification_distributor::os_reported_hid_removal(const dd::hid_info& info) {
  removal([this, &info] {
    // Nothing is remembered from the arrival: the kind is worked out again from the removal
    // record, so both records must match the same catalog entry for observers to see equal kinds.
    const int kind = catalog_.find_hid_interface(info);
    for (auto* o : hid_) o->on_hid_removal(kind, info);
  });
}

void notification_distributor::os_reported_bt_arrival(const dd::bt_info& info) {
  arrival([this, &info] {
    const int kind = catalog_.find_bluetooth_kind(info);
    for (auto* o : bt_) o->on_bt_arrival(kind, info);
  });
}

void notification_distributor::os_reported_bt_removal(const dd::bt_info& info) {
  removal([this, &info] {
    const int kind = catalog_.find_bluetooth_kind(info);
    for (auto* o : bt_) o->on_bt_removal(kind, info);
  });
}

void notification_distributor::os_reported_camera_arrival(const dd::usb_info& info) {
  arrival([this, &info] {
    // Cameras share the USB lookup but have their own observer list; this report does not reach
    // the observers in usb_.
    const int kind = catalog_.find_usb_kind(info);
    for (auto* o : camera_) o->on_camera_arrival(kind, info);
  });
}

void notification_distributor::os_reported_camera_removal(const dd::usb_info& info) {
  removal([this, &info] {
    const int kind = catalog_.find_usb_kind(info);
    for (auto* o : camera_) o->on_camera_removal(kind, info);
  });
}

void notification_distributor::os_reported_usb_arrival(const dd::usb_info& info) {
  arrival([this, &info] {
    const int kind = catalog_.find_usb_kind(info);
    for (auto* o : usb_) o->on_usb_arrival(kind, info);
  });
}

void notification_distributor::os_reported_usb_removal(const dd::usb_info& info) {
  removal([this, &info] {
    const int kind = catalog_.find_usb_kind(info);
    for (auto* o : usb_) o->on_usb_removal(kind, info);
  });
}

void notification_distributor::os_reported_audio_arrival(const dd::audio_info& info) {
  arrival([this, &info] {
    for (auto* o : audio_) o->on_audio_arrival(info);
  });
}

void notification_distributor::os_reported_audio_removal(const dd::audio_info& info) {
  removal([this, &info] {
    for (auto* o : audio_) o->on_audio_removal(info);
  });
}

// The delivery function captures nothing and works through `self`, because `this` may be gone when
// it runs.
void notification_distributor::linked_audio_device_arrival(const audio_dongle_observer::linked_device_info& info) {
  post_report(true, info, [](notification_distributor& self, const audio_dongle_observer::linked_device_info& record) {
    for (auto* o : self.audio_dongle_) o->linked_audio_device_arrival(record);
  });
}

void notification_distributor::linked_audio_device_removal(const std::string& id) {
  post_report(false, id, [](notification_distributor& self, const std::string& record) {
    for (auto* o : self.audio_dongle_) o->linked_audio_device_removal(record);
  });
}

void notification_distributor::linked_vexo_device_arrival(const vexo_dongle_observer::linked_device_info& info) {
  post_report(true, info, [](notification_distributor& self, const vexo_dongle_observer::linked_device_info& record) {
    for (auto* o : self.vexo_dongle_) o->linked_vexo_device_arrival(record);
  });
}

void notification_distributor::linked_vexo_device_removal(const std::string& id) {
  post_report(false, id, [](notification_distributor& self, const std::string& record) {
    for (auto* o : self.vexo_dongle_) o->linked_vexo_device_removal(record);
  });
}

void notification_distributor::dongle_as_auxiliary_device_arrival(const hvx::devices::usb_auxiliary_chip& chip) {
  post_report(true, chip, [](notification_distributor& self, const hvx::devices::usb_auxiliary_chip& record) {
    for (auto* o : self.auxiliary_) o->dongle_as_auxiliary_device_arrival(record);
  });
}

void notification_distributor::dongle_as_auxiliary_device_removal(const std::string& id) {
  post_report(false, id, [](notification_distributor& self, const std::string& record) {
    for (auto* o : self.auxiliary_) o->dongle_as_auxiliary_device_removal(record);
  });
}

void notification_distributor::bridged_device_arrival(const bridge_observer::linked_device_info& info) {
  arrival([this, &info] {
    for (auto* o : bridge_) o->bridged_device_arrival(info);
  });
}

void notification_distributor::bridged_device_removal(const bridge_observer::linked_device_info& info) {
  removal([this, &info] {
    for (auto* o : bridge_) o->bridged_device_removal(info);
  });
}

}  // namespace hvx::master
