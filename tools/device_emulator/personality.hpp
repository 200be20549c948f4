// A personality is the protocol responder of one emulated device: what it answers to output
// and feature reports, USB control and bulk transfers, RFCOMM and GATT writes. Each device
// family adds its own in its own files and registers it by name in register_personalities().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvx::emulator {

using bytes = std::vector<std::uint8_t>;

// What a personality may do to the bus while it answers.
class device_context {
 public:
  virtual ~device_context() = default;
  virtual const nlohmann::json& entry() const = 0;
  virtual void push_input_report(const bytes& report) = 0;
  virtual void push_rfcomm_data(const bytes& data) = 0;
  virtual void push_gatt_notification(const std::string& characteristic, const bytes& value) = 0;
  // Runs the action on the emulator's thread after the delay (a late answer, a device that
  // changes its state by itself). It still runs when the device was unplugged meanwhile.
  virtual void after(int ms, std::function<void()> action) = 0;
  // The same at a point of the steady clock (a frame schedule that must not drift).
  virtual void at(std::chrono::steady_clock::time_point when, std::function<void()> action) = 0;
  // An event to one open handle of the device (its "handle" member is added); nothing when the
  // handle is closed.
  virtual void push_event(int handle, nlohmann::json event) = 0;
  // An event to every bus connection (a change of the device's state seen by every process).
  virtual void broadcast_event(nlohmann::json event) = 0;
  // The error code of the oldest armed fault of that name, which is then spent.
  virtual std::optional<int> take_fault(const std::string& name) = 0;

  // The device leaves the bus and comes back by itself (a reboot, a switch to its update
  // mode), at the same bus and ports. unplug: its handles get `closed`, then every connection
  // the removal; nothing when it is away. plug: the arrival to every connection; `changes` (an
  // object, or null for none) first replaces members of the entry (null removes one), so that
  // the device re-enumerates under another identity (product id, bcd_device, serial,
  // interfaces), and the changed entry stays. plug returns false and the device stays away
  // when the changed entry is no valid entry of its kind or changes its id, kind or
  // personality (a line on stderr says why); false and nothing when it is present.
  // A context that is no bus device of its own (a device behind a receiver's interface) keeps
  // the defaults: it never leaves and never comes back.
  virtual void unplug() {}
  virtual bool plug(const nlohmann::json& changes) { return false; }
  bool plug() { return plug(nullptr); }
  virtual bool is_present() const { return true; }
  // Another device of the emulator by its id (a companion that leaves and comes back with this
  // one); null when there is none.
  virtual device_context* other_device(const std::string& id) { return nullptr; }

  // How long a reboot keeps the device away: the entry's "reboot_ms", default 1000.
  int reboot_ms() const {
    const auto& e = entry();
    auto it = e.is_object() ? e.find("reboot_ms") : e.end();
    return it != e.end() && it->is_number_integer() ? it->get<int>() : 1000;
  }
  // A reboot: unplugs now and plugs in again, with the changes, after reboot_ms().
  void reboot(nlohmann::json changes = nullptr) {
    unplug();
    after(reboot_ms(), [this, changes = std::move(changes)] { plug(changes); });
  }
};

// The answer to a request of a kind whose ops the personality serves itself (`video`).
struct op_reply {
  bool ok = true;
  nlohmann::json data = nlohmann::json::object();
  std::string error;
  int code = 0;
  static op_reply done(nlohmann::json d = nlohmann::json::object()) { return {true, std::move(d), {}, 0}; }
  static op_reply failure(std::string text, int code = 0) { return {false, nlohmann::json::object(), std::move(text), code}; }
};

struct control_setup {
  std::uint8_t request_type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  bool device_to_host() const { return request_type & 0x80; }
};

// The answer to one transfer: data, a stall or an error. The emulator cuts the data of a read
// to the length asked for, so a personality may answer with the whole value.
struct transfer_reply {
  enum class kind { data, stall, error };
  kind status = kind::data;
  bytes data;
  std::string error;
  static transfer_reply ok(bytes d = {}) { return {kind::data, std::move(d), {}}; }
  static transfer_reply stall() { return {kind::stall, {}, {}}; }
  static transfer_reply failure(std::string text) { return {kind::error, {}, std::move(text)}; }
};

