// The camera family's test stand-ins.
#include "thread_test_support.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "common/ipc/request_impl.h"
#include "detection/native_id.hpp"

namespace hvx::camera_testing {

using namespace std::chrono_literals;

// Supplies the camera tests with an item that turns each delivered message into a line of text,
// firmware controllers whose state the test dictates, and filled-in USB and HID descriptions. The
// item shares ownership of its log, so the "destroyed" line can still be read after the item is
// gone. Controllers share one set of flags with their fixture and leave behind a record each,
// through which a test sees their configuration and lifetime.
recording_item::recording_item(std::shared_ptr<message_log> log) : log_(std::move(log)) { log_->add("created"); }
recording_item::~recording_item() { log_->add("destroyed"); }
void recording_item::operator()(const hvx::devices::camera_arrival_message& m) { log_->add("camera " + m.usb.native_id); }
// Both numbers are written in decimal: usage page 0xFF00 with usage 1 gives "hid 65280 1".
void recording_item::operator()(const device_detection::hid_info& m) {
  log_->add("hid " + std::to_string(m.usage_page) + " " + std::to_string(m.usage));
}
void recording_item::operator()(const hvx::devices::removal_message&) { log_->add("removal"); }
void recording_item::operator()(const hvx::devices::camera_dfu_arrival_message& m) { log_->add("dfu " + m.usb.native_id); }
void recording_item::operator()(const hvx::devices::request_message& m) {
  // Logged before the handler runs, so anything the handler adds to the log comes after this line.
  // Tasks below keep the same order.
  log_->add("request " + m.request->path());
  m.handler(m.request);
}
void recording_item::operator()(const hvx::devices::primary_hub_message& m) { log_->add("hub " + m.hub_id); }
void recording_item::operator()(const hvx::devices::task_message& m) {
  log_->add("task");
  m.task();
}
void recording_item::operator()(const hvx::devices::enter_fwu_message& m) { log_->add("enter " + m.device_id); }
void recording_item::operator()(const hvx::devices::exit_fwu_message& m) {
  log_->add(std::string("exit ") + (m.result ? "1" : "0"));
}
void recording_item::operator()(const hvx::devices::side_channel_removal_message& m) {
  log_->add("side channel removal " + std::to_string(static_cast<int>(m.channel)));
}

// Ignores manifests and components; only its flags and its destruction matter to a test.
class fixture_fw_controllers::controller : public hvx::devices::fw_controller {
 public:
  controller(std::shared_ptr<record> r, std::shared_ptr<std::array<bool, 3>> flags)
      : record_(std::move(r)), flags_(std::move(flags)) {}
  // The record is shared with the fixture and outlives the controller, so a test can check here
  // that the controller was released.
  ~controller() override { record_->alive = false; }
  void request_manifest(bool, bool, bool) override {}
  void on_component_arrival(const component_entry&) override {}
  void on_component_removal(const std::string&) override {}
  void set_device_address(const std::string&) override {}
  void get_update_flags(bool& available, bool& critical, bool& in_progress) const override {
    // Read from the shared array at each call, so a later set_flags also reaches controllers that
    // already exist.
    available = (*flags_)[0];
    critical = (*flags_)[1];
    in_progress = (*flags_)[2];
  }

 private:
  std::shared_ptr<record> record_;
  std::shared_ptr<std::array<bool, 3>> flags_;
};

hvx::devices::fw_controller_factory fixture_fw_controllers::factory() {
  // The lambda captures the fixture itself, so the fixture must outlive each use of the factory.
  return [this](const hvx::devices::fw_controller::arguments& args) -> std::unique_ptr<hvx::devices::fw_controller> {
    auto r = std::make_shared<record>();
    r->configuration = args.configuration;
    r->on_flags_changed = args.on_state_changed;
    {
      // The lock covers only the list, which made() may be reading from another thread while a
      // controller is being built.
      std::lock_guard guard(mutex_);
      made_.push_back(r);
    }
    return std::make_unique<controller>(r, flags_);
  };
}

std::vector<std::shared_ptr<fixture_fw_controllers::record>> fixture_fw_controllers::made() {
  std::lock_guard guard(mutex_);
  // Returns a copy of the list, so the caller can walk it without the lock, but its pointers lead
  // to the live records.
  return made_;
}

// Changes the answers only; on_flags_changed is not called, so a test that wants the change
// noticed calls it through the record.
void fixture_fw_controllers::set_flags(bool available, bool critical, bool in_progress) {
  *flags_ = {available, critical, in_progress};
}

device_detection::usb_info camera_usb(int vendor_id, int product_id, const std::string& serial,
                                      const std::string& native_id) {
  device_detection::usb_info info;
  info.vendor_id = vendor_id;
  info.product_id = product_id;
  info.serial_number = serial;
  info.native_id = native_id;
  return info;
}

device_detection::hid_info camera_hid(int vendor_id, int product_id, const std::string& serial, int location,
                                      int usage_page, int usage) {
  device_detection::hid_info info;
  info.vendor_id = vendor_id;
  info.product_id = product_id;
  info.serial_number = serial;
  info.usage_page = usage_page;
  info.usage = usage;
  // The id is computed from the ids, location, usage page and usage, without the serial, so two
  // calls differing only in serial get the same native id.
  info.native_id = device_detection::get_native_id(vendor_id, product_id, location, usage_page, usage);
  return info;
}

}  // namespace hvx::camera_testing
