// A camera's HID side channels: opening them, and the reports of each.
#include "agent/devices/rerazu/camera/camera_side_channels.h"

#include "agent/devices/rerazu/camera/uvc_control_terms.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/refused_start_retry.h"
#include "uvc/keenframe_record.h"

namespace hvx::devices {

struct camera_side_channels::channel_entry {
  camera_side_channel which;
  const char* log_name;
  void (camera_side_channels::*handler)(const report&);
};

namespace {

using Rerazu = hvx::protocol::devices::Rerazu;

// App-settings reports: a fixed length, the report id, then the source of the change.
constexpr std::size_t app_report_length = 32;
constexpr std::uint8_t app_report_id = 0x0A;
constexpr std::uint8_t source_keenframe_record = 1;
constexpr std::uint8_t source_camera_settings = 3;
constexpr std::size_t entries_start = 2;

// Setting entries reported by the camera: data id, length, value.
constexpr std::uint8_t data_zoom = 1;
constexpr std::uint8_t data_fov = 2;
constexpr std::uint8_t data_video_orientation = 3;
constexpr std::uint8_t data_pan = 4;
constexpr std::uint8_t data_tilt = 5;

constexpr std::uint8_t dynamic_crop_report_id = 0x40;
constexpr std::uint8_t event_streaming_started = 0x10;
constexpr std::uint8_t event_streaming_stopped = 0x14;
constexpr std::uint8_t event_framing_paused = 0x11;

constexpr std::uint8_t button_report_id = 0x04;
constexpr std::size_t button_report_length = 4;
constexpr std::uint8_t last_button_event = 3;

// Little-endian value of the entry's bytes, as many as it has up to the width.
std::uint32_t entry_value(const camera_side_channels::report& data, std::size_t at, std::size_t length,
                          std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < length && i < width; ++i) value |= std::uint32_t{data[at + i]} << (8 * i);
  return value;
}

}  // namespace

camera_side_channels::camera_side_channels(camera_host& host, camera_persistence& persistence, action_fifo& worker,
                                           std::shared_ptr<hvx::platform::hid::hid_service> hid)
    : host_(host), persistence_(persistence), worker_(worker), hid_(std::move(hid)) {}

camera_side_channels::~camera_side_channels() { close(); }

const camera_side_channels::channel_entry* camera_side_channels::find_channel(camera_side_channel which) {
  static constexpr channel_entry channels[] = {
      {camera_side_channel::app_settings, "app settings", &camera_side_channels::on_app_settings_report},
      {camera_side_channel::dynamic_crop, "stream status", &camera_side_channels::on_dynamic_crop_report},
      {camera_side_channel::button, "button", &camera_side_channels::on_button_report},
  };
  for (const channel_entry& entry : channels) {
    if (entry.which == which) return &entry;
  }
  return nullptr;
}

std::size_t camera_side_channels::index_of(camera_side_channel which) {
  return static_cast<std::size_t>(which) - static_cast<std::size_t>(camera_side_channel::app_settings);
}

bool camera_side_channels::is_open(camera_side_channel which) const {
  return which != camera_side_channel::none && channels_[index_of(which)] != nullptr;
}

void camera_side_channels::on_arrival(const device_detection::hid_info& record) {
  std::string const id = host_.device_id();
  const channel_entry* entry = find_channel(side_channel_of(record));
  if (!entry) {
    hvx::util::log_error("Unknown UsagePage and/or Usage for HID device [%s]\n", id.c_str());
    return;
  }
  // A reopening for want of a thread: its arrival and refusal were told when the waiting began,
  // and are told again only at a new arrival's (its removal ended the waiting).
  auto& reopen = reopen_[index_of(entry->which)];
  const bool reopening = reopen != nullptr;
  reopen.reset();
  if (!reopening) hvx::util::log_info("Camera %s HID arrival [%s]\n", entry->log_name, id.c_str());
  auto& channel = channels_[index_of(entry->which)];
  if (channel) {
    hvx::util::log_error("Camera %s HID device already present [%s]\n", entry->log_name, id.c_str());
    return;
  }
  channel = std::make_unique<hardware_device::HIDDevice>(record, max_report_length, hid_);
  if (!channel->init()) {
    channel.reset();
    return;
  }
  auto const handler = entry->handler;
  const void* owner = &channel;
  {
    const hvx::util::refused_start_retry retrying(reopening);
    channel->start_reading([this, handler, owner](const report& data) { return post_report(handler, data, owner); },
                           [this] { on_hid_read_error(); });
  }
  if (channel->is_reading()) {
    if (reopening) hvx::util::log_info("Camera %s HID has its thread and is open [%s]\n", entry->log_name, id.c_str());
    return;
  }
  // Its reader found no thread (a task limit reached): without one no report would ever come.
  if (!reopening)
    hvx::util::log_error("Camera %s HID opens again once a thread can be had [%s]\n", entry->log_name, id.c_str());
  close_channel(channel);
  reopen = std::make_unique<hvx::util::timer_retry>(
      hvx::util::thread_retry_period, [this, record, owner] {
        worker_.post_task([this, record] { on_arrival(record); }, owner);
        return true;
      });
}

