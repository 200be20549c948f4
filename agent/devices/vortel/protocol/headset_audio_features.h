// A headset's audio (0x0500: microphone mute, noise cancellation, sidetone, SBC bitpool) and the
// hosts it is connected to over Bluetooth (0x0501).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

// Declares two feature classes that give a headset's numbered functions typed getters and setters.
// Simple one-byte settings are handled inline through the base class helpers, while answers with
// several fields are decoded in the source file. Changes reported by the device reach the
// listeners through subscribe and onEvent, which share the guarded callback set of their object.
// The optional longPress keeps "not reported" apart from a reported zero, and when it is unset it
// is not sent.
struct AncCustomization {
  std::uint8_t customization = 0;
  std::optional<std::uint8_t> longPress;
};

// The host kinds of the connection history; the device sends 0 to 3 for Dongle to Mac.
enum class BtHostType : std::uint32_t { Unknown = 0, Dongle = 1, Phone = 2, Pc = 3, Mac = 4 };

// The number given to each helper is the device's function number, so it is part of the protocol
// and must not be renumbered to suit the order of the methods.
class Feature0500iHeadsetAudio final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0500;
  using Feature::Feature;

  bool getMute(bool& muted) { return getBool(0, muted); }
  bool setMute(bool muted) { return setBool(1, muted); }
  // 0x03 gives 3; 0x13 and 0xF3 give -3.
  bool getSidetoneLevel(std::int8_t& level);
  // Sends the byte unchanged, whereas getSidetoneLevel decodes a sign from the upper four bits. A
  // value that was read as negative can't simply be cast and written back: -3 would be sent as
  // 0xFD, which reads back as -13.
  bool setSidetoneLevel(std::uint8_t level) { return setByte(3, level); }
  bool getAnc(std::uint8_t& status) { return getByte(4, status); }
  bool setAnc(std::uint8_t status) { return setByte(5, status); }
  bool setSidetoneEnabled(bool enabled) { return setBool(6, enabled); }
  // The two values are meaningful after a true return; on failure none of the three outputs is
  // written.
  bool getSbcBitpool(bool& enabled, std::uint8_t& value1, std::uint8_t& value2);
  bool setSbcBitpoolEnabled(bool enabled) { return setBool(8, enabled); }
  bool getAncCustomization(AncCustomization& customization);
  bool setAncCustomization(const AncCustomization& customization);
  // The order of the arguments fixes the slots that onEvent reads with get<0> to get<3>. The
  // second and fourth have the same type, so swapping them would still compile but send noise
  // cancellation events to the sidetone listener.
  void subscribe(std::function<void(bool)> mute, std::function<void(std::uint8_t)> anc,
                 std::function<void(const AncCustomization&)> ancCustomization, std::function<void(std::uint8_t)> sidetoneLevel) {
    m_callbacks.subscribe(std::move(mute), std::move(anc), std::move(ancCustomization), std::move(sidetoneLevel));
  }
  void unsubscribe() { m_callbacks.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  // Mute, noise cancellation, its customisation and the sidetone level.
  GuardedCallbacks<std::function<void(bool)>, std::function<void(std::uint8_t)>, std::function<void(const AncCustomization&)>,
                   std::function<void(std::uint8_t)>>
      m_callbacks;
};

// The hosts are looked up by index first; the address from such an entry is then what the name,
// status, mute and removal calls take.
class Feature0501iHeadsetBtConnInfo final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0501;
  using DeviceStatusCallback = std::function<void(hardware_device::BluetoothAddress, bool connected)>;
  using AudioStatusCallback = std::function<void(hardware_device::BluetoothAddress, std::uint8_t status)>;
  using Feature::Feature;

  bool getConnectedDeviceCount(std::uint8_t& count) { return getByte(0, count); }
  // Fails if the answer is shorter than a full entry. An unrecognised host kind is not a failure:
  // the call returns true with type Unknown and a valid address field.
  bool getConnectedDevice(std::uint8_t index, hardware_device::BluetoothAddress& address, BtHostType& type);
  bool getDeviceName(const hardware_device::BluetoothAddress& address, std::string& name);
  bool getConnectionStatus(const hardware_device::BluetoothAddress& address, bool& connected);
  bool getActiveAudioDevice(hardware_device::BluetoothAddress& address, std::uint8_t& status);
  bool getVersionInfo(std::uint16_t& number, hardware_device::FirmwareVersion& version);
  bool getA2dpMute(const hardware_device::BluetoothAddress& address, bool& muted);
  bool setA2dpMute(const hardware_device::BluetoothAddress& address, bool muted);
  bool getPairedDeviceCount(std::uint8_t& count) { return getByte(9, count); }
  bool getPairedDevice(std::uint8_t index, hardware_device::BluetoothAddress& address, BtHostType& type);
  bool removePairedDevice(const hardware_device::BluetoothAddress& address);
  // Slot 0 serves the connection events and slot 1 the audio status events, matching get<0> and
  // get<1> in onEvent.
  void subscribe(DeviceStatusCallback deviceStatus, AudioStatusCallback audioStatus) {
    m_callbacks.subscribe(std::move(deviceStatus), std::move(audioStatus));
  }
  void unsubscribe() { m_callbacks.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  // Every function but the two counts waits 2000 ms.
  bool request(std::uint8_t function, const std::vector<std::uint8_t>& params, std::vector<std::uint8_t>& answer);
  // Fetches one entry from the list that the function number selects, so both lists are decoded in
  // the same way.
  bool host_entry(std::uint8_t function, std::uint8_t index, hardware_device::BluetoothAddress& address, BtHostType& type);

  GuardedCallbacks<DeviceStatusCallback, AudioStatusCallback> m_callbacks;
};

}  // namespace vortelpp
