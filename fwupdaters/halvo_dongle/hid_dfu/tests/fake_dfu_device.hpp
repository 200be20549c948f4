// In-process fakes of the platform's HID and USB layers holding emulated DFU-mode dongles,
// written from the HID DFU report tables: status 02 <code> <poll ms, 3 bytes LE> <state>
// <string index>, records 01 01 <block LE> <length LE> <data>, commands 03 04 and 03 FF.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/hid_service.hpp"
#include "platform/usb/usb_service.hpp"

namespace halvo_test {

using bytes = std::vector<std::uint8_t>;

// State of one emulated dongle, shared by its HID node and the connections opened to it. A test
// keeps its own pointer to set the behaviour before a transfer and to read what arrived, even
// after the connection is gone.
struct fake_dfu_dongle {
  // What the device answers and does.
  int state = 2;             // DFU state
  // Only the low 24 bits reach the host, because the status report has three bytes for it.
  unsigned poll_ms = 0;      // poll time-out it reports
  bool busy_forever = false; // every status after a record says 4
  bool long_status = false;  // an 8-byte status
  bool refuse_final = false; // the zero-length record fails
  bool reset_fails = false;
  bool gone_after_reset = false;  // a reset takes it off the bus for good
  // Hides the dongle from devices() while its entry stays in the service's list.
  bool gone = false;
  // A reset returns in DFU mode, idle (the test's hid_service re-lists it).
  int resets = 0, clears = 0;
  // What it took.
  std::vector<int> blocks;
  // Data length of each record, in step with blocks; the closing zero-length record is in neither.
  std::vector<int> lengths;
  bytes payload;
  // Set by the zero-length record and not reset afterwards, not even by a reset command.
  bool closed = false;
  int status_reads = 0;
  // Set by a test to hold the status read after the closing record until released.
  std::function<void()> before_final_status;
};

class fake_connection;

// Lists the emulated dongles and records the feature reports exchanged with them. m_mutex guards
// the node list and the log, and is public because connections append to the log too. The service
// must outlive its connections, which hold a reference to it.
class fake_hid_service final : public hvx::platform::hid::hid_service {
 public:
  // One HID node per dongle; `sizes` are the max input, output and feature report sizes.
  hvx::platform::device_node& add(std::shared_ptr<fake_dfu_dongle> dongle, std::uint32_t location,
                                  std::uint16_t vendor, std::uint16_t product, int page = 0xFF00, int usage = 1) {
    hvx::platform::device_node node;
    node.id = ++m_next;
    node.path = "fake:hid/" + std::to_string(node.id);
    // The feature report size of 1023 is also the exact size the connection requires of a data
    // record.
    node.properties = {{"VendorID", vendor},   {"ProductID", product},        {"LocationID", location},
                       {"VersionNumber", 0x0101},
                       {"DeviceUsagePairs", {{{"DeviceUsagePage", page}, {"DeviceUsage", usage}}}},
                       {"PrimaryUsagePage", page}, {"PrimaryUsage", usage},
                       {"MaxInputReportSize", 0},  {"MaxOutputReportSize", 0}, {"MaxFeatureReportSize", 1023}};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nodes.push_back({node, std::move(dongle)});
    // The reference points into the vector, so a later add() may invalidate it.
    return m_nodes.back().node;
  }
  std::vector<hvx::platform::device_node> devices() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<hvx::platform::device_node> out;
    for (const auto& n : m_nodes)
      if (!n.dongle->gone) out.push_back(n.node);
    return out;
  }
  // The callbacks are dropped and never called, so arrivals and removals show only in the result
  // of devices().
  hvx::platform::watch_ptr watch(node_callback, node_callback) override {
    return std::make_unique<hvx::platform::watch_token>();
  }
  std::unique_ptr<hvx::platform::hid::hid_connection> open(const hvx::platform::device_node& node,
                                                           std::string& error) override;
  std::vector<std::pair<std::string, bytes>> log;  // ("set"/"get", report) in order
  // Not owned: valid only while the caller of open() keeps that connection alive.
  fake_connection* last_opened = nullptr;
  std::mutex m_mutex;

 private:
  struct entry {
    hvx::platform::device_node node;
    std::shared_ptr<fake_dfu_dongle> dongle;
  };
  std::vector<entry> m_nodes;
  std::uint64_t m_next = 0;
};

