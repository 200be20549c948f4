// Stand-ins of the families' and services' interfaces for the framework's
// tests: a worker thread, a recording cloud-sync provider, a recorder of the
// product broadcasts, fake device objects and a small dock family.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/base_manager.h"
#include "agent/devices/framework/core/device_family.h"
#include "agent/devices/framework/core/notification_distributor.h"
#include "agent/devices/framework/core/observers.h"
#include "agent/devices/framework/core/packager/item_entries.h"
#include "agent/devices/framework/core/provisioning.h"
#include "common/ipc/protobuf_responder.h"
#include "common/ipc/tests/ipc_test_support.h"

namespace hvx::framework_testing {

// A fresh CADRO_ROOT with the process log captured.
class logged_test : public hvx::testing::cadro_root_test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Log messages equal to the text.
  int count_log(const std::string& text);
  std::unique_ptr<hvx::testing::log_capture> log_;
};

// A device worker: one thread running its queue in order.
class test_worker : public hvx::devices::action_fifo {
 public:
  test_worker();
  ~test_worker() override;

  void stop() override;
  void post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                    std::uint32_t token) override;
  void cancel_requests(std::uint32_t token) override;
  void post_task(std::function<void()> task, const void* owner) override;
  void drop_tasks(const void* owner) override;
  bool enter_fwu(const hvx::devices::enter_fwu_message&) override { return false; }
  void exit_fwu(bool, bool) override {}
  void set_keep_alive(int) override {}

  // What interrupted() answers: as if a removal waited or the worker were told to stop.
  std::atomic<bool> interrupting{false};
  bool interrupted() override { return interrupting; }

  std::thread::id thread_id() const { return thread_id_; }
  // Returns once everything queued before has run.
  void drain();
  // While set, cancel_requests waits until it is cleared.
  std::function<void()> on_cancel;
  std::vector<std::uint32_t> cancelled_tokens;

 private:
  struct item {
    std::function<void()> run;
    const void* owner = nullptr;
    std::uint32_t token = 0;
    std::shared_ptr<hvx::router::request> request;
  };
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<item> queue_;
  bool stopping_ = false;
  std::thread::id thread_id_;
  std::thread thread_;
};

class recording_provider : public hvx::devices::provisioning_status_provider_interface {
 public:
  bool is_provisioned() override { return false; }
  bool get_policy_target(const std::string&, std::string& target) override {
    target.clear();
    return true;
  }
  void on_fw_availability_changed(const std::string&, const std::string&, const hvx::devices::device_key&,
                                  bool) override {}
  void on_fw_update_finished(std::uint64_t, bool) override {}
  void on_accessory_arrival(const hvx::devices::accessory_report& report) override;
  void on_accessory_changed(const hvx::devices::accessory_report& report) override;
  void on_accessory_removal(const std::string& device_id) override;
  void report_accessories(const std::vector<hvx::devices::accessory_report>& reports) override;

  // "arrival <id>", "changed <id>", "removal <id>", "report <n>"
  std::vector<std::string> events();
  std::vector<hvx::devices::accessory_report> last_reports();
  hvx::devices::accessory_report last_record();

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<hvx::devices::accessory_report> reports_;
  hvx::devices::accessory_report last_;
};

// Subscribes to the three product broadcasts for its life.
class broadcast_recorder {
 public:
  struct entry {
    std::string path;
    hvx::protocol::devices::Device device;
  };
  broadcast_recorder();
  ~broadcast_recorder();
  std::vector<entry> entries();
  std::vector<std::string> paths();
  void clear();

 private:
  std::mutex mutex_;
  std::vector<entry> entries_;
  std::vector<std::uint32_t> tokens_;
};

