// The bridged, wired and dongle detectors, and the audio device list they watch.
#include "fwupdaters/vortel/detectors.h"

#include <cctype>
#include <chrono>
#include <iostream>
#include <sstream>

#include "common/util/fwu_clock.h"
#include "fwupdaters/vortel/ota_updater.h"
#include "hardware_device/hid_device.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "platform/usb/usb_service.hpp"

namespace hvx {

namespace audio = hvx::platform::audio;
namespace bt = hvx::platform::bluetooth;

void wait_a_second() { hvx::fwu::clock::sleep_for(std::chrono::seconds(1)); }

namespace {

struct services {
  std::mutex mutex;
  std::shared_ptr<audio::audio_system> audio;
  std::shared_ptr<platform::usb::usb_service> usb;
  std::shared_ptr<bt::classic_service> classic;
};

services& given() {
  static services s;
  return s;
}

std::shared_ptr<audio::audio_system> audio_system() {
  std::lock_guard lock(given().mutex);
  return given().audio ? given().audio : audio::shared_audio_system();
}

std::shared_ptr<platform::usb::usb_service> usb_service() {
  std::lock_guard lock(given().mutex);
  return given().usb ? given().usb : platform::usb::shared_usb_service();
}

std::shared_ptr<bt::classic_service> classic_service() {
  {
    std::lock_guard lock(given().mutex);
    if (given().classic) return given().classic;
  }
  auto system = bt::shared_bluetooth_system();
  return system ? system->classic() : nullptr;
}

}  // namespace

void use_detector_services(std::shared_ptr<platform::audio::audio_system> audio,
                           std::shared_ptr<platform::usb::usb_service> usb,
                           std::shared_ptr<platform::bluetooth::classic_service> classic) {
  std::lock_guard lock(given().mutex);
  given().audio = std::move(audio);
  given().usb = std::move(usb);
  given().classic = std::move(classic);
}

void notice_queue::post(std::function<void()> notice) {
  std::lock_guard lock(m_mutex);
  m_notices.push_back(std::move(notice));
}

bool notice_queue::handle_one() {
  std::function<void()> notice;
  {
    std::lock_guard lock(m_mutex);
    if (m_notices.empty()) return false;
    notice = std::move(m_notices.front());
    m_notices.pop_front();
  }
  notice();
  return true;
}

void notice_queue::drain() {
  while (handle_one()) {
  }
}

audio_type to_audio_type(std::uint32_t device) {
  auto system = audio_system();
  if (!system) return audio_type::none;
  const bool input = system->stream_count(device, true).value_or(0) > 0;
  const bool output = system->stream_count(device, false).value_or(0) > 0;
  if (input && output) return audio_type::mic_and_speaker;
  if (input) return audio_type::mic;
  if (output) return audio_type::speaker;
  return audio_type::none;
}

std::string audio_type_to_string(audio_type type) {
  switch (type) {
    case audio_type::mic_and_speaker: return "Mic and speaker";
    case audio_type::mic: return "Mic";
    case audio_type::speaker: return "Speaker";
    default: return "Unknown";
  }
}

std::uint32_t get_transport(std::uint32_t device) {
  auto system = audio_system();
  return system ? system->transport_type(device).value_or(0) : 0;
}

std::set<std::uint32_t> get_audio_devices() {
  auto system = audio_system();
  if (!system || !system->has_device_list()) {
    std::cerr << "AudioObjectGetPropertyDataSize failure " << -1 << std::endl;
    return {};
  }
  auto list = system->device_list();
  if (!list) {
    std::cerr << "AudioObjectGetPropertyData failure " << -1 << std::endl;
    return {};
  }
  return {list->begin(), list->end()};
}

audio_monitor::~audio_monitor() { m_listener.reset(); }

void audio_monitor::start(std::function<void()> on_notification) {
  auto system = audio_system();
  const int status = system ? system->add_device_list_listener(
                                  [on_notification] {
                                    std::cout << "audio notification" << std::endl;
                                    on_notification();
                                  },
                                  m_listener)
                            : -1;
  if (status != 0) {
    std::cerr << "AudioObjectAddPropertyListener failure " << status << std::endl;
    m_listener.reset();
    return;
  }
  std::cout << "initial audio enumeration" << std::endl;
  enumerate();
}

void audio_monitor::enumerate() {
  const auto now = get_audio_devices();
  for (const auto id : now)
    if (!m_known.count(id) && on_arrival) on_arrival(id);
  for (const auto id : m_known)
    if (!now.count(id) && on_removal) on_removal(id);
  m_known = now;
}

namespace {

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

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

int number_of(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// The HID interface is back (its location stored) and USB audio with microphone and speaker
// sits at that location. Notices of the HID and audio layers are handled in check_arrival.
class wired_audio_detector final : public device_detector {
 public:
  explicit wired_audio_detector(const hid_info& info) {
    init_hid_monitoring();
    while (m_queue.handle_one()) std::cout << "initial HID enumeration" << std::endl;
    m_audio.on_arrival = [this](std::uint32_t id) { on_audio_arrival(id); };
    m_audio.on_removal = [this](std::uint32_t id) { on_audio_removal(id); };
    m_audio.start([this] { m_queue.post([this] { m_audio.enumerate(); }); });
    // Only now: devices present at creation are not recorded, only those that arrive later.
    m_info = info;
  }
  ~wired_audio_detector() override {
    m_hid_watch.reset();
    m_audio.stop();
  }

  bool check_arrival() override {
    if (back()) return true;
    wait_a_second();
    return false;
  }

  // Handles the pending notices and answers whether the device is back, without waiting.
  bool back() {
    m_queue.drain();
    if (m_location == 0) return false;
    bool mic = false;
    bool speaker = false;
    for (const auto& entry : m_entries) {
      if (entry.location != m_location) continue;
      mic = mic || entry.type == audio_type::mic_and_speaker || entry.type == audio_type::mic;
      speaker = speaker || entry.type == audio_type::mic_and_speaker || entry.type == audio_type::speaker;
      if (mic && speaker) return true;
    }
    return false;
  }

 private:
  struct audio_entry {
    audio_type type;
    std::uint32_t location;
    std::uint32_t device;
  };

  void init_hid_monitoring() {
    auto hid = hardware_device::util::hid_service();
    if (!hid) {
      std::cerr << "IOHIDManagerCreate failure" << std::endl;
      return;
    }
    m_hid_watch = hid->watch([this](const platform::device_node& node) { m_queue.post([this, node] { on_hid_arrival(node); }); },
                             [this](const platform::device_node& node) { m_queue.post([this, node] { on_hid_removal(node); }); });
  }

  void on_hid_arrival(const platform::device_node& node) {
    if (m_info.vid == 0) return;
    const auto& p = node.properties;
    if (number_of(p, "VendorID") != m_info.vid || number_of(p, "ProductID") != m_info.pid) return;
    std::string serial;
    if (!m_info.serial.empty()) {
      auto it = p.find("SerialNumber");
      if (it != p.end() && it->is_string()) serial = it->get<std::string>();
    }
    if (serial != m_info.serial) return;
    auto pairs = p.find("DeviceUsagePairs");
    if (pairs == p.end() || !pairs->is_array()) return;
    for (const auto& pair : *pairs) {
      if (!pair.is_object()) continue;
      const int page = pair.contains("PrimaryUsagePage") ? number_of(pair, "PrimaryUsagePage") : number_of(pair, "DeviceUsagePage");
      if (page != m_info.usage_page || number_of(pair, "DeviceUsage") != m_info.usage) continue;
      m_location = static_cast<std::uint32_t>(number_of(p, "LocationID"));
      std::cout << "HID found" << std::endl;
      return;
    }
  }

  void on_hid_removal(const platform::device_node& node) {
    if (m_info.vid == 0) return;
    if (static_cast<std::uint32_t>(number_of(node.properties, "LocationID")) != m_location) return;
    std::cout << "HID removed" << std::endl;
    m_location = 0;
  }

  void on_audio_arrival(std::uint32_t device) {
    if (m_info.vid == 0 || get_transport(device) != audio::transport_usb) return;
    auto system = audio_system();
    const auto uid = system ? system->device_uid(device) : std::nullopt;
    if (!uid || uid->empty()) return;
    const auto parts = split(*uid, ':');
    if (parts.size() < 5 || parts[0] != "AppleUSBAudioEngine") return;
    std::optional<std::uint32_t> location;
    if (auto usb = usb_service()) {
      for (const auto& d : usb->devices()) {
        const auto& p = d.node.properties;
        auto product = p.find("kUSBProductString");
        auto serial = p.find("kUSBSerialNumberString");
        if (product == p.end() || serial == p.end() || !product->is_string() || !serial->is_string()) continue;
        if (product->get<std::string>() != parts[2] || serial->get<std::string>() != parts[3]) continue;
        if (p.contains("locationID")) location = static_cast<std::uint32_t>(number_of(p, "locationID"));
        break;
      }
    }
    if (!location) {
      std::cout << "Using unit ID as location ID" << std::endl;
      try {
        location = static_cast<std::uint32_t>(std::stoul(parts[3], nullptr, 16));
      } catch (const std::exception&) {
        location = 0;
      }
    }
    const auto type = to_audio_type(device);
    if (type == audio_type::none) {
      std::cerr << "Audio device without input and output" << std::endl;
      return;
    }
    std::cout << audio_type_to_string(type) << " found" << std::endl;
    m_entries.push_back({type, *location, device});
  }

  void on_audio_removal(std::uint32_t device) {
    if (m_info.vid == 0) return;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->device != device) continue;
      std::cout << audio_type_to_string(it->type) << " removed" << std::endl;
      m_entries.erase(it);
      return;
    }
  }

