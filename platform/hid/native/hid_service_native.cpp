// HID devices of the kernel: hidraw nodes found and watched through libudev, opened and
// driven through hidapi's hidraw backend. The report descriptor comes from HIDIOCGRDESC
// (hidapi 0.13 has no call for it), or from sysfs when the node cannot be opened.
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <mutex>
#include <thread>

#include "common/util/log.h"
#include "common/util/thread_start.h"
#include "platform/devices/hex.hpp"
#include "platform/devices/udev_subsystem.hpp"
#include "platform/hid/hid_service.hpp"
#include "platform/hid/report_descriptor.hpp"

namespace hvx::platform::hid {
namespace {

constexpr int read_poll_ms = 100;
constexpr std::size_t default_report_buffer = 4096;

std::string attribute(udev_device* d, const char* name) {
  const char* v = d ? udev_device_get_sysattr_value(d, name) : nullptr;
  return v ? v : "";
}

int hex_attribute(udev_device* d, const char* name) {
  std::string v = attribute(d, name);
  if (v.empty()) return -1;
  try {
    return std::stoi(v, nullptr, 16);
  } catch (...) {
    return -1;
  }
}

// Properties of a usb_device node, or null for a root hub (the original registry has none).
nlohmann::json usb_device_properties(udev_device* usb) {
  std::string devpath = attribute(usb, "devpath");
  if (devpath.empty() || devpath == "0") return nullptr;
  nlohmann::json p{{"idVendor", hex_attribute(usb, "idVendor")},
                   {"idProduct", hex_attribute(usb, "idProduct")},
                   {"locationID", udev_usb_location_id(usb)}};
  int bcd = hex_attribute(usb, "bcdDevice");
  if (bcd >= 0) p["bcdDevice"] = bcd;
  return p;
}

std::vector<std::uint8_t> read_report_descriptor(const char* devnode, udev_device* hid) {
  if (devnode) {
    int fd = ::open(devnode, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      int size = 0;
      hidraw_report_descriptor rd{};
      if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
        rd.size = static_cast<__u32>(size);
        if (::ioctl(fd, HIDIOCGRDESC, &rd) == 0) {
          ::close(fd);
          return std::vector<std::uint8_t>(rd.value, rd.value + rd.size);
        }
      }
      ::close(fd);
    }
  }
  const char* syspath = hid ? udev_device_get_syspath(hid) : nullptr;
  if (!syspath) return {};
  std::ifstream in(std::string(syspath) + "/report_descriptor", std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::optional<device_node> node_of(udev_device* raw) {
  const char* syspath = udev_device_get_syspath(raw);
  const char* devnode = udev_device_get_devnode(raw);
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
  if (!syspath || !hid) return std::nullopt;
  const char* id = udev_device_get_property_value(hid, "HID_ID");
  unsigned bus_type = 0, vid = 0, pid = 0;
  if (!id || std::sscanf(id, "%x:%x:%x", &bus_type, &vid, &pid) != 3) return std::nullopt;
  device_node node;
  node.id = next_node_id();
  node.path = syspath;
  auto& p = node.properties;
  p["VendorID"] = vid;
  p["ProductID"] = pid;
  p["DevicePath"] = devnode ? devnode : "";
  if (const char* uniq = udev_device_get_property_value(hid, "HID_UNIQ"); uniq && *uniq) p["SerialNumber"] = uniq;
  if (const char* name = udev_device_get_property_value(hid, "HID_NAME"); name) p["Product"] = name;
  p["Transport"] = bus_type == BUS_USB ? "USB" : bus_type == BUS_BLUETOOTH ? "Bluetooth" : "Virtual";
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device")) {
    if (auto own = usb_device_properties(usb); !own.is_null()) {
      p["LocationID"] = own["locationID"];
      if (p.find("SerialNumber") == p.end() && !attribute(usb, "serial").empty()) p["SerialNumber"] = attribute(usb, "serial");
    }
    for (udev_device* a = usb; a; a = udev_device_get_parent_with_subsystem_devtype(a, "usb", "usb_device")) {
      auto props = usb_device_properties(a);
      if (props.is_null()) break;
      node.ancestors.push_back(std::move(props));
    }
  }
  p["ReportDescriptor"] = to_hex(read_report_descriptor(devnode, hid));
  complete_hid_properties(node);
  return node;
}

std::once_flag hidapi_once;
bool hidapi_ready = false;

class native_hid_connection final : public hid_connection {
 public:
  native_hid_connection(hid_device* device, std::size_t report_size) : m_device(device), m_report_size(report_size) {}
  ~native_hid_connection() override {
    stop();
    hid_close(m_device);
  }

