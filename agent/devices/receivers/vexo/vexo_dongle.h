// The protocol object of a Vexo receiver: its register protocol over the parent interface
// (usage page 0xFF00, usage 1; short reports, and the long replies and pairing reports of the
// receiver itself) and the child interface (usage 2; the receiver's long writes and the paired
// devices' traffic, shared through the tunnel). It validates the receiver, tells Zintra from
// Plexor, reads the firmware versions, follows which device is connected in which slot, lists
// the slots, unpairs, resets, and hands every other report to the pairing strategy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/action_repeater.h"
#include "agent/devices/receivers/dongle_catalog.h"
#include "agent/devices/receivers/dongle_interfaces.h"
#include "agent/devices/receivers/vexo/pairing.h"
#include "agent/devices/receivers/vexo/tunnel_device.h"
#include "hardware_device/base_device.hpp"

namespace hvx::devices {

struct vexo_dongle_config {
  std::shared_ptr<hardware_device::IHardwareDevice> parent;
  std::shared_ptr<hardware_device::IHardwareDevice> child;
  std::function<void()> on_receiver_changed;
  std::function<void(const std::string&, std::shared_ptr<hardware_device::IHardwareDevice>)> on_device_arrival;
  std::function<void(const std::string&)> on_device_removal;
};

// The receiver's waits; tests shorten them.
struct vexo_dongle_timings {
  std::chrono::milliseconds reply_wait{2000};
  std::chrono::milliseconds validate_pause{1000};
  std::chrono::milliseconds enumeration_period{2000};
  int enumeration_attempts = 10;
  // How often a wait for a reply or between two validation reads asks whether the receiver's
  // worker ends what it runs.
  std::chrono::milliseconds interruption_check{50};
};

class vexo_dongle : public multipoint_dongle, public hardware_device::BaseDevice {
 public:
  vexo_dongle(vexo_dongle_config config, pairing_callbacks callbacks, const dongle_catalog& catalog,
              action_fifo& thread, std::uint8_t slot_count, vexo_dongle_timings timings = {});
  ~vexo_dongle() override;

  bool init() override;
  void deinit() override { BaseDevice::deinit(); }
  hardware_device::ComponentsVersion componentsVersion() override { return hardware_device::ComponentsVersion(components_); }
  std::int32_t model_id() const override { return 0; }

  std::uint8_t receiver_type() const override { return receiver_type_; }
  std::uint8_t extended_model_id() const override { return extended_model_id_; }
  bool start_discovery() override;
  bool cancel_discovery() override;
  bool unpair(const std::string& native_id) override;
  bool pair(const std::string& address) override;
  bool cancel_pairing() override;
  std::uint8_t pairing_mode() const override { return pairing_mode_; }
  bool pairing_slots(std::uint8_t& count, std::vector<pairing_slot_info>& slots) override;
  bool factory_reset() override;

  // The id of slot s: the parent transport's native id, ":" and s.
  std::string slotNativeId(std::uint8_t slot) const;

 protected:
  bool onRead(const std::vector<std::uint8_t>& report) override;
  void onReadFail() override;

 private:
  bool writeInternal(const std::vector<std::uint8_t>& payload);
  bool setRegisterInternal(std::uint8_t sub_id, std::uint8_t address, const std::vector<std::uint8_t>& parameters);
  bool getRegisterInternal(std::uint8_t sub_id, std::uint8_t address, const std::vector<std::uint8_t>& parameters,
                           std::vector<std::uint8_t>& value);
  bool validate(int attempts);
  bool getZintraFwInfo(std::uint8_t entity_type, hardware_device::FirmwareVersion& version);
  bool readZintraFirmware();
  bool getPlexorFwInfo();
  bool readExtendedModelId();
  bool enumeration_attempt(int attempt);
  void onDeviceConnection(const std::vector<std::uint8_t>& report);
  void onDeviceRemoval(const std::vector<std::uint8_t>& report);
  void setPairingMode(PairingSessionStatus status);
  bool getZintraDeviceInfo(std::uint8_t slot, pairing_slot_info& info);
  bool getPlexorDeviceInfo(std::uint8_t slot, pairing_slot_info& info);
  bool getZintraDeviceName(std::uint8_t slot, std::string& name);
  bool getPlexorDeviceName(std::uint8_t slot, std::string& name);
  bool no_strategy() const;
  // Whether the receiver's worker ends what it runs (one of the receiver's interfaces went, or
  // the worker is to stop): no register goes out then, and a wait between two ends early.
  bool interrupted() const { return thread_.interrupted(); }
  // Sleeps for `pause`, asking the worker between slices; false once it is interrupted.
  bool pause_unless_interrupted(std::chrono::milliseconds pause);

  std::shared_ptr<TunnelDevice> tunnel_;
  std::mutex reply_mutex_;
  std::condition_variable reply_ready_;
  std::vector<std::uint8_t> reply_;
  // The sub id and address of the read that waits for its reply.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> awaited_;
  std::unique_ptr<action_repeater> enumeration_retry_;
  action_fifo& thread_;
  std::uint8_t receiver_type_ = 0;
  std::uint8_t extended_model_id_ = 0;
  const dongle_catalog& catalog_;
  std::vector<hardware_device::FirmwareVersion> components_;
  std::function<void()> on_receiver_changed_;
  std::function<void(const std::string&, std::shared_ptr<hardware_device::IHardwareDevice>)> on_device_arrival_;
  std::function<void(const std::string&)> on_device_removal_;
  pairing_callbacks init_callbacks_;
  std::unique_ptr<PairingStrategy> strategy_;
  std::uint8_t pairing_mode_ = 0;
  const std::uint8_t slot_count_;
  const vexo_dongle_timings timings_;
};

// Each word as four upper-case hexadecimal digits: major and minor are its halves read as
// decimal numbers; the build is the build word's first half (decimal) × 256 + its second half.
hardware_device::FirmwareVersion make_receiver_firmware_version(std::uint16_t version_word, std::uint16_t build_word,
                                                                hardware_device::Component component);

}  // namespace hvx::devices
