// The bridged, wired and dongle detectors.
#include "fwupdaters/vortel/detectors.h"

#include <chrono>
#include <iostream>

#include "common/util/fwu_clock.h"
#include "fwupdaters/vortel/ota_updater.h"
#include "hardware_device/hid_device.hpp"

namespace hvx {

namespace {

void wait_a_second() { hvx::fwu::clock::sleep_for(std::chrono::seconds(1)); }

class bridged_audio_detector final : public device_detector {
 public:
  explicit bridged_audio_detector(const AdapterBridgeObserver* observer) : m_observer(observer) {}
  bool check_arrival() override {
    const bool present = m_observer && m_observer->peripheral() != nullptr;
    if (!m_present && present) {
      m_present = true;
      return true;
    }
    m_present = present;
    wait_a_second();
    return false;
  }

 private:
  const AdapterBridgeObserver* m_observer;
  bool m_present = true;
};

// The HID interface counts once it is back after having left: an interface present when the
// detector is made must go away first.
class wired_audio_detector final : public device_detector {
 public:
  explicit wired_audio_detector(const hid_info& info) : m_info(info) { m_present = present(); }
  bool check_arrival() override {
    const bool now = present();
    if (now && !m_present) {
      std::cout << "HID arrived" << std::endl;
      m_present = true;
      return true;
    }
    if (!now && m_present) std::cout << "HID removed" << std::endl;
    m_present = now;
    wait_a_second();
    return false;
  }
  bool back() const { return m_back; }
  bool check_back() {
    if (check_arrival()) m_back = true;
    if (!m_present) m_back = false;
    return m_back;
  }

 private:
  bool present() const {
    std::string path;
    hardware_device::io_service_handle service;
    return hardware_device::util::find_device(m_info.vid, m_info.pid, m_info.usage_page, m_info.usage, m_info.serial, path,
                                              service);
  }

  hid_info m_info;
  bool m_present = false;
  bool m_back = false;
};

class dongle_audio_detector final : public device_detector {
 public:
  explicit dongle_audio_detector(const hid_info& info) : m_info(info), m_wired(info) {}
  ~dongle_audio_detector() override { drop(); }

  bool check_arrival() override {
    const bool back = m_wired.check_back();
    if (back && m_connected) return true;
    if (back && request_connection_status()) return false;
    drop();
    return false;
  }

 private:
  bool request_connection_status() {
    if (!m_connection) {
      m_connection = std::make_shared<hardware_device::HIDDevice>(m_info.vid, m_info.pid, m_info.usage_page, m_info.usage,
                                                                  m_info.serial, 62);
    }
    if (!m_reading) {
      if (!m_connection->init()) return false;
      m_connection->start_reading(
          [this](const std::vector<std::uint8_t>& report) {
            if (report.size() >= 3 && report[0] == 0x02 && report[1] == 0x00) {
              const bool connected = (report[2] & 0x40) != 0;
              if (connected != m_connected.load()) {
                std::cout << (connected ? "Headset connected" : "Headset disconnected") << std::endl;
                m_connected = connected;
              }
            }
            return true;
          },
          nullptr);
      m_reading = true;
      if (!m_connection->write({0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00})) return false;
    }
    return m_connection->write({0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00});
  }

  void drop() {
    if (m_connection) m_connection->deinit();
    m_connection.reset();
    m_reading = false;
    m_connected = false;
  }

  hid_info m_info;
  wired_audio_detector m_wired;
  std::shared_ptr<hardware_device::HIDDevice> m_connection;
  bool m_reading = false;
  std::atomic<bool> m_connected{false};
};

}  // namespace

std::unique_ptr<device_detector> create_bridged_audio_detector(const AdapterBridgeObserver* observer) {
  return std::make_unique<bridged_audio_detector>(observer);
}

std::unique_ptr<device_detector> create_wired_audio_detector(const hid_info& info) {
  return std::make_unique<wired_audio_detector>(info);
}

std::unique_ptr<device_detector> create_dongle_audio_detector(const hid_info& info) {
  return std::make_unique<dongle_audio_detector>(info);
}

std::unique_ptr<device_detector> create_wireless_audio_detector(const std::string&) { return nullptr; }

}  // namespace hvx
