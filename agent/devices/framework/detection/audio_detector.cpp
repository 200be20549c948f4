// The audio detector over the audio device layer.
#include "detection/audio_detector.hpp"

#include <cstdio>
#include <sstream>

#include "common/util/log.h"
#include "common/util/strings.h"

namespace device_detection {

namespace audio = hvx::platform::audio;

namespace {
constexpr std::size_t mac_text_length = 17;
constexpr const char* usb_audio_engine = "AppleUSBAudioEngine";
}  // namespace

audio_detector::audio_detector(const audio_detection_config& config, std::shared_ptr<audio::audio_system> audio,
                               std::shared_ptr<hvx::platform::usb::usb_service> usb)
    : m_audio(std::move(audio)), m_usb(std::move(usb)) {
  m_notifier.set_callbacks(config.callbacks);
  if (!m_audio || !m_audio->has_device_list()) {
    hvx::util::log_error("Audio Detector could not start");
    return;
  }
  // The listener gets the guard, which outlives the detector, so a late call finds the owner
  // gone instead of freed memory. Held from before the listener exists, so a change that comes
  // during the first scan waits for it.
  hvx::util::callback_guard* guard = context();
  std::lock_guard lock(guard->mutex);
  int status = m_audio->add_device_list_listener([guard] {
    std::lock_guard listener_lock(guard->mutex);
    if (auto* owner = owner_of(guard)) owner->scan();
  }, m_listener);
  if (status != 0) {
    hvx::util::log_error("Audio Detector could not start with error code: %d", status);
    return;
  }
  // Before the first scan, so that a USB device that comes while it runs is not missed.
  if (m_usb) {
    m_usb_watch = m_usb->watch(
        [guard](const hvx::platform::usb::usb_device& device) {
          std::lock_guard usb_lock(guard->mutex);
          if (auto* owner = owner_of(guard)) owner->on_usb_arrival(device);
        },
        nullptr);
  }
  scan();
}

audio_detector::~audio_detector() {
  {
    std::lock_guard lock(context()->mutex);
    context()->owner = nullptr;
  }
  m_usb_watch.reset();
  m_listener.reset();
  m_notifier.reset();
  m_by_unit_id.clear();
  m_last_scan.clear();
}

std::optional<audio_detector::usb_identity> audio_detector::usb_identity_of(const std::string& uid) {
  std::vector<std::string> parts;
  std::stringstream in(uid);
  std::string part;
  while (std::getline(in, part, ':')) parts.push_back(part);
  if (!uid.empty() && uid.back() == ':') parts.emplace_back();
  if (parts.size() < 5 || parts[0] != usb_audio_engine) return std::nullopt;
  return usb_identity{parts[2], parts[3]};
}

namespace {
// A USB device's location as an audio device's container names it.
std::optional<std::string> location_text(const hvx::platform::usb::usb_device& device) {
  auto location = read_number(device.node, {"locationID"});
  if (!location) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(*location));
  return text;
}
}  // namespace

std::optional<std::string> audio_detector::usb_location(const usb_identity& identity) {
  if (!m_usb) return std::nullopt;
  for (const auto& device : m_usb->devices()) {
    if (read_string(device.node, "kUSBProductString") == identity.product &&
        read_string(device.node, "kUSBSerialNumberString") == identity.serial) {
      return location_text(device);
    }
  }
  return std::nullopt;
}

// The bus gives a product's interfaces in its own order: a USB audio device seen before its USB
// device was reported under its unit id, which ties it to nothing, and now goes back and comes
// again at the USB device's location.
void audio_detector::on_usb_arrival(const hvx::platform::usb::usb_device& device) {
  const auto product = read_string(device.node, "kUSBProductString");
  const auto serial = read_string(device.node, "kUSBSerialNumberString");
  const auto location = location_text(device);
  if (!product || !serial || !location) return;
  for (auto it = m_by_unit_id.begin(); it != m_by_unit_id.end();) {
    if (it->second.identity.product != *product || it->second.identity.serial != *serial) {
      ++it;
      continue;
    }
    audio_info record = it->second.record;
    it = m_by_unit_id.erase(it);
    m_notifier.remove(record.id);
    record.container_id = *location;
    hvx::util::log_info("Audio arrival, id: [%s] container: [%s]", record.id.c_str(), record.container_id.c_str());
    m_notifier.add(record.id, record);
  }
}

void audio_detector::scan() {
  auto list = m_audio->device_list();
  if (!list) {
    hvx::util::log_error("Audio Detector could not get property data");
    return;
  }
  std::set<std::uint32_t> current;
  for (std::uint32_t id : *list) {
    current.insert(id);
    if (m_last_scan.count(id)) continue;
    auto uid = m_audio->device_uid(id);
    if (!uid || uid->empty()) continue;
    std::uint32_t transport = m_audio->transport_type(id).value_or(0);
    std::string container;
    std::optional<usb_identity> identity;
    bool by_unit_id = false;
    if (transport == audio::transport_bluetooth) {
      if (uid->size() < mac_text_length) {
        hvx::util::log_error("BT audio MAC address not found");
        continue;
      }
      container = hvx::util::to_lower(uid->substr(0, mac_text_length));
    } else if (transport == audio::transport_usb) {
      identity = usb_identity_of(*uid);
      if (identity) {
        if (auto location = usb_location(*identity)) {
          container = *location;
        } else if (!identity->serial.empty()) {
          hvx::util::log_info("Using unit ID as location ID");
          container = hvx::util::to_lower(identity->serial);
          by_unit_id = true;
        }
      }
      if (container.empty()) {
        hvx::util::log_error("USB audio location ID not found");
        continue;
      }
    } else {
      continue;
    }
    int inputs = m_audio->stream_count(id, true).value_or(0);
    int outputs = m_audio->stream_count(id, false).value_or(0);
    if (inputs == 0 && outputs == 0) {
      if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Audio device without input and output");
      continue;
    }
    audio_info record;
    record.id = std::to_string(id);
    record.container_id = container;
    record.type = inputs && outputs ? 5 : inputs ? 1 : 2;
    hvx::util::log_info("Audio arrival, id: [%s] container: [%s]", record.id.c_str(), record.container_id.c_str());
    m_notifier.add(record.id, record);
    if (by_unit_id) m_by_unit_id[id] = {*identity, record};
  }
  for (std::uint32_t id : m_last_scan) {
    if (current.count(id)) continue;
    std::string text = std::to_string(id);
    hvx::util::log_info("Audio removal, id: [%s]", text.c_str());
    m_by_unit_id.erase(id);
    m_notifier.remove(text);
  }
  m_last_scan = std::move(current);
}

}  // namespace device_detection
