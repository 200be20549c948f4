// The audio device layer, shaped like the system's audio-object properties that the audio
// detector reads: the device list, each device's UID, transport type and stream counts, and
// a listener on changes of the list, called on the layer's notification thread. The device
// bus serves it; the native backend (PulseAudio) is still to come and lists no devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/device_node.hpp"
#include "platform/devices/watch.hpp"

namespace hvx::platform::bus {
class client;
}

namespace hvx::platform::audio {

constexpr std::uint32_t four_char_code(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t transport_bluetooth = four_char_code("blue");
inline constexpr std::uint32_t transport_usb = four_char_code("usb ");
inline constexpr std::uint32_t transport_built_in = four_char_code("bltn");
inline constexpr std::uint32_t transport_virtual = four_char_code("virt");

class audio_system {
 public:
  virtual ~audio_system() = default;
  virtual bool has_device_list() const = 0;
  // The object ids of the present devices; nullopt when the list cannot be read.
  virtual std::optional<std::vector<std::uint32_t>> device_list() = 0;
  virtual std::optional<std::string> device_uid(std::uint32_t id) = 0;
  virtual std::optional<std::uint32_t> transport_type(std::uint32_t id) = 0;
  virtual std::optional<int> stream_count(std::uint32_t id, bool input) = 0;
  // 0 and the listener's token, or a non-zero status.
  virtual int add_device_list_listener(std::function<void()> changed, watch_ptr& listener) = 0;
};

std::shared_ptr<audio_system> shared_audio_system();
std::shared_ptr<audio_system> make_native_audio_system();
std::shared_ptr<audio_system> make_bus_audio_system(std::shared_ptr<bus::client> client);

// The four-character code of a transport text such as "usb " or "blue" (0 for another length).
std::uint32_t transport_code(const std::string& text);

}  // namespace hvx::platform::audio
