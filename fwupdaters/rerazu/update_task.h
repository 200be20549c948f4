// CameraFwUpdater's update tasks: the object through which the program talks to one camera
// (finding it, opening it, holding the image, rebooting it, reading its version) and the task
// that writes the camera firmware over the chip vendor's custom unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fwupdaters/rerazu/catalog.h"
#include "uvc/camera.h"
#include "uvc/enumeration.h"

namespace hvx::rerazu_updater {

class update_task_base {
 public:
  virtual ~update_task_base() = default;
  virtual bool set_image(const std::string& path) = 0;
  virtual bool set_image(std::vector<std::uint8_t>&& image) = 0;
  virtual void set_progress_callback(const std::function<void(int)>& callback) = 0;
  virtual bool perform_update() = 0;
  virtual std::string get_firmware_version() = 0;
  virtual bool device_disconnected_during_update() = 0;
};

class update_task : public update_task_base {
 public:
  ~update_task() override;

  void set_update_info(const update_info& info) { m_update_info = info; }
  update_info get_update_info() const { return m_update_info; }
  void set_product_nameplate(const product_nameplate& nameplate) { m_nameplate = nameplate; }
  product_nameplate get_product_nameplate() const { return m_nameplate; }

  bool set_image(const std::string& path) override;
  bool set_image(std::vector<std::uint8_t>&& image) override;
  void set_progress_callback(const std::function<void(int)>& callback) override;
  bool perform_update() override;
  std::string get_firmware_version() override;
  bool device_disconnected_during_update() override;

 protected:
  virtual bool do_perform_update() = 0;

  void notify_progress(int value);
  const std::vector<std::uint8_t>& get_image_data() const { return m_image; }
  devices::uvc::camera* get_device() { return m_device.get(); }
  bool get_camera_info(devices::uvc::util::camera_info& out) const;
  bool open_device();
  void close_device();
  // True once the camera has been seen five times in a row, one second apart.
  bool device_ready();
  bool reboot_device();

 private:
  bool reboot_device_helper();

  update_info m_update_info;
  product_nameplate m_nameplate;
  std::string m_image_path;
  std::vector<std::uint8_t> m_image;
  std::function<void(int)> m_progress_callback;
  std::unique_ptr<progress_reporter> m_reporter;
  std::atomic<bool> m_update_in_progress{false};
  std::mutex m_device_mutex;
  std::unique_ptr<devices::uvc::camera> m_device;
};

class video_device_update_task : public update_task {
 protected:
  bool do_perform_update() override;

 private:
  bool verify_image();
  bool init_update();
  bool send_image();
  bool finalize_update();
  bool new_protocol() const;
  // The image length rounded up to whole chunks.
  std::uint32_t transfer_size(std::uint8_t chunk) const;

  std::int32_t m_progress = 0;
};

// The task for the component and product; empty (with a line) when the component is refused.
std::unique_ptr<update_task> create_update_task(const update_info& info);

}  // namespace hvx::rerazu_updater