void camera_side_channels::close_channel(std::unique_ptr<hardware_device::HIDDevice>& channel) {
  // A reopening that may be posting its task goes before the tasks are dropped.
  reopen_[static_cast<std::size_t>(&channel - channels_.data())].reset();
  // The deinit joins its reader, so no report of the channel is posted after its tasks are dropped.
  if (channel) {
    channel->deinit();
    channel.reset();
  }
  worker_.drop_tasks(&channel);
}

void camera_side_channels::close() {
  for (auto& channel : channels_) close_channel(channel);
}

void camera_side_channels::on_removal(camera_side_channel which) {
  const channel_entry* entry = find_channel(which);
  if (!entry) return;
  hvx::util::log_info("Camera %s HID removal [%s]\n", entry->log_name, host_.device_id().c_str());
  close_channel(channels_[index_of(which)]);
}

bool camera_side_channels::post_report(void (camera_side_channels::*handler)(const report&), const report& data,
                                       const void* owner) {
  if (handler == &camera_side_channels::on_button_report && hvx::util::log_debug_enabled()) {
    hvx::util::log_debug("Button HID notification received [%s]\n", host_.device_id().c_str());
  }
  // Owned by its channel, so that closing one channel drops its reports alone.
  worker_.post_task([this, handler, copy = data] { (this->*handler)(copy); }, owner);
  return true;
}

void camera_side_channels::on_hid_read_error() {
  hvx::util::log_error("HID read error [%s]\n", host_.device_id().c_str());
}

bool camera_side_channels::device_present(bool button) const {
  if (host_.implementation()) return true;
  if (hvx::util::log_debug_enabled()) {
    hvx::util::log_debug(button ? "HID button notification received but device is deinitialized [%s]\n"
                                : "HID notification received but device is deinitialized [%s]\n",
                         host_.device_id().c_str());
  }
  return false;
}

void camera_side_channels::broadcast(const Rerazu::Settings& settings) const {
  hvx::router::broadcast(camera_route(camera_paths::notification, host_.device_id()), settings);
}

void camera_side_channels::on_app_settings_report(const report& data) {
  if (!device_present(false)) return;
  if (data.size() != app_report_length || data[0] != app_report_id) return;
  switch (data[1]) {
    case source_camera_settings: on_settings_changed(data); return;
    case source_keenframe_record:
      if (is_keenframe_blob_camera(host_.camera_row())) arbitrate_keenframe(data);
      return;
  }
  hvx::util::log_warn("Unexpected source ID: %u [%s]\n", static_cast<unsigned>(data[1]), host_.device_id().c_str());
}

void camera_side_channels::on_settings_changed(const report& data) {
  std::string const id = host_.device_id();
  Rerazu::CameraSettings changed;
  bool any = false;
  std::size_t at = entries_start;
  // Entries are read only within the report: one that runs past its end ends the list.
  while (at + 1 < data.size() && data[at] != 0) {
    std::uint8_t const data_id = data[at];
    std::size_t const length = data[at + 1];
    if (length == 0) {
      hvx::util::log_warn("Invalid setting length [%s]\n", id.c_str());
      break;
    }
    std::size_t const value_at = at + 2;
    if (value_at + length > data.size()) break;
    switch (data_id) {
      case data_zoom:
        *changed.mutable_zoom() = uvc_terms::manual_setting(entry_value(data, value_at, length, 2));
        any = true;
        break;
      case data_fov: {
        std::uint8_t const index = data[value_at];
        if (auto degrees = uvc_terms::fov_degrees(index)) {
          changed.set_fov(*degrees);
          any = true;
        } else {
          hvx::util::log_warn("Unexpected FoV value: %02x [%s]\n", index, id.c_str());
        }
        break;
      }
      case data_video_orientation:
        changed.set_video_orientation(data[value_at] == 1);
        any = true;
        break;
      case data_pan:
      case data_tilt: {
        auto const value = static_cast<std::int32_t>(entry_value(data, value_at, length, 4));
        *(data_id == data_pan ? changed.mutable_pan() : changed.mutable_tilt()) = uvc_terms::manual_setting(value);
        any = true;
        break;
      }
      default: hvx::util::log_warn("Unexpected data ID: %u [%s]\n", static_cast<unsigned>(data_id), id.c_str());
    }
    at = value_at + length;
  }
  if (!any) return;
  Rerazu::Settings settings;
  *settings.mutable_camera_settings() = changed;
  settings.mutable_video_settings();
  broadcast(settings);
}

