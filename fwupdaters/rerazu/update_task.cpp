// The update task's camera search, reboot, image and version, and the firmware task.
#include "fwupdaters/rerazu/update_task.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "common/util/fwu_clock.h"
#include "fwupdaters/common/firmware_file.h"
#include "uvc/usb_platform.h"

namespace hvx::rerazu_updater {

namespace {

using namespace logger;
using devices::uvc::util::camera_info;
using fwu_clock_ms = std::chrono::milliseconds;

// The time since `start` as the program's own logic counts it (the clock's scale undone), in
// whole milliseconds.
std::int64_t logical_ms_since(fwu::clock::time_point start) {
  const auto real = std::chrono::duration_cast<fwu_clock_ms>(fwu::clock::now() - start).count();
  return real * 100 / fwu::clock::percent();
}

constexpr std::size_t bytes_between_rate_lines = 102400;

}  // namespace

update_task::~update_task() = default;

bool update_task::set_image(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    log(error, "Binary file doesn't exists. Provided path: %s", path.c_str());
    return false;
  }
  std::vector<std::uint8_t> bytes;
  ::util::firmware_file_failure why = ::util::firmware_file_failure::none;
  if (!::util::read_firmware_file(path, bytes, ::util::firmware_file_limit, &why)) {
    if (why == ::util::firmware_file_failure::open)
      log(error, "Could not open image file: %s", path.c_str());
    else
      log(error, "Failure! Unable to copy firmware image data.");
    return false;
  }
  m_image_path = path;
  if (bytes.empty()) {
    log(error, "Failure! Empty firmware binary provided.");
    return false;
  }
  m_image = std::move(bytes);
  return true;
}

bool update_task::set_image(std::vector<std::uint8_t>&& image) {
  if (image.empty()) {
    log(error, "Failure! Empty firmware binary provided.");
    return false;
  }
  m_image = std::move(image);
  return true;
}

void update_task::set_progress_callback(const std::function<void(int)>& callback) { m_progress_callback = callback; }

void update_task::notify_progress(int value) {
  if (m_reporter) m_reporter->set_progress(value);
}

bool update_task::get_camera_info(camera_info& out) const {
  std::vector<camera_info> cameras;
  if (!devices::uvc::util::list_cameras(cameras) || cameras.empty()) {
    log(error, "No connected webcams found.");
    return false;
  }
  const std::string wanted_serial = string_helper::to_lower(m_update_info.serial_number);
  constexpr char mismatch_number[] = "Get camera info error: device %s doesn't match. Expected: %04x, found: %04x.";
  constexpr char mismatch_text[] = "Get camera info error: device %s doesn't match. Expected: %s, found: %s.";
  for (const camera_info& camera : cameras) {
    if (camera.vendor_id != m_update_info.vid) {
      log(trace, mismatch_number, "VID", m_update_info.vid, camera.vendor_id);
      continue;
    }
    if (camera.product_id != m_update_info.pid) {
      log(trace, mismatch_number, "PID", m_update_info.pid, camera.product_id);
      continue;
    }
    const std::string serial = string_helper::to_lower(camera.serial);
    if (serial != wanted_serial) {
      log(trace, mismatch_text, "SN", m_update_info.serial_number.c_str(), camera.serial.c_str());
      continue;
    }
    if (string_helper::to_lower(camera.name).find("hello camera") != std::string::npos) {
      log(trace, mismatch_text, "Name", "!hello camera", camera.name.c_str());
      continue;
    }
    if (wanted_serial.empty() || serial.empty()) {
      log(trace, "Get camera info error: %s", "Serial number not found for the device!");
      continue;
    }
    if (!camera.handle) {
      log(error, "Failure! Invalid device handle.");
      continue;
    }
    out = camera;
    return true;
  }
  return false;
}

bool update_task::device_ready() {
  log(info, "Waiting for video device to get ready.");
  const auto deadline = fwu::clock::deadline_after(std::chrono::seconds(20));
  int sightings = 0;
  for (;;) {
    if (fwu::clock::expired(deadline)) {
      log(error, "Failure! Device didn't get ready on time.");
      return false;
    }
    camera_info camera;
    if (!get_camera_info(camera)) {
      log(info, "Video device not found, retrying...");
      sightings = 0;
    } else if (sightings >= 4) {
      log(info, "Video device ready.");
      return true;
    } else {
      ++sightings;
    }
    fwu::clock::sleep_for(std::chrono::seconds(1));
  }
}