  hid_info m_info;  // vendor id 0 until construction is complete
  notice_queue m_queue;
  platform::watch_ptr m_hid_watch;
  audio_monitor m_audio;
  std::uint32_t m_location = 0;
  std::vector<audio_entry> m_entries;
};

class dongle_audio_detector final : public device_detector {
 public:
  explicit dongle_audio_detector(const hid_info& info) : m_info(info), m_wired(info) {}
  ~dongle_audio_detector() override { drop(); }

  bool check_arrival() override {
    const bool back = m_wired.check_arrival();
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

// Connect and disconnect notices of the target's address.
class bluetooth_detector {
 public:
  explicit bluetooth_detector(const std::string& target) { init_with_target(target); }
  ~bluetooth_detector() { deinit(); }

  void init_with_target(const std::string& target) {
    m_connected = false;
    std::cout << "initial BT enumeration" << std::endl;
    m_service = classic_service();
    if (m_service) m_connect = m_service->register_connect([this](const bt::classic_device_ptr& d) { on_connect(d); });
    std::lock_guard guard(m_mutex);
    m_target = target;
  }

  void on_connect(const bt::classic_device_ptr& device) {
    std::lock_guard guard(m_mutex);
    if (m_target.empty()) return;
    if (!device) {
      std::cerr << "NULL IOBluetoothDevice" << std::endl;
      return;
    }
    const std::string address = device->address_string();
    if (address.empty()) {
      std::cerr << "No MAC address" << std::endl;
      return;
    }
    if (!same_bluetooth_address(address, m_target)) return;
    std::cout << "BT arrival" << std::endl;
    m_connected = true;
    m_disconnect.push_back(m_service->register_disconnect(device, [this](const bt::classic_device_ptr&) { on_disconnect(); }));
  }

  void on_disconnect() {
    std::cout << "BT removal" << std::endl;
    m_connected = false;
  }

  void deinit() {
    m_connect.reset();  // no connect notice after this
    std::vector<platform::watch_ptr> ending;
    {
      std::lock_guard guard(m_mutex);
      ending.swap(m_disconnect);
    }
    ending.clear();
  }

  bool is_target_connected() const { return m_connected; }

 private:
  std::shared_ptr<bt::classic_service> m_service;
  std::mutex m_mutex;
  std::string m_target;
  platform::watch_ptr m_connect;
  std::vector<platform::watch_ptr> m_disconnect;
  std::atomic<bool> m_connected{false};
};

// The address is connected again and Bluetooth audio with microphone and speaker of that
// address is present.
class wireless_audio_detector final : public device_detector {
 public:
  explicit wireless_audio_detector(const std::string& address) {
    m_changed = false;
    m_bluetooth = std::make_unique<bluetooth_detector>(address);
    m_audio.on_arrival = [this](std::uint32_t id) { on_audio_arrival(id); };
    m_audio.on_removal = [this](std::uint32_t id) { on_audio_removal(id); };
    m_audio.start([this] { m_changed = true; });
    // Only now: audio devices present at creation are not recorded.
    m_target = address;
  }
  ~wireless_audio_detector() override {
    m_bluetooth.reset();
    m_audio.stop();
  }

  bool check_arrival() override {
    if (m_changed.exchange(false)) m_audio.enumerate();
    if (m_bluetooth->is_target_connected()) {
      bool mic = false;
      bool speaker = false;
      for (const auto& entry : m_entries) {
        mic = mic || entry.type == audio_type::mic_and_speaker || entry.type == audio_type::mic;
        speaker = speaker || entry.type == audio_type::mic_and_speaker || entry.type == audio_type::speaker;
        if (mic && speaker) return true;
      }
    }
    wait_a_second();
    return false;
  }

 private:
  struct audio_entry {
    audio_type type;
    std::uint32_t device;
  };

  void on_audio_arrival(std::uint32_t device) {
    if (m_target.empty() || get_transport(device) != audio::transport_bluetooth) return;
    if (!same_bluetooth_address(bluetooth_address_of_uid(device), m_target)) return;
    const auto type = to_audio_type(device);
    if (type == audio_type::none) {
      std::cerr << "Audio device without input and output" << std::endl;
      return;
    }
    std::cout << audio_type_to_string(type) << " found" << std::endl;
    m_entries.push_back({type, device});
  }

  void on_audio_removal(std::uint32_t device) {
    if (m_target.empty()) return;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (it->device != device) continue;
      std::cout << audio_type_to_string(it->type) << " removed" << std::endl;
      m_entries.erase(it);
      return;
    }
  }

  std::string m_target;  // empty until construction is complete
  std::atomic<bool> m_changed{false};
  std::unique_ptr<bluetooth_detector> m_bluetooth;
  audio_monitor m_audio;
  std::vector<audio_entry> m_entries;
};

}  // namespace

std::string bluetooth_address_of_uid(std::uint32_t device) {
  auto system = audio_system();
  const auto uid = system ? system->device_uid(device) : std::nullopt;
  if (!uid) {
    std::cerr << "No kAudioDevicePropertyDeviceUID property" << std::endl;
    return {};
  }
  return uid->size() < 17 ? std::string() : uid->substr(0, 17);
}

bool same_bluetooth_address(const std::string& a, const std::string& b) {
  auto canonical = [](std::string text) {
    for (char& c : text) c = c == '-' ? ':' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  return canonical(a) == canonical(b);
}

std::unique_ptr<device_detector> create_bridged_audio_detector(const AdapterBridgeObserver* observer) {
  return std::make_unique<bridged_audio_detector>(observer);
}

std::unique_ptr<device_detector> create_wired_audio_detector(const hid_info& info) {
  return std::make_unique<wired_audio_detector>(info);
}

std::unique_ptr<device_detector> create_dongle_audio_detector(const hid_info& info) {
  return std::make_unique<dongle_audio_detector>(info);
}

std::unique_ptr<device_detector> create_wireless_audio_detector(const std::string& address) {
  return std::make_unique<wireless_audio_detector>(address);
}

}  // namespace hvx
