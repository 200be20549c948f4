// A speakerphone's own Bluetooth radio (0x0306): scanning, pairing and numbered slots of peers,
// their connections and the audio switch; and, on a thread of its own, the protocol device's
// table of bridged peripherals kept in step with the connected slots.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/records.h"

namespace vortelpp {

struct BluetoothState {
  std::uint32_t connectedSlots = 0;  // bit i: slot i is connected
  std::uint32_t changedSlots = 0;
  bool operator==(const BluetoothState&) const = default;
};

enum class PairingState : std::uint8_t {};  // the device's value; 2 while a scan runs
enum class SwitchMode : std::uint8_t {};

struct AudioStateInfo {
  std::uint8_t byte0 = 0;
  std::uint8_t byte1 = 0;
};

struct SpeakerPhoneCapability {
  std::uint8_t byte0 = 0;
  std::uint8_t byte1 = 0;
  std::uint8_t flagBit1 = 0;
  std::uint8_t flagBit0 = 0;
};

class Feature0306iBTSpeakerPhone final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0306;
  using ScanResultCallback = std::function<void(const BluetoothInfo&)>;
  using AudioStateCallback = std::function<void(const AudioStateInfo&)>;
  using ConnectionStateCallback = std::function<void(std::uint32_t connectedSlots, std::uint32_t changedSlots)>;
  using PairingStateCallback = std::function<void(PairingState, std::uint32_t pairedSlots, std::uint32_t changedSlots)>;

  Feature0306iBTSpeakerPhone(IVppDevice& device, int index)
      : Feature(device, index),
        m_phone(device),
        m_loop(m_callbacks.mutex(), m_stop, "Feature0306iBTSpeakerPhone", "connection loop", "connection events") {}
  // Stops and joins the loop thread; connection states still queued are dropped.
  ~Feature0306iBTSpeakerPhone() override;

  // Starts the loop thread, which registers the slots already connected.
  void init() override;
  bool getInfo(SpeakerPhoneCapability& capability);
  bool getAudioState(AudioStateInfo& state);
  bool getConnectionState(std::uint32_t& connectedSlots, std::uint32_t& changedSlots);
  bool getPairingState(PairingState& state, std::uint32_t& pairedSlots, std::uint32_t& changedSlots);
  bool setAudio(SwitchMode mode);
  bool scan(std::uint16_t seconds);
  bool pair(const hardware_device::BluetoothAddress& address);
  bool goDiscoverable(std::uint16_t duration);
  bool cancel();
  bool connect(std::uint8_t selector, std::uint8_t slot);
  bool disconnect(std::uint8_t selector, std::uint8_t slot);
  bool unpair(std::uint8_t selector, std::uint8_t slot);
  bool getPairedDeviceInfo(std::uint8_t selector, std::uint8_t slot, BluetoothInfo& info);
  // Replaces all four callbacks (an empty function clears one).
  void subscribe(ScanResultCallback scanResult, AudioStateCallback audioState, ConnectionStateCallback connectionState,
                 PairingStateCallback pairingState) {
    m_callbacks.subscribe(std::move(scanResult), std::move(audioState), std::move(connectionState), std::move(pairingState));
  }
  void unsubscribe() { m_callbacks.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  bool request(std::uint8_t function, const std::vector<std::uint8_t>& params, std::vector<std::uint8_t>& answer);
  bool command(std::uint8_t function, const std::vector<std::uint8_t>& params);
  void loop();
  // With the callbacks' mutex held: starts the loop unless it runs or the feature stops. A thread
  // the system refuses is asked for again on the timer (FeatureLoop); the loop's first act reads
  // the connection state, so it catches up with what it missed, the peripherals connected at the
  // start among them.
  void start_loop_locked();
  void handle_connection_updates(const BluetoothState& state, BluetoothState& last);

  IVppDevice& m_phone;
  // Its mutex also guards the stop flag and the pending states.
  GuardedCallbacks<ScanResultCallback, AudioStateCallback, ConnectionStateCallback, PairingStateCallback> m_callbacks;
  bool m_stop = false;
  std::deque<BluetoothState> m_pending;
  std::condition_variable m_wakeup;
  FeatureLoop m_loop;
};

// A scan result (at least 14 bytes) or a paired slot's record (at least 10); false when too short.
bool readScanResult(const std::vector<std::uint8_t>& record, BluetoothInfo& info);
bool readPairedRecord(const std::vector<std::uint8_t>& record, BluetoothInfo& info);

}  // namespace vortelpp
