// The firmware controller of one device: asks the update service for the device's
// firmware manifest (with the cloud-sync policy's target where one applies), decides which
// components need an image, publishes whether an update is available, critical or running
// on the device's routes, and starts user, custom-file, cloud-sync and background updates
// through the setup queue and the device's worker thread. Everything it does runs on that
// worker thread; callbacks from other threads are posted there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/updates/fw_controller.h"
#include "agent/updates/manifest/manifest.h"
#include "agent/updates/pipelines/firmware_pipeline.h"
#include "common/ipc/protobuf_responder.h"
#include "common/util/async_job.h"
#include "common/util/non_copyable.h"

namespace hvx::devices {

namespace fw_routes {
inline constexpr char update_info[] = "/devices/%s/update_info";
inline constexpr char update[] = "/dfu/%s";
inline constexpr char custom_file[] = "/dfu/custom_file/%s";
inline constexpr char receiver_update_info[] = "/devices/%s/dongle/update_info";
inline constexpr char receiver_update[] = "/dfu/receiver/%s";
inline constexpr char receiver_custom_file[] = "/dfu/custom_file/receiver/%s";
inline constexpr char manifest_forwarded[] = "/internal/devices/%s/fw_manifest_forwarded";
inline constexpr char update_notification[] = "/internal/devices/fw_update_notification";
inline constexpr char silent_update[] = "/devices/%s/silent_fw_update";
inline constexpr char dfu_progress[] = "/dfu_progress";
}  // namespace fw_routes

namespace fw_texts {
inline constexpr char another_update[] = "another FWU in progress";
inline constexpr char wrong_custom_file[] = "wrong custom_file payload";
inline constexpr char wrong_forwarded_manifest[] = "wrong format of forwarded manifest";
inline constexpr char wrong_update_list[] = "DeviceIdUpdateList arg";
inline constexpr char no_silent_control[] = "Cannot control silent FWU";
inline constexpr char wrong_silent_request[] = "Wrong format of silent FWU req";
}  // namespace fw_texts

// The per-device setting that turns background updates off.
inline constexpr char silent_update_setting[] = "silent_fw_update";

class fw_controller_impl : public fw_controller, public hvx::router::protobuf_responder, private hvx::util::non_copyable {
 public:
  // Registers the routes and, unless the device waits for forwarded manifests, asks for
  // its manifest. setup must not be null.
  explicit fw_controller_impl(arguments args);
  ~fw_controller_impl() override;

  void request_manifest(bool clear_cache, bool use_policy, bool skip_cache) override;
  void get_update_flags(bool& available, bool& critical, bool& in_progress) const override;
  void on_component_arrival(const component_entry& component) override;
  void on_component_removal(const std::string& name) override;
  void set_device_address(const std::string& address) override;

  const std::string& instance_id() const { return instance_id_; }
  const component_configuration& configuration() const { return config_; }

 private:
  using request_ptr = std::shared_ptr<hvx::router::request>;
  using info = hvx::pipeline::FirmwareUpdateInfo;

  hvx::router::request::status on_get_update_info(request_ptr r);
  hvx::router::request::status on_dfu(request_ptr r);
  hvx::router::request::status on_dfu_from_custom_file(request_ptr r);
  hvx::router::request::status on_manifest_forwarded(request_ptr r);
  hvx::router::request::status on_update_notification(request_ptr r);
  hvx::router::request::status on_silent_fw_update(request_ptr r);

  void on_manifest(const info& manifest, const hvx::pipeline::memory_download& download);
  void process_manifest(const info& manifest);
  void refresh_availability();
  void init_silent_fwu();

  const hvx::pipeline::FirmwareComponent* find_firmware(const std::string& name) const;
  bool passes_check(const component_entry& component, bool always, bool log, std::string* out) const;
  bool any_component_passes(bool log) const;
  std::vector<component_entry> select_components() const;
  std::vector<hvx::pipeline::FirmwareComponent> collect_files(const std::vector<component_entry>& list) const;
  std::vector<component_entry> choose_custom_file_components(const std::string& path) const;
  bool run_update(const std::vector<component_entry>& list);
  void update_task();
  void custom_file_task(const std::string& path);
  void finish_update(int step);
  void broadcast_status(int step, float percent) const;
  std::optional<fwu_task> admit(request_ptr r, std::int64_t request_id);
  bool silent_setting() const;
  void stop_silent();

  component_configuration config_;
  std::function<void()> on_state_changed_;
  std::string info_path_;
  std::string update_path_;
  std::string custom_file_path_;
  std::string instance_id_;
  provisioning_status_provider_interface& provider_;
  action_fifo& thread_;
  fw_update_setup& setup_;
  std::unique_ptr<silent_fw_update> silent_;
  bool in_progress_ = false;
  info published_;
  info working_;
  bool available_ = false;
  hvx::updates::expiry_pacing pacing_;
  std::unique_ptr<hvx::pipeline::FirmwarePipeline> pipeline_;
  std::unique_ptr<hvx::util::async_job> expiry_;
};

// The factory the device families are given: a controller for every device whose
// configuration supports firmware updates, none without a setup.
fw_controller_factory make_fw_controller_factory();

}  // namespace hvx::devices