void camera_side_channels::arbitrate_keenframe(const report& data) {
  uvc::bytes const record(data.begin() + entries_start, data.end());
  if (uvc::keenframe::is_own_keenframe_record(record)) {
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Keenframe: HID notification from Cadro - ignoring\n");
    return;
  }
  if (hvx::util::log_debug_enabled()) hvx::util::log_debug("HID notification from other app\n");
  int const level = persistence_.keenframe_stored() ? uvc::keenframe::priority_stored
                                                    : uvc::keenframe::priority_defaults;
  Rerazu::Settings settings;
  switch (uvc::keenframe::compare_keenframe_priority(record, level)) {
    case -1: {
      // The other application outranks the suite: the camera keeps its record, and so does the store.
      Rerazu::KeenframeSettings theirs;
      uvc::keenframe::decode_keenframe_message(record, theirs);
      device_settings::set_message(persistence_.camera_key(), camera_settings_names::keenframe_settings, theirs);
      *settings.mutable_keenframe_settings() = theirs;
      break;
    }
    case 0:
      hvx::util::log_warn("Keenframe: Other application is abusing Cadro priorities");
      return;
    default:
      *settings.mutable_keenframe_settings() = persistence_.apply_keenframe_settings();
      break;
  }
  broadcast(settings);
}

void camera_side_channels::on_dynamic_crop_report(const report& data) {
  if (!device_present(false)) return;
  if (data.size() < 2 || data[0] != dynamic_crop_report_id) return;
  Rerazu::Settings settings;
  switch (data[1]) {
    case event_streaming_started: settings.mutable_camera_settings()->set_stream_status(true); break;
    case event_streaming_stopped: settings.mutable_camera_settings()->set_stream_status(false); break;
    case event_framing_paused:
      if (hvx::util::log_debug_enabled()) {
        hvx::util::log_debug("Keenframe interrupt: PTZ change, KF will be paused [%s]\n", host_.device_id().c_str());
      }
      return;
    default: return;
  }
  broadcast(settings);
}

void camera_side_channels::on_button_report(const report& data) {
  if (!device_present(true)) return;
  std::string const id = host_.device_id();
  if (data.size() < button_report_length) {
    if (hvx::util::log_debug_enabled()) {
      hvx::util::log_debug("HID button notification received but data is too short [%s]\n", id.c_str());
    }
    return;
  }
  if (data[0] != button_report_id) return;
  std::uint8_t const event = data[1];
  std::uint8_t const action = data[2];
  std::uint8_t const value = data[3];
  if (event > last_button_event) {
    hvx::util::log_warn("Unexpected button event: %02x [%s]\n", event, id.c_str());
    return;
  }
  Rerazu::Settings settings;
  switch (action) {
    case Rerazu::DISABLED:
      if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Button HID: Host controlled action [%s]\n", id.c_str());
      return;
    case Rerazu::TOGGLE_AUTO_FRAMING: settings.mutable_keenframe_settings()->set_enabled(value != 0); break;
    case Rerazu::CYCLE_FOV:
      if (auto degrees = uvc_terms::fov_degrees(value)) {
        settings.mutable_camera_settings()->set_fov(*degrees);
        break;
      }
      hvx::util::log_warn("Unexpected FoV value: %02x [%s]\n", value, id.c_str());
      return;
    case Rerazu::TOGGLE_MIC_MUTE: settings.mutable_audio_settings()->set_mic_mute(value != 0); break;
    default:
      hvx::util::log_warn("Unexpected button action: %02x [%s]\n", action, id.c_str());
      return;
  }
  broadcast(settings);
}

}  // namespace hvx::devices