// Plays the device side of the report protocol: feature writes change the shared dongle, and
// status reads report its state. Input and removal callbacks run only when a test calls deliver()
// or removed().
class fake_connection final : public hvx::platform::hid::hid_connection {
 public:
  fake_connection(fake_hid_service& service, std::shared_ptr<fake_dfu_dongle> d) : m_service(service), m_d(std::move(d)) {}
  bool start(input_callback on_input, std::function<void()> on_gone) override {
    std::lock_guard<std::mutex> lock(m_callbacks);
    m_on_input = std::move(on_input);
    m_on_gone = std::move(on_gone);
    return true;
  }
  void stop() override {
    // deliver() and removed() hold this lock during their callback, so none is still running once
    // stop() returns. For the same reason a callback must not call stop() on its own connection:
    // the mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_callbacks);
    m_on_input = nullptr;
    m_on_gone = nullptr;
  }
  // What the platform's delivery thread does: an input report, the device's removal.
  void deliver(bytes report) {
    std::lock_guard<std::mutex> lock(m_callbacks);
    if (m_on_input) m_on_input(std::move(report));
  }
  void removed() {
    std::lock_guard<std::mutex> lock(m_callbacks);
    if (m_on_gone) m_on_gone();
  }
  int sets = 0;
  bool set_output_report(std::uint8_t, std::span<const std::uint8_t>, std::string& error) override {
    error = "no output reports";
    return false;
  }
  bool set_feature_report(std::uint8_t id, std::span<const std::uint8_t> data, std::string& error) override {
    const bytes r(data.begin(), data.end());
    // Counts and logs each write before judging it, so refused reports appear as well.
    ++sets;
    {
      std::lock_guard<std::mutex> lock(m_service.m_mutex);
      m_service.log.push_back({"set", r});
    }
    auto& d = *m_d;
    if (id == 1 && r.size() == 1023 && r[0] == 1 && r[1] == 1) {
      // Little-endian fields: bytes 2C 01 give block 300, and F9 03 give length 1017, the most
      // that fits after the 6-byte header in 1023 bytes.
      const int block = r[2] | (r[3] << 8), length = r[4] | (r[5] << 8);
      // A record without data ends the transfer and puts the dongle back to idle. If refused, it
      // leaves closed and state as they were.
      if (length == 0) {
        if (d.refuse_final) {
          error = "refused";
          return false;
        }
        d.closed = true;
        d.state = 2;
        return true;
      }
      d.blocks.push_back(block);
      d.lengths.push_back(length);
      // Only the stated length is kept, so padding after the data never reaches payload. The
      // length must not exceed 1017 or the range would leave the report.
      d.payload.insert(d.payload.end(), r.begin() + 6, r.begin() + 6 + length);
      // In the DFU standard 5 means ready for the next block and 4 means still busy with this one.
      d.state = d.busy_forever ? 4 : 5;
      return true;
    }
    if (id == 3 && r.size() == 2 && r[1] == 0x04) {
      // Counted whatever the state is, but only the error state, 10, is turned back to idle.
      ++d.clears;
      if (d.state == 10) d.state = 2;
      return true;
    }
    if (id == 3 && r.size() == 2 && r[1] == 0xFF) {
      // A refused reset is not counted in resets and leaves the state alone.
      if (d.reset_fails) {
        error = "refused";
        return false;
      }
      ++d.resets;
      d.state = 2;
      if (d.gone_after_reset) d.gone = true;
      return true;
    }
    error = "unknown feature report";
    return false;
  }
  bool get_feature_report(std::uint8_t id, std::size_t length, bytes& data, std::string& error) override {
    auto& d = *m_d;
    if (id != 2) {
      error = "unknown feature report";
      return false;
    }
    if (d.closed && d.before_final_status) {
      // Moved out and cleared before it runs, so it holds one status read only. The explicit null
      // is needed because a moved-from std::function has an unspecified value. No lock is held
      // while it waits, so the test can use the service meanwhile.
      auto hold = std::move(d.before_final_status);
      d.before_final_status = nullptr;
      hold();
    }
    ++d.status_reads;
    // Seven bytes with the code fixed at 0. A poll time of 300 ms goes out as 2C 01 00, followed
    // by the state.
    data = {2, 0, static_cast<std::uint8_t>(d.poll_ms), static_cast<std::uint8_t>(d.poll_ms >> 8),
            static_cast<std::uint8_t>(d.poll_ms >> 16), static_cast<std::uint8_t>(d.state), 0};
    if (d.long_status) data.push_back(0);
    // Cut to what the caller asked for, so the extra byte of long_status shows only if at least 8
    // bytes are requested.
    if (data.size() > length) data.resize(length);
    {
      std::lock_guard<std::mutex> lock(m_service.m_mutex);
      m_service.log.push_back({"get", data});
    }
    return true;
  }
  bool get_input_report(std::uint8_t, std::size_t, bytes&, std::string& error) override {
    error = "no input reports";
    return false;
  }