class personality {
 public:
  virtual ~personality() = default;
  // Once, when the device joins the emulator: the context stays valid for the emulator's life
  // (for a personality that acts for a sibling device).
  virtual void on_added(device_context&) {}
  // HID
  virtual void on_output_report(device_context&, std::uint8_t report_id, const bytes& data) {}
  virtual transfer_reply on_get_feature(device_context&, std::uint8_t report_id, std::uint16_t length) {
    return transfer_reply::failure("feature report not supported");
  }
  virtual transfer_reply on_set_feature(device_context&, std::uint8_t report_id, const bytes& data) {
    return transfer_reply::failure("feature report not supported");
  }
  // GET_REPORT of an input report (op hid_get_input), answered as feature reports are.
  virtual transfer_reply on_get_input(device_context&, std::uint8_t report_id, std::uint16_t length) {
    return transfer_reply::failure("input report not supported");
  }
  // USB
  virtual transfer_reply on_control(device_context&, const control_setup&, const bytes& out_data) {
    return transfer_reply::stall();
  }
  virtual transfer_reply on_bulk(device_context&, std::uint8_t endpoint, const bytes& out_data, std::uint32_t in_length) {
    return transfer_reply::stall();
  }
  // Bluetooth
  virtual void on_rfcomm_write(device_context&, const bytes& data) {}
  virtual void on_gatt_write(device_context&, const std::string& characteristic, const bytes& data) {}
  // Devices of kind `video` and `audio`: an open handle, one of the kind's ops on it (every op
  // but the open and the close, which the emulator answers; an audio op that names its device
  // instead of a handle comes with handle 0), and the end of the handle, however it ended.
  virtual op_reply on_open(device_context&, int handle) { return op_reply::done(); }
  virtual op_reply on_op(device_context&, int handle, const std::string& op, const nlohmann::json& request) {
    return op_reply::failure("unknown op \"" + op + "\"");
  }
  virtual void on_handle_closed(device_context&, int handle) {}
  // The device left the bus (an unplug, a reboot), after its handles were closed: a device that
  // loses its state when its power goes drops it here.
  virtual void on_unplugged(device_context&) {}
  // The firmware image the device holds, which {"cmd": "personality", "device": ID, "action":
  // "dump_firmware", "file": PATH} writes to PATH; nullopt for a device that holds none.
  virtual std::optional<bytes> firmware_image(device_context&) { return std::nullopt; }
  // Control: {"cmd": "personality", "device": ID, ...} with members of the personality's own.
  // Returns the members to add to the ok answer (an object, or null for none); throws
  // std::runtime_error with the reason for a command it refuses.
  virtual nlohmann::json on_command(device_context&, const nlohmann::json& command) {
    throw std::runtime_error("the device's personality takes no commands");
  }
};

using personality_factory = std::function<std::unique_ptr<personality>(const nlohmann::json& entry)>;

class personality_registry {
 public:
  void add(const std::string& kind, const std::string& name, personality_factory factory);
  // Null when the kind has no personality of that name.
  std::unique_ptr<personality> make(const std::string& kind, const std::string& name, const nlohmann::json& entry) const;
  bool has(const std::string& kind, const std::string& name) const;

 private:
  std::map<std::pair<std::string, std::string>, personality_factory> m_factories;
};

// Every family's registration; a new family adds one call here.
void register_personalities(personality_registry& registry);

// The families' registrations (one per personalities/*.cpp file).
void register_hid_generic(personality_registry& registry);
void register_usb_generic(personality_registry& registry);
void register_bluetooth_generic(personality_registry& registry);
void register_uvc_camera(personality_registry& registry);
void register_vexo_device(personality_registry& registry);
void register_drosk_dock(personality_registry& registry);
void register_vortel_device(personality_registry& registry);
void register_camera_stream(personality_registry& registry);
void register_vexo_receiver(personality_registry& registry);
void register_headset_receivers(personality_registry& registry);
void register_audio_device(personality_registry& registry);
void register_keenframe_camera(personality_registry& registry);
void register_rts_dock(personality_registry& registry);
void register_rts_camera_chip(personality_registry& registry);
void register_dfu_device(personality_registry& registry);
void register_quenzal_headset(personality_registry& registry);
void register_codec_bridge(personality_registry& registry);

}  // namespace hvx::emulator