bool update_task::open_device() {
  log(info, "Opening video device...");
  camera_info camera;
  if (!get_camera_info(camera)) {
    log(info, "Failure! Couldn't open video device: device not found.");
    return false;
  }
  auto device = std::make_unique<devices::uvc::raw_camera<devices::uvc::usb_platform_impl>>();
  log(info, "Initializing video device...");
  if (!device->init(camera.handle)) {
    log(info, "Failure! Couldn't open video device: couldn't init device.");
    return false;
  }
  m_device = std::move(device);
  return true;
}

void update_task::close_device() {
  log(info, "Closing video device...");
  m_device.reset();
}

bool update_task::reboot_device_helper() {
  log(info, "Rebooting device...");
  close_device();
  if (device_ready()) {
    log(info, "Reopening device before reboot...");
    if (!open_device()) {
      log(error, "Failure! Unable to open device for rebooting. Manual re-plugging required.");
      return false;
    }
    log(info, "Sending reboot request to the device...");
    auto& reboot = m_device->peripheral.control_17;
    reboot.value = 1;
    if (!reboot.commit_value()) log(info, "Camera returned error for reboot request (possible false negative).");
    close_device();
    if (device_ready()) {
      log(info, "Device rebooted successfully.");
      return true;
    }
  }
  log(error, "Failure! Video device didn't reboot on time. Manual re-plugging required.");
  return false;
}

bool update_task::reboot_device() {
  std::lock_guard lock(m_device_mutex);
  const bool rebooted = reboot_device_helper();
  m_update_in_progress = rebooted;
  return rebooted;
}

bool update_task::device_disconnected_during_update() {
  if (!m_update_in_progress) return false;
  std::lock_guard lock(m_device_mutex);
  // A reboot that held the mutex meanwhile may have failed and disarmed the watch: its camera
  // is missing because it did not come back, which the task reports itself.
  if (!m_update_in_progress) return false;
  camera_info camera;
  return !get_camera_info(camera);
}

bool update_task::perform_update() {
  log(info, "Preparing to perform update...");
  if (m_image_path.empty()) {
    log(info, "Started.");
  } else {
    log(info, "Started with FW file: %s", m_image_path.c_str());
  }
  if (!device_ready()) {
    log(error, "Failure! Couldn't find video device.");
    return false;
  }
  m_reporter = std::make_unique<progress_reporter>(m_progress_callback);
  m_update_in_progress = true;
  log(info, "Starting to send image file to the device.");
  const bool done = do_perform_update();
  m_update_in_progress = false;
  if (!done) {
    log(error, "Failure! Unable to send image file to the device.");
    return false;
  }
  m_reporter->set_progress(100);
  return true;
}

std::string update_task::get_firmware_version() {
  if (!device_ready()) {
    log(error, "Failure! Couldn't find video device.");
    return {};
  }
  if (!open_device()) {
    log(error, "Failure! Couldn't open video device.");
    return {};
  }
  devices::uvc::version v;
  if (!m_device->device_information.firmware_version.get_value(v)) {
    log(error, "Failure! Couldn't read firmware version.");
    return {};
  }
  if (v.build) return string_helper::format("%d.%d.%d", v.major, v.minor, int{*v.build});
  return string_helper::format("%d.%d", v.major, v.minor);
}

// ---- the firmware task ----

bool video_device_update_task::new_protocol() const {
  const auto type = get_product_nameplate().image_type;
  return type == 1 || type == 2;
}

std::uint32_t video_device_update_task::transfer_size(std::uint8_t chunk) const {
  const std::uint32_t rounded = static_cast<std::uint32_t>(get_image_data().size()) + chunk - 1;
  return rounded - rounded % chunk;
}

bool video_device_update_task::do_perform_update() {
  m_progress = 0;
  notify_progress(0);
  if (!open_device() || !verify_image()) return false;
  if (!init_update() || !send_image()) {
    reboot_device();
    return false;
  }
  const bool finalized = finalize_update();
  const bool rebooted = reboot_device();
  return finalized && rebooted;
}