 private:
  fake_hid_service& m_service;
  std::shared_ptr<fake_dfu_dongle> m_d;
  std::mutex m_callbacks;
  input_callback m_on_input;
  std::function<void()> m_on_gone;
};

inline std::unique_ptr<hvx::platform::hid::hid_connection> fake_hid_service::open(
    const hvx::platform::device_node& node, std::string& error) {
  // Finds the node by id alone. Connections to the same node share one dongle, and an unknown id
  // gives null with the error set.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& n : m_nodes)
    if (n.node.id == node.id) {
      auto c = std::make_unique<fake_connection>(*this, n.dongle);
      last_opened = c.get();
      return c;
    }
  error = "gone";
  return nullptr;
}

// USB devices as the platform lists them.
class fake_usb_service final : public hvx::platform::usb::usb_service {
 public:
  void add(std::uint16_t vendor, std::uint16_t product, std::uint32_t location, const std::string& name = {},
           std::uint8_t device_class = 0) {
    hvx::platform::usb::usb_device d;
    d.node.id = ++m_next;
    d.node.path = "fake:usb/" + std::to_string(d.node.id);
    d.node.properties = {{"idVendor", vendor}, {"idProduct", product}, {"locationID", location}, {"bcdDevice", 0x0100}};
    if (!name.empty()) d.node.properties["kUSBProductString"] = name;
    // A standard 18-byte device descriptor: USB 2.0, packet size 64, ids little-endian, device
    // release 0x0100 as in bcdDevice above, no strings and one configuration.
    d.device_descriptor = {18, 1, 0, 2, device_class, 0, 0, 64, static_cast<std::uint8_t>(vendor),
                           static_cast<std::uint8_t>(vendor >> 8), static_cast<std::uint8_t>(product),
                           static_cast<std::uint8_t>(product >> 8), 0, 1, 0, 0, 0, 1};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.push_back(d);
    // Called with m_mutex held, so a callback must not call back into this service or destroy its
    // watch token.
    for (auto& [id, arrival] : m_arrivals) arrival(d);
  }
  void remove(std::uint32_t location) {
    // Collects each device at the location first and reports them after the list is final. The
    // lock is still held during the callbacks.
    std::vector<hvx::platform::usb::usb_device> gone;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_devices.begin(); it != m_devices.end();) {
      if (it->node.properties["locationID"] == location) {
        gone.push_back(*it);
        it = m_devices.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& d : gone)
      for (auto& [id, removal] : m_removals) removal(d);
  }
  std::vector<hvx::platform::usb::usb_device> devices() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices;
  }
  hvx::platform::watch_ptr watch(device_callback arrival, device_callback removal) override {
    // Devices already listed are not reported to a new watcher; it hears only of later changes.
    std::lock_guard<std::mutex> lock(m_mutex);
    const int id = ++m_watches;
    m_arrivals[id] = std::move(arrival);
    m_removals[id] = std::move(removal);
    // Destroying the token ends the watch. It takes the same lock as the callbacks, so none is
    // running afterwards, and it holds a plain pointer, so the service must outlive it.
    struct token : hvx::platform::watch_token {
      fake_usb_service* s;
      int id;
      ~token() override {
        std::lock_guard<std::mutex> lock(s->m_mutex);
        s->m_arrivals.erase(id);
        s->m_removals.erase(id);
      }
    };
    auto t = std::make_unique<token>();
    t->s = this;
    t->id = id;
    return t;
  }
  std::unique_ptr<hvx::platform::usb::usb_device_handle> open(const hvx::platform::device_node&,
                                                              std::string& error) override {
    // These devices can be listed and watched, but not opened.
    error = "not supported";
    return nullptr;
  }

 private:
  std::mutex m_mutex;
  std::vector<hvx::platform::usb::usb_device> m_devices;
  std::map<int, device_callback> m_arrivals, m_removals;
  std::uint64_t m_next = 0;
  int m_watches = 0;
};

}  // namespace halvo_test
