// The answers of Vortel features that carry lengths, counts or records (names, versions,
// connection history, button tables, EQ lists, the DFU state, speakerphone records) and the
// features' events, each from the fuzz input through the feature's own getter.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "agent/devices/vortel/protocol/battery_sleep_earcon.h"
#include "agent/devices/vortel/protocol/bridge_feature.h"
#include "agent/devices/vortel/protocol/button_config_feature.h"
#include "agent/devices/vortel/protocol/device_control_features.h"
#include "agent/devices/vortel/protocol/dfu_features.h"
#include "agent/devices/vortel/protocol/earbud_features.h"
#include "agent/devices/vortel/protocol/eq_features.h"
#include "agent/devices/vortel/protocol/headset_audio_features.h"
#include "agent/devices/vortel/protocol/headset_eq_features.h"
#include "agent/devices/vortel/protocol/headset_misc_features.h"
#include "agent/devices/vortel/protocol/identity_features.h"
#include "agent/devices/vortel/protocol/speakerphone_feature.h"
#include "fakes/vortel_device.h"

using namespace vortelpp;

// Plays one fuzz input as a run of requests and events against a fake device. The features share
// that device, which is built on the same input object the loop reads, so one stream of bytes
// drives the whole run. An op byte either picks a getter from a table or, with its top bit set,
// hands a payload to a feature's event handler. What the getters return is dropped, since the run
// looks only for crashes and sanitizer reports.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  hvx::fuzz::vortel_device device(in);
  // The second argument differs for each feature, 0 to 18. Features are declared after the device
  // and the input, so they are destroyed before them.
  Feature0000iRoot root(device, 0);
  Feature0100iDeviceInfo info(device, 1);
  Feature0101iDeviceName name(device, 2);
  Feature0104iBatterySOC battery(device, 3);
  Feature0108iAutoSleep sleep(device, 4);
  Feature0109iEarcon earcon(device, 5);
  Feature0003iVortelPPBridge bridge(device, 6);
  Feature063DiHeadsetButtonConfig buttons(device, 7);
  Feature010CiUSBHubControl hub(device, 8);
  Feature0116iDeviceBoolState states(device, 9);
  Feature010AiGenericDFU dfu(device, 10);
  Feature0618iHeadsetBatterySaver saver(device, 11);
  Feature0201iEQSet eq(device, 12);
  Feature020DiAdvancedParaEQ para_eq(device, 13);
  Feature0500iHeadsetAudio audio(device, 14);
  Feature0501iHeadsetBtConnInfo connections(device, 15);
  Feature0504iHeadsetParaEQ user_eq(device, 16);
  Feature0502iHeadsetMisc misc(device, 17);
  Feature0306iBTSpeakerPhone speakerphone(device, 18);

  // A fixed address serves the lookups by address, so no input bytes are spent on the question
  // itself.
  const hardware_device::BluetoothAddress address{1, 2, 3, 4, 5, 6};
  // The op byte is an index into this table: op 3 asks for the firmware version of the component
  // given by the next input byte. An entry put in the middle shifts the later indexes and changes
  // what saved inputs do. The lambdas capture by reference, so they must not outlive the locals
  // above.
  const std::vector<std::function<void()>> calls = {
      [&] { FeatureInfo v; root.getFeature(0x0100, v, 100); },
      [&] { HardwareInfo v; info.getHardwareInfo(v, 100); },
      [&] { hardware_device::FirmwareVersion v; info.getFirmwareVersion(std::nullopt, v, 100); },
      [&] { hardware_device::FirmwareVersion v; info.getFirmwareVersion(in.byte(), v, 100); },
      [&] { std::string v; info.getSerialNumber(v, 100); },
      [&] { std::string v; std::uint8_t m = 0; name.getName(v, m); },
      [&] { int v = 0; name.getMaxNameLength(v); },
      [&] { BatteryStatus v; battery.getBatteryStatus(v); },
      [&] { std::uint16_t a = 0; std::optional<std::uint16_t> b, c; sleep.getSleepTimer(a, b, c); },
      [&] { std::vector<std::uint8_t> v; earcon.getSupportedLanguages(v); },
      [&] { std::uint16_t mtu = 0, mask = 0; std::uint8_t type = 0; bridge.getConnectionInfo(mtu, mask, type); },
      [&] { std::vector<ButtonCustomization> v; buttons.getSettings(v); },
      [&] { std::vector<std::uint8_t> a, b, c, d; buttons.getButtonCapability(in.byte(), a, b, c, d); },
      [&] { PortPower v; hub.getPortPower(v); },
      [&] { std::uint8_t v = 0; hub.getHDMIMode(v); },
      [&] { std::vector<std::uint16_t> v; states.getInfo(v); },
      [&] { std::vector<std::uint8_t> v; states.getState(v); },
      [&] { std::uint8_t v = 0; dfu.getInfo(v); },
      [&] { std::uint8_t s = 0; std::uint32_t o = 0; std::uint16_t c = 0; std::array<std::uint8_t, 32> d{}; dfu.getDFUState(s, o, c, d); },
      [&] { std::uint8_t m = 0, f = 0; saver.getEcoMode(m, f); },
      [&] { EQSetData v; eq.getEQSet(v); },
      [&] { std::vector<std::uint8_t> v; eq.getEQSetList(v); },
      [&] { std::vector<EQInfo> v; para_eq.getEQInfo(v); },
      [&] { std::uint8_t v = 0; para_eq.getActiveEq(in.byte(), v); },
      [&] { std::int8_t v = 0; audio.getSidetoneLevel(v); },
      [&] { bool e = false; std::uint8_t a = 0, b = 0; audio.getSbcBitpool(e, a, b); },
      [&] { AncCustomization v; audio.getAncCustomization(v); },
      [&] { hardware_device::BluetoothAddress a; BtHostType t; connections.getConnectedDevice(in.byte(), a, t); },
      [&] { std::string v; connections.getDeviceName(address, v); },
      [&] { bool v = false; connections.getConnectionStatus(address, v); },
      [&] { hardware_device::BluetoothAddress a; std::uint8_t s = 0; connections.getActiveAudioDevice(a, s); },
      [&] { std::uint16_t n = 0; hardware_device::FirmwareVersion v; connections.getVersionInfo(n, v); },
      [&] { hardware_device::BluetoothAddress a; BtHostType t; connections.getPairedDevice(in.byte(), a, t); },
      [&] { Feature0504iHeadsetParaEQ::EQSetting v; user_eq.getUserEQ(v); },
      [&] { std::vector<std::uint32_t> v; misc.getButtonGeneralSettings(v); },
      [&] { std::vector<std::uint8_t> a, b, c, d; misc.getButtonCapability(in.byte(), a, b, c, d); },
      [&] { std::uint32_t v = 0; misc.getButtonCustomization(in.byte(), v); },
      [&] { SpeakerPhoneCapability v; speakerphone.getInfo(v); },
      [&] { AudioStateInfo v; speakerphone.getAudioState(v); },
      [&] { std::uint32_t a = 0, b = 0; speakerphone.getConnectionState(a, b); },
      [&] { PairingState s; std::uint32_t a = 0, b = 0; speakerphone.getPairingState(s, a, b); },
      [&] { BluetoothInfo v; const auto selector = in.byte(); speakerphone.getPairedDeviceInfo(selector, in.byte(), v); },
      [&] { BluetoothInfo v; readScanResult(in.chunk(), v); },
      [&] { BluetoothInfo v; readPairedRecord(in.chunk(), v); },
  };
  // Events of the features whose handlers read their payloads (no callbacks subscribed).
  std::vector<Feature*> with_events = {&name, &battery, &buttons, &eq, &para_eq, &audio,
                                       &connections, &user_eq, &misc, &saver};
  // A pass starts by taking one byte, so the loop moves on even when the op selects nothing.
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    // The table has 44 entries: ops 0 to 43 make a call, 44 to 127 do nothing and 128 to 255
    // deliver an event. The table can grow to 128 entries before it takes values from the events.
    if (op < calls.size()) {
      calls[op]();
    } else if (op >= 0x80) {
      // The remainder spreads the upper half over the ten features: op 128 gives 128 % 10 = 8,
      // which is misc, and op 130 gives 0, which is name. A longer list changes this mapping for
      // saved inputs.
      Feature* feature = with_events[op % with_events.size()];
      // Read in a statement of its own because C++ does not fix the order in which call arguments
      // are evaluated. Taken inside the call below, this byte and the chunk could swap places
      // between compilers.
      const std::uint8_t function = in.byte();
      feature->onEvent(function, in.chunk());
    }
  }
  return 0;
}