bool video_device_update_task::verify_image() {
  if (get_product_nameplate().image_type == 2) {
    log(info, "Skipping image verification for device (script image file type)");
    return true;
  }
  const auto& image = get_image_data();
  if (image.empty()) {
    log(error, "Failure! Empty firmware image.");
    return false;
  }
  log(debug, "Video device firmware image is %d bytes", static_cast<int>(image.size()));
  if (image.size() <= 5) {
    log(error, "Failure! Video device image verification failed: image too short.");
    return false;
  }
  if (new_protocol()) return true;
  static constexpr char signature[] = "AIT842";
  if (std::equal(signature, signature + 6, image.begin())) {
    log(info, "Video device image verification succeeded.");
    return true;
  }
  log(error, "Failure! Video device image verification failed: signature invalid.");
  return false;
}

bool video_device_update_task::init_update() {
  auto& unit = get_device()->ait_custom;
  const std::uint8_t chunk = unit.get_data_chunk_size();
  if (chunk == 0) {
    log(info, "Failure! Unable to update video device: failed to get data chunk size for initialization.");
    return false;
  }
  if (!unit.init_update(transfer_size(chunk), new_protocol())) {
    log(info, "Failure! Unable to update video device: initialization failed.");
    return false;
  }
  return true;
}

bool video_device_update_task::send_image() {
  auto& unit = get_device()->ait_custom;
  const std::size_t chunk = unit.get_data_chunk_size();
  if (chunk == 0) {
    log(info, "Failure! Unable to update video device: failed to get data chunk size.");
    return false;
  }
  const auto& image = get_image_data();
  log(info, "Sending firmware image data... (image size: %zu bytes, chunk size: %zu bytes)", image.size(), chunk);
  const auto start = fwu::clock::now();
  auto whole_seconds = [&] {
    return static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(fwu::clock::now() - start).count());
  };
  std::vector<std::uint8_t> buffer(chunk);
  std::size_t sent = 0;
  while (sent < image.size()) {
    const std::size_t piece = std::min(chunk, image.size() - sent);
    std::fill(std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(sent), piece, buffer.begin()), buffer.end(), 0);
    if (!unit.send_data(buffer)) {
      log(info, "Failure! Unable to update video device: failed to send image data.");
      return false;
    }
    const std::size_t before = sent;
    sent += piece;
    notify_progress(static_cast<int>(static_cast<float>(sent) * 55.0f / static_cast<float>(image.size())));
    if (sent / bytes_between_rate_lines != before / bytes_between_rate_lines && whole_seconds() >= 1) {
      log(debug, "Bytes sent: %zu / %zu (%zu bytes/sec)", sent, image.size(), sent / whole_seconds());
    }
  }
  const std::size_t seconds = whole_seconds();
  log(info, "Done sending firmware image data. Took %zum%zus (%zu bytes/s)", seconds / 60, seconds % 60,
      image.size() / std::max<std::size_t>(seconds, 1));
  return true;
}

bool video_device_update_task::finalize_update() {
  log(info, "Finalizing firmware update...");
  auto& unit = get_device()->ait_custom;
  const std::uint8_t chunk = unit.get_data_chunk_size();
  if (chunk == 0) {
    log(info, "Failure! Unable to update video device: failed to get data chunk size for finalization.");
    return false;
  }
  if (!unit.start_update_finalize(transfer_size(chunk), new_protocol())) {
    log(info, "Failure! Unable to update video device: finalization failed.");
    return false;
  }
  const auto start = fwu::clock::now();
  for (;;) {
    if (unit.check_update_finalize() == devices::uvc::xu::ait_custom::finished) {
      log(info, "Video device firmware update finalized successfully.");
      return true;
    }
    const std::int64_t elapsed = logical_ms_since(start);
    if (elapsed > 120000) {
      log(info, "Failure! Unable to update video device: finalization failed.");
      return false;
    }
    m_progress = static_cast<std::int32_t>(55.0f + static_cast<float>(elapsed) * 35.0f / 15000.0f);
    if (m_progress <= 90) notify_progress(m_progress);
  }
}

}  // namespace hvx::rerazu_updater
