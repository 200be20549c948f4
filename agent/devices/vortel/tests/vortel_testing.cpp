// The Vortel worker tests' stand-ins.
#include "vortel_testing.h"

#include <gtest/gtest.h>

#include <cctype>

namespace hvx::vortel_testing {

using namespace hvx::devices;

recording_item::recording_item(std::shared_ptr<hvx::worker_testing::message_log> log, std::shared_ptr<fwu_record> fwu)
    : m_log(std::move(log)), m_fwu(std::move(fwu)) {
  m_log->add("created");
}
recording_item::~recording_item() { m_log->add("destroyed"); }
void recording_item::operator()(const vpp_arrival_message& m) {
  m_log->add((m.transport ? "bt " : "usb ") + m.location);
}
void recording_item::operator()(const vpp_bridge_arrival_message& m) { m_log->add("bridge " + m.location); }
void recording_item::operator()(const dfu_arrival_message& m) { m_log->add("dfu " + m.path); }
void recording_item::operator()(const removal_message&) { m_log->add("removal"); }
void recording_item::operator()(const usb_auxiliary_chip& m) { m_log->add("chip " + m.info.native_id); }
void recording_item::operator()(const aux_chip_removal_message& m) { m_log->add("chip removal " + m.native_id); }
void recording_item::operator()(const audio_arrival_message& m) { m_log->add("audio " + m.audio.id); }
void recording_item::operator()(const audio_removal_message& m) { m_log->add("audio removal " + m.audio.id); }
void recording_item::operator()(const request_message& m) {
  m_log->add("request " + m.request->path());
  m.handler(m.request);
}
void recording_item::operator()(const primary_hub_message& m) { m_log->add("hub " + m.hub_id); }
void recording_item::operator()(const task_message& m) {
  m_log->add("task");
  m.task();
}
void recording_item::operator()(const enter_fwu_message& m) {
  {
    std::lock_guard lock(m_fwu->mutex);
    m_fwu->last = m;
  }
  m_log->add("enter " + m.device_id);
}
void recording_item::operator()(const exit_fwu_message& m) { m_log->add(std::string("exit ") + (m.result ? "1" : "0")); }

namespace {
// A transport that only marks a Bluetooth arrival apart from a USB one in the record.
class marker_transport : public hardware_device::IHardwareDevice {
 public:
  bool init() override { return true; }
  void deinit() override {}
  void cleanup() override {}
  void start_reading(data_callback, stop_callback) override {}
  bool write(const std::vector<std::uint8_t>&) override { return false; }
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::BLUETOOTH; }
  std::string path() const override { return {}; }
  std::string serial_number() const override { return {}; }
  std::int32_t vid() const override { return 0; }
  std::int32_t pid() const override { return 0; }
  std::int32_t usage_page() const override { return 0; }
  std::int32_t usage() const override { return 0; }
  std::uint16_t max_write_len() const override { return 0; }
  std::string native_id() const override { return {}; }
  void assign_native_id(const std::string&) override {}
  void assign_vid_pid(std::int32_t, std::int32_t) override {}
};
}  // namespace

vpp_arrival_message usb_arrival(const std::string& location, int vendor_id, int product_id) {
  vpp_arrival_message m;
  m.vendor_id = static_cast<std::uint16_t>(vendor_id);
  m.product_id = static_cast<std::uint16_t>(product_id);
  m.location = location;
  m.topology = device_topology("hub-1");
  return m;
}

device_detection::bt_info bt_detection(const vortelpp_nameplate& row, const std::string& address, int channel,
                                       bool initial) {
  device_detection::bt_info info;
  info.vendor_id = row.vendor_id;
  info.product_id = row.product_id;
  info.MAC_address = address;
  info.container_id = address;
  for (auto& c : info.container_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  info.bt_channel = static_cast<std::uint8_t>(channel);
  info.initial_enumeration = initial;
  return info;
}

vpp_arrival_message bt_arrival(const std::string& address) {
  vpp_arrival_message m;
  m.vendor_id = 0x2b9a;
  m.product_id = 0x0a21;
  m.location = address;
  m.transport = std::make_shared<marker_transport>();
  return m;
}

vpp_bridge_arrival_message bridge_arrival(const std::string& location) {
  vpp_bridge_arrival_message m;
  m.location = location;
  return m;
}

dfu_arrival_message dfu_arrival(const std::string& path, int vendor_id, int product_id) {
  device_detection::hid_info hid;
  hid.vendor_id = vendor_id;
  hid.product_id = product_id;
  hid.path = path;
  return dfu_arrival_message(hid, device_topology("hub-1"), {});
}


}  // namespace hvx::vortel_testing
