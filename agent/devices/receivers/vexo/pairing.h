// Pairing a new device to a Vexo receiver. On a Plexor receiver the agent only starts and
// stops the receiver's pairing and follows its reports; on a Zintra receiver it discovers
// advertising devices, pairs the one the user chose by its address and relays the passkey the
// receiver asks the user to enter (keys to type or a pattern of button clicks). Everything
// runs on the receiver's worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hvx::devices {

// The values of Device.VexoPairingState.
enum PairingSessionStatus : std::uint8_t {
  pairing_unknown = 0,
  pairing_discovering = 1,
  pairing_end_discovering = 2,
  pairing_pairing = 3,
  pairing_end_pairing = 4,
  pairing_paired = 5,
  pairing_not_paired = 6,
  pairing_timeout = 7,
};

using PairingDeviceType = std::uint8_t;  // DonglePairingInfo.DeviceType

struct PasskeySession {
  std::uint8_t step = 0;
  std::uint8_t authentication = 0;  // 0 unknown, 1 none, 2 keys, 3 buttons
  std::vector<std::uint8_t> keys;     // the characters to type, the last one 0x0D
  std::vector<std::uint8_t> buttons;  // 1 left, 2 right, 3 both
};

struct pairing_callbacks {
  std::function<void(PairingDeviceType type, const std::string& name, const std::string& address,
                     std::uint16_t product_id, std::uint8_t extended_model_id)>
      on_discovering_notification;
  std::function<void(const std::string& address, const PasskeySession& session)> on_passkey_notification;
  // The device's left-handed flag.
  std::function<bool(std::uint16_t product_id, std::uint8_t extended_model_id)> is_known_device;
};

class PairingStrategy {
 public:
  using send_function = std::function<bool(std::uint8_t sub_id, std::uint8_t address, const std::vector<std::uint8_t>&)>;
  using status_function = std::function<void(PairingSessionStatus)>;

  PairingStrategy(send_function send, status_function report_status, pairing_callbacks callbacks)
      : send(std::move(send)), report_status(std::move(report_status)), callbacks(std::move(callbacks)) {}
  virtual ~PairingStrategy() = default;

  // Every receiver report that is neither a register reply nor a 0x40 or 0x41 notification.
  virtual void onNotification(const std::vector<std::uint8_t>& report) = 0;
  virtual bool startDiscovery() = 0;
  virtual bool cancelDiscovery() = 0;
  virtual bool startPairing(const std::string& address) = 0;
  virtual bool cancelPairing() = 0;
  virtual bool unpair(std::uint8_t slot) = 0;

 protected:
  send_function send;
  status_function report_status;
  pairing_callbacks callbacks;
};

class PairingZintra : public PairingStrategy {
 public:
  using clock = std::function<std::chrono::steady_clock::time_point()>;

  // The clock tells the time of the pairing's start and failure (the steady clock by default).
  PairingZintra(send_function send, status_function report_status, pairing_callbacks callbacks, clock now = nullptr);

  void onNotification(const std::vector<std::uint8_t>& report) override;
  bool startDiscovery() override;
  bool cancelDiscovery() override;
  bool startPairing(const std::string& address) override;
  bool cancelPairing() override;
  bool unpair(std::uint8_t slot) override;

 private:
  struct AdvertisedDevice {
    std::uint16_t product_id = 0;
    std::uint8_t authentication_flags = 0;
    std::uint8_t extended_model_id = 0;
    bool left_handed = false;
    std::string name;
    std::vector<std::uint8_t> address;
    std::uint8_t device_type = 0;
    PasskeySession session;
  };
  struct PendingAdvertisement {
    std::uint16_t product_id = 0;
    std::uint8_t expected_name_length = 0;
    std::uint8_t authentication_flags = 0;
    std::uint8_t extended_model_id = 0;
    std::string name;
    std::vector<std::uint8_t> address;
    std::uint8_t device_type = 0;
  };

  void discovery_status(const std::vector<std::uint8_t>& report);
  void discovered_device(const std::vector<std::uint8_t>& report);
  void pairing_status(const std::vector<std::uint8_t>& report);
  void passkey_data(const std::vector<std::uint8_t>& report);
  void passkey_request(const std::vector<std::uint8_t>& report);
  void cancel_after_step_error(const std::string& address);

  std::mutex advertised_mutex_;
  std::map<std::string, AdvertisedDevice> advertised_;
  std::map<std::uint16_t, PendingAdvertisement> pending_;
  std::chrono::steady_clock::time_point pairing_started_{};
  clock now_;
};

class PairingPlexor : public PairingStrategy {
 public:
  using PairingStrategy::PairingStrategy;

  void onNotification(const std::vector<std::uint8_t>& report) override;
  bool startDiscovery() override;
  bool cancelDiscovery() override;
  bool startPairing(const std::string&) override { return false; }
  bool cancelPairing() override { return false; }
  bool unpair(std::uint8_t slot) override;
};

// Six address bytes, last first, as two upper-case hexadecimal digits each joined by ":".
std::string pairing_address_text(const std::uint8_t* address);

}  // namespace hvx::devices
