// The Zintra and Plexor receivers as the updater sees them: the receiver itself, spoken to
// through its registers (its firmware version, its switch into DFU mode), and the tunnel
// through which a device paired to it is addressed as if it were attached directly.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hardware_device/base_device.hpp"
#include "hardware_device/hid_device.hpp"

namespace dongle {

// The three-byte texts the receivers' firmware requires: in the Zintra DFU control value and
// in the Plexor DFU entry register.
inline constexpr std::array<std::uint8_t, 3> zintra_dfu_marker{'Z', 'D', 'F'};
inline constexpr std::array<std::uint8_t, 3> plexor_dfu_marker{'P', 'D', 'F'};

class IDongleDevice : public virtual hardware_device::IDevice {
 public:
  // Into DFU mode: the seconds to wait and the user's action (0 none, 1 reconnect it).
  virtual bool enterDfuMode(std::uint8_t& timeout_s, std::uint8_t& action) = 0;
};

class DongleDevice final : public IDongleDevice, public hardware_device::BaseDevice {
 public:
  enum Type : int { zintra = 0, plexor = 1, undetermined = 2 };
  using bytes = std::vector<std::uint8_t>;

  explicit DongleDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport);
  ~DongleDevice() override;

  // Reading, the answer to register 0x00, the long-report interface and the firmware version,
  // which also tells the receiver's kind.
  bool init() override;
  void deinit() override;
  bool enterDfuMode(std::uint8_t& timeout_s, std::uint8_t& action) override;
  hardware_device::FirmwareVersion firmwareVersion() override { return m_version; }
  std::uint16_t model_id() const { return 0; }
  std::string serialNumber() const override { return {}; }
  Type type() const { return m_type; }

  // The register requests: [sub id, register, parameters]; the reads give what follows the
  // first two bytes of the answer.
  bool setRegister(std::uint8_t address, const bytes& value);
  bool getRegister(std::uint8_t address, bytes& value, const bytes& parameters);
  bool setLongRegister(std::uint8_t address, const bytes& value);
  bool getLongRegister(std::uint8_t address, bytes& value, const bytes& parameters);

  bool validate(std::uint8_t attempts);
  bool initSecondaryDevice();
  bool getZintraFwInfo(hardware_device::FirmwareVersion& version);
  bool getPlexorFwInfo(hardware_device::FirmwareVersion& version);
  bool getDfuControl(bool& enabled, std::uint8_t& timeout_s, std::uint8_t& action);
  bool setDfuControl(bool enable);
  bool enterDfu();

  // BCD: the byte's two hex digits read as a decimal number, ending at a digit above 9.
  static std::uint8_t bcd(std::uint8_t byte);

 protected:
  bool onRead(const std::vector<std::uint8_t>& report) override;
  void onReadFail() override;

 private:
  bool write_request(const bytes& request);
  bool read_request(const bytes& request, bytes& value);

  Type m_type = undetermined;
  hardware_device::FirmwareVersion m_version{0, 0, 0, 0, 0};
  std::unique_ptr<hardware_device::HIDDevice> m_secondary;
  std::mutex m_lock;
  std::condition_variable m_condition;
  bytes m_response;
};

class DongleDeviceFactory {
 public:
  static std::shared_ptr<IDongleDevice> create(std::shared_ptr<hardware_device::IHardwareDevice> transport);
};

// A device paired to a receiver, on the receiver's long-report interface: outgoing reports
// carry the device's index, incoming ones of that index are handed on as the device's own.
class TunnelDevice final : public hardware_device::HIDDevice {
 public:
  TunnelDevice(const std::string& path, std::uint8_t index);
  TunnelDevice(int vid, int pid, int usage_page, int usage, const std::string& serial, std::uint8_t index);

  void start_reading(data_callback on_data, stop_callback on_stop) override;
  bool write(const std::vector<std::uint8_t>& bytes) override;

 private:
  const std::uint8_t m_index;
};

}  // namespace dongle
