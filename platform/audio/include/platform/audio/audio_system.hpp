// The audio device layer, shaped like the system's audio-object properties: the device list,
// each device's UID, transport type and stream counts, a listener on changes of the list, the
// volume scalar (main element, or channels 1 and 2) and mute of either scope, the default
// input and output device, listeners on volume and mute changes, and a level meter of an
// input device. Listeners are called on the layer's notification thread, meter levels on the
// meter's own thread. The native backend speaks to the sound server through libpulse
// (PulseAudio, or PipeWire's pulse server); the device bus serves the emulated devices.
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

enum class scope { input, output };

// Element 0 is the main element, 1 and 2 the first two channels.
inline constexpr std::uint32_t main_element = 0;

enum class property { volume, mute };

struct property_address {
  property selector = property::volume;
  audio::scope scope = audio::scope::output;
  std::uint32_t element = main_element;
  bool operator==(const property_address&) const = default;
};

// The level meter of one input device. Levels are linear amplitudes (0 silence, 1 full scale):
// the average and the peak of each block of samples, handed to the meter's callback on the
// meter's own thread while it runs.
class level_meter {
 public:
  virtual ~level_meter() = default;
  // Finds the device and prepares the capture; true at once when already prepared.
  virtual bool prepare() = 0;
  virtual void start() = 0;
  // No level is handed out once it returns; the capture stays prepared for the next start.
  virtual void stop() = 0;
};
using level_callback = std::function<void(float average, float peak)>;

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

  // Volume scalar, 0 to 1, of an element of a scope; nullopt when the device has none.
  virtual bool has_volume(std::uint32_t id, audio::scope scope, std::uint32_t element) = 0;
  virtual std::optional<float> volume(std::uint32_t id, audio::scope scope, std::uint32_t element) = 0;
  // 0 on success, else a non-zero status.
  virtual int set_volume(std::uint32_t id, audio::scope scope, std::uint32_t element, float scalar) = 0;
  // Mute of the main element of a scope.
  virtual bool has_mute(std::uint32_t id, audio::scope scope) = 0;
  virtual std::optional<bool> mute(std::uint32_t id, audio::scope scope) = 0;
  virtual int set_mute(std::uint32_t id, audio::scope scope, bool muted) = 0;
  // The system's default input (scope input) or output device.
  virtual std::optional<std::uint32_t> default_device(audio::scope scope) = 0;
  virtual int set_default_device(audio::scope scope, std::uint32_t id) = 0;
  // Calls `changed` with the device and the address whenever that property changes, from
  // wherever it was changed; 0 and the listener's token, or a non-zero status. No call runs
  // after the token is destroyed.
  using property_callback = std::function<void(std::uint32_t id, const property_address& address)>;
  virtual int add_property_listener(std::uint32_t id, const property_address& address, property_callback changed,
                                    watch_ptr& listener) = 0;
  // A meter of the input device with that UID; it finds the device only when prepared.
  virtual std::unique_ptr<level_meter> make_level_meter(const std::string& uid, level_callback levels) = 0;
};

std::shared_ptr<audio_system> shared_audio_system();
std::shared_ptr<audio_system> make_native_audio_system();
std::shared_ptr<audio_system> make_bus_audio_system(std::shared_ptr<bus::client> client);

// The four-character code of a transport text such as "usb " or "blue" (0 for another length).
std::uint32_t transport_code(const std::string& text);

}  // namespace hvx::platform::audio