// A device object with settable answers for every box view.
class fake_device : public hvx::packager::vexo_source,
                    public hvx::packager::vexo_receiver_source,
                    public hvx::packager::vortelpp_source,
                    public hvx::packager::dongle_source {
 public:
  bool init() override { return true; }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return bus_value; }
  std::string path() const override { return path_value; }
  std::int32_t vid() const override { return vid_value; }
  std::int32_t pid() const override { return pid_value; }
  std::int32_t usagePage() const override { return 0; }
  std::int32_t usage() const override { return 0; }
  hardware_device::ComponentsVersion componentsVersion() override { return versions; }
  std::string serialNumber() const override { return serial; }
  std::string connectorSerialNumber() const override { return serial; }
  std::string native_id() const override { return native; }

  std::uint8_t model_variant() const override { return variant; }
  int connection_kind() const override { return connection; }
  std::string device_name() const override { return name; }
  std::string friendly_name() const override { return friendly; }
  std::uint8_t battery_level() const override { return battery; }
  bool in_dfu_mode() const override { return dfu_mode; }
  int pairing_state() const override { return pairing; }
  hvx::packager::vortelpp_hardware_info hardware_info() const override { return hardware; }
  std::uint32_t receiver_model_id() const override { return receiver_model; }
  int link_state() const override { return link; }
  std::uint16_t color_code() const override { return color; }

  hardware_device::DeviceBus bus_value = hardware_device::DeviceBus::USB;
  std::string path_value = "IOService:/dev/1";
  std::int32_t vid_value = 0x2b9a;
  std::int32_t pid_value = 0x0042;
  hardware_device::ComponentsVersion versions;
  std::string serial = "SN1";
  std::string native = "0011223344556677";
  std::uint8_t variant = 3;
  int connection = 1;
  std::string name = "device name";
  std::string friendly = "friendly";
  std::uint8_t battery = 80;
  bool dfu_mode = false;
  int pairing = 5;
  hvx::packager::vortelpp_hardware_info hardware;
  std::uint32_t receiver_model = 7;
  int link = 4;
  std::uint16_t color = 9;
};

class fake_camera : public hvx::packager::camera_source {
 public:
  int color_code() const override { return color; }
  hardware_device::ComponentsVersion components_version() const override { return versions; }
  std::uint32_t hardware_revision() const override { return revision; }
  hvx::protocol::devices::UsbSpeed usb_speed() const override { return speed; }
  int color = 2;
  hardware_device::ComponentsVersion versions;
  std::uint32_t revision = 0xab12;
  hvx::protocol::devices::UsbSpeed speed = hvx::protocol::devices::USB_3_0;
};

hardware_device::FirmwareVersion version(int major, int minor, int build, hardware_device::Component kind);

// The dock family of the tests: the catalog knows one Drosk dock by its HID
// interface; its manager gives every dock a worker that builds the item, adds
// it to the packager, announces it and serves "/devices/<id>/state".
constexpr std::int32_t dock_vid = 0x2b9a;
constexpr std::int32_t dock_pid = 0x0d01;
constexpr std::int32_t dock_usage_page = 0xff00;
constexpr std::int32_t dock_usage = 1;

device_detection::hid_info dock_hid(const std::string& native_id);

class dock_catalog : public hvx::devices::family_catalog {
 public:
  void collect_hid_usages(std::vector<hvx::devices::hid_usage_match>& out) const override;
  int find_hid_interface(const device_detection::hid_info& info) const override;
  void add_to_portfolio(hvx::devices::product_portfolio& portfolio) const override;
  hvx::devices::nameplate plate;
  dock_catalog();
};

class dock_manager : public hvx::devices::base_manager, public hvx::devices::hid_observer {
 public:
  explicit dock_manager(const hvx::master::family_services& services);
  ~dock_manager() override;

  hvx::devices::action_fifo* find_thread(const std::string& id) override;
  threads release_unused_threads() override;
  threads release_all_threads() override;
  void on_primary_hub_changed(const hvx::devices::device_topology::hub_info& hub) override;
  std::vector<std::future<void>> stop() override;
  void on_hid_arrival(int kind, const device_detection::hid_info& info) override;
  void on_hid_removal(int kind, const device_detection::hid_info& info) override;

  static std::string state_path(const std::string& id) { return "/devices/" + id + "/state"; }

  // Every manager made by the family, for the tests to look at.
  static std::vector<dock_manager*>& instances();
  test_worker* worker(const std::string& id);
  std::vector<int> kinds_seen;
  std::vector<std::promise<void>> detaching;  // futures handed out by stop()
  bool hang_on_stop = false;

 private:
  struct device {
    std::unique_ptr<test_worker> worker;
    std::unique_ptr<hvx::router::protobuf_responder> responder;
    std::atomic<bool> gone{false};
  };
  const hvx::master::family_services services_;
  std::map<std::string, device> devices_;
};

hvx::master::device_family dock_family();

// The messages of the log's lines from line `from` on, each with how often it came: those of
// the debug lines, or (`debug` false) those told at the other levels; up to the first line whose
// message holds `until`, when given.
std::map<std::string, int> messages_since(hvx::testing::log_capture& log, std::size_t from, bool debug,
                                          const std::string& until = {});
// Those of the messages that came more often than `most`, one a line, for a failure's message.
std::string more_often_than(const std::map<std::string, int>& messages, int most);
// How many times the messages holding `text` came.
int times_told(const std::map<std::string, int>& messages, const std::string& text);

}  // namespace hvx::framework_testing