  bool start(input_callback on_input, std::function<void()> on_gone) override {
    if (m_reader.joinable()) return true;
    m_stop = false;
    std::string refusal;
    const bool started = hvx::util::try_start_thread(
        m_reader,
        [this, on_input = std::move(on_input), on_gone = std::move(on_gone)] {
          std::vector<unsigned char> buffer(m_report_size);
          while (!m_stop) {
            int n = hid_read_timeout(m_device, buffer.data(), buffer.size(), read_poll_ms);
            if (n < 0) {
              if (!m_stop && on_gone) on_gone();
              return;
            }
            if (n > 0 && !m_stop) on_input(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
          }
        },
        &refusal);
    if (!started) hvx::util::log_error("[HID] No thread to read the device (%s)\n", refusal.c_str());
    return started;
  }

  void stop() override {
    m_stop = true;
    if (m_reader.joinable()) m_reader.join();
  }

  bool set_output_report(std::uint8_t report_id, std::span<const std::uint8_t> data, std::string& error) override {
    return set_output_report_by_code(report_id, data, error);
  }

  bool set_output_report(std::uint8_t report_id, std::span<const std::uint8_t> data, hid_failure& failure) override {
    auto buffer = with_report_id(report_id, data);
    errno = 0;
    if (hid_write(m_device, buffer.data(), buffer.size()) < 0) {
      failure.code = errno_code();
      return failed(failure.text);
    }
    return true;
  }

  bool set_feature_report(std::uint8_t report_id, std::span<const std::uint8_t> data, std::string& error) override {
    auto buffer = with_report_id(report_id, data);
    if (hid_send_feature_report(m_device, buffer.data(), buffer.size()) < 0) return failed(error);
    return true;
  }

  bool get_feature_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                          std::string& error) override {
    return get_report_by_code(true, report_id, length, data, error);
  }

  bool get_input_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                        std::string& error) override {
    return get_report_by_code(false, report_id, length, data, error);
  }

  bool get_feature_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                          hid_failure& failure) override {
    return get_report(hid_get_feature_report, report_id, length, data, failure);
  }

  bool get_input_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                        hid_failure& failure) override {
    return get_report(hid_get_input_report, report_id, length, data, failure);
  }

 private:
  // hidapi's feature and input GET_REPORT calls share one shape.
  using get_report_call = int (*)(hid_device*, unsigned char*, size_t);
  bool get_report(get_report_call call, std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                  hid_failure& failure) {
    std::vector<unsigned char> buffer(length + 1, 0);
    buffer[0] = report_id;
    errno = 0;
    int n = call(m_device, buffer.data(), buffer.size());
    if (n < 0) {
      failure.code = errno_code();
      return failed(failure.text);
    }
    std::size_t got = std::min(static_cast<std::size_t>(n), buffer.size());
    // Id 0 is not part of the report; any other id is its first byte.
    std::size_t from = report_id == 0 ? 1 : 0;
    data.assign(buffer.begin() + static_cast<long>(std::min(from, got)), buffer.begin() + static_cast<long>(got));
    if (data.size() > length) data.resize(length);
    return true;
  }

  // hidapi always wants the report id first; id 0 is the "no id" marker the kernel strips.
  static std::vector<unsigned char> with_report_id(std::uint8_t report_id, std::span<const std::uint8_t> data) {
    std::size_t offset = report_id == 0 ? 1 : 0;
    std::vector<unsigned char> buffer(offset + data.size(), 0);
    for (std::size_t i = 0; i < data.size(); ++i) buffer[offset + i] = data[i];
    return buffer;
  }

  // The kernel's answer to the hidraw call, as it returns it.
  static int errno_code() { return errno != 0 ? -errno : general_error_code; }

  bool failed(std::string& error) {
    const wchar_t* text = hid_error(m_device);
    error = "hidapi error";
    if (text) {
      std::mbstate_t state{};
      char out[256] = {};
      std::wcsrtombs(out, &text, sizeof out - 1, &state);
      error = out;
    }
    return false;
  }

  hid_device* m_device;
  std::size_t m_report_size;
  std::atomic<bool> m_stop{false};
  std::thread m_reader;
};

class native_hid_service final : public hid_service {
 public:
  std::vector<device_node> devices() override {
    std::vector<device_node> nodes;
    for_each_udev_device("hidraw", [&](udev_device* d) {
      if (auto node = node_of(d)) nodes.push_back(std::move(*node));
    });
    return nodes;
  }

  watch_ptr watch(node_callback arrival, node_callback removal) override {
    auto w = std::make_unique<udev_subsystem_watch<device_node>>("hidraw", "hvx.hid.watch", node_of, std::move(arrival),
                                                                 std::move(removal));
    if (!w->running()) util::log_info("[HID native] no hot-plug notifications on this machine\n");
    return w;
  }

  std::unique_ptr<hid_connection> open(const device_node& node, std::string& error) override {
    return open_by_code(node, error);
  }

  std::unique_ptr<hid_connection> open(const device_node& node, hid_failure& failure) override {
    failure.code = general_error_code;
    std::call_once(hidapi_once, [] { hidapi_ready = hid_init() == 0; });
    if (!hidapi_ready) {
      failure.text = "hidapi could not start";
      return nullptr;
    }
    std::string devnode = node.properties.value("DevicePath", std::string());
    if (devnode.empty()) {
      failure.text = "no device node for " + node.path;
      return nullptr;
    }
    errno = 0;
    hid_device* device = hid_open_path(devnode.c_str());
    if (!device) {
      if (errno != 0) failure.code = -errno;
      failure.text = "cannot open " + devnode;
      return nullptr;
    }
    int size = node.properties.value("MaxInputReportSize", 0);
    return std::make_unique<native_hid_connection>(device, size > 0 ? static_cast<std::size_t>(size) : default_report_buffer);
  }
};

}  // namespace

std::shared_ptr<hid_service> make_native_hid_service() { return std::make_shared<native_hid_service>(); }

}  // namespace hvx::platform::hid
