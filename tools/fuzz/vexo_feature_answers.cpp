// The answers of Vexo features that carry lengths, counts or records (names, firmware
// entities, RGB records and zones, the resumable DFU status, host lists, DPI lists, cookies)
// and the features' events, each from the fuzz input through the feature's own getter.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/devices/vexo/protocol/battery_features.h"
#include "agent/devices/vexo/protocol/brightness_feature.h"
#include "agent/devices/vexo/protocol/firmware_transfer_features.h"
#include "agent/devices/vexo/protocol/haptic_feature.h"
#include "agent/devices/vexo/protocol/host_features.h"
#include "agent/devices/vexo/protocol/identity_features.h"
#include "agent/devices/vexo/protocol/keyboard_features.h"
#include "agent/devices/vexo/protocol/light_features.h"
#include "agent/devices/vexo/protocol/per_key_lighting_feature.h"
#include "agent/devices/vexo/protocol/pointer_features.h"
#include "agent/devices/vexo/protocol/presenter_feature.h"
#include "agent/devices/vexo/protocol/rgb_effects_feature.h"
#include "agent/devices/vexo/protocol/shared_settings_features.h"
#include "agent/devices/vexo/protocol/special_keys_feature.h"
#include "agent/devices/vexo/protocol/wheel_features.h"
#include "fakes/vexo_device.h"

using namespace vexo;

// Runs the input as a small program against one set of feature objects: an op byte picks a getter
// from a table, or a feature that is handed an event, and the bytes after it serve as arguments
// and answers. The objects live for the whole input, so what one op leaves in a feature is still
// there for the next. Results are ignored, since a getter may refuse a bad answer. Nothing is
// caught here, so an exception that escapes a getter ends the run as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  // The device is built on the same `in` that the loop reads its ops from, so answers, arguments
  // and ops come out of one stream. How much one call consumes decides which byte is taken as the
  // next op.
  hvx::fuzz::vexo_device device(in);
  constexpr int t = 100;
  // Each feature gets the device and an index of its own, 0 to 21. The features are declared after
  // the device and so are destroyed before it; keep that order, as they work through it.
  Feature0000Root root(device, 0);
  Feature0003FirmwareInfo firmware(device, 1);
  Feature0005DeviceNameType name(device, 2);
  Feature0007DeviceFriendlyName friendly(device, 3);
  Feature0020ConfigChange config(device, 4);
  Feature00D1ResumableDFU dfu(device, 5);
  Feature1000BatteryUnifiedLevelStatus battery(device, 6);
  Feature1004UnifiedBattery unified(device, 7);
  Feature1814ChangeHost change_host(device, 8);
  Feature1815HostsInfo hosts(device, 9);
  Feature8071RGBEffects rgb(device, 10);
  Feature8081PerKeyLighting per_key(device, 11);
  Feature2201AdjustableDPI dpi(device, 12);
  Feature2121HiResWheel wheel(device, 13);
  Feature2150ThumbWheel thumb(device, 14);
  Feature1B04SpecialKeysMouseButtons keys(device, 15);
  Feature4531MultiPlatform platforms(device, 16);
  Feature1982Backlight backlight(device, 17);
  Feature1A00PresenterControl presenter(device, 18);
  Feature19B0Haptic haptic(device, 19);
  Feature8040BrightnessControl brightness(device, 20);
  Feature1990IlluminationLight light(device, 21);

  // The op byte is the position in this table, from 0 for `root.getFeature` to 52 for
  // `light.getBrightnessInfo`. A new entry belongs at the end, because one put in the middle gives
  // saved inputs another meaning. Outputs are declared inside each entry, so no result is carried
  // over to a later call. An `in.byte()` among the arguments is taken before the getter runs: with
  // op 3, the next byte is the argument of `getFwTypeVersion`, and only then can the answer be
  // read. Entry 13 needs no device and decodes a chunk directly.
  const std::vector<std::function<void()>> calls = {
      [&] { FeatureInfo v; root.getFeature(0x0003, v, t); },
      [&] { std::uint8_t count = 0, model = 0; std::uint32_t unit = 0; bool a = false;
            firmware.getDeviceInfo(count, unit, model, a, t); },
      [&] { std::string v; firmware.getSerialNumber(v, t); },
      [&] { hardware_device::FirmwareVersion v; firmware.getFwTypeVersion(in.byte(), v, t); },
      [&] { std::vector<Feature0003FirmwareInfo::Entity> v; firmware.getMainEntities(v, t); },
      [&] { std::uint8_t v = 0; name.getDeviceNameCount(v, t); },
      [&] { std::string v; name.getDeviceName(v, t); },
      [&] { std::uint8_t a = 0, b = 0, c = 0; friendly.getFriendlyNameLen(a, b, c, t); },
      [&] { std::string v; std::uint8_t m = 0; friendly.getFriendlyName(v, m, t); },
      [&] { std::uint16_t v = 0; config.getConfigurationCookie(v, t); },
      [&] { std::vector<std::uint8_t> v; config.getPersistentCookie(in.byte(), v, t); },
      [&] { bool a = false, b = false, c = false; dfu.getCapabilities(a, b, c, t); },
      [&] { ResumableDfuStatus v; dfu.getDFUStatus(in.byte(), v, t); },
      [&] { ResumableDfuStatus v; to_resumable_dfu_status(in.chunk(), v); },
      [&] { BatteryStatus v; battery.getBatteryLevelStatus(v); },
      [&] { std::uint8_t c = 0; bool a = false, b = false, d = false; battery.getBatteryCapability(c, a, b, d); },
      [&] { bool levels[4]; bool flags[5]; unified.getCapabilities(levels, flags); },
      [&] { UnifiedBatteryStatus v; unified.getStatus(v); },
      [&] { std::uint8_t a = 0, b = 0; bool f = false; change_host.getHostInfo(a, b, f, t); },
      [&] { std::vector<std::uint8_t> v; change_host.getCookies(v, t); },
      [&] { std::uint8_t a = 0, b = 0; Feature1815HostsInfo::Capabilities c{}; hosts.getFeatureInfo(a, b, c, t); },
      [&] { bool p = false; std::uint8_t b2 = 0, b3 = 0, n = 0, b5 = 0; hosts.getHostInfo(in.byte(), p, b2, b3, n, b5, t); },
      [&] { std::string v; hosts.getHostFriendlyName(in.byte(), v, t); },
      [&] { std::uint8_t a = 0, b = 0; std::uint16_t c = 0, d = 0; hosts.getHostOsVersion(in.byte(), a, b, c, d, t); },
      [&] { std::uint8_t a = 0, b = 0; RgbEffectsDeviceInfo v; rgb.getDeviceInfo(a, b, v, t); },
      [&] { RgbClusterInfo v; rgb.getRgbClusterInfo(in.byte(), v, t); },
      [&] { NvCapabilityBootUpEffect v; rgb.getNvConfig(v, t); },
      [&] { NvCapabilityActiveDimming v; rgb.getNvConfig(v, t); },
      [&] { LedBinColorimetricX v; rgb.getRgbLedBinInfo(in.byte(), v, t); },
      [&] { LedBinValueBrightness v; rgb.getRgbLedBinInfo(in.byte(), v, t); },
      [&] { RgbSwControl c; RgbSwNotifications n; rgb.getSwControl(c, n, t); },
      [&] { std::array<std::uint16_t, 3> v{}; rgb.getRgbPowerModeConfig(v, t); },
      [&] { std::vector<std::uint8_t> v; per_key.getInfo(v, t); },
      [&] { std::uint8_t v = 0; dpi.getSensorCount(v, t); },
      [&] { std::vector<std::uint16_t> v; bool r = false; dpi.getSensorDpiList(in.byte(), v, r, t); },
      [&] { std::uint16_t a = 0, b = 0; dpi.getSensorDpi(in.byte(), a, b, t); },
      [&] { std::uint8_t a = 0, b = 0, c = 0; bool d = false, e = false, f = false;
            wheel.getHiResWheelCapability(a, b, c, d, e, f, t); },
      [&] { std::vector<std::uint8_t> v; wheel.getAnalyticsData(v, t); },
      [&] { std::array<std::uint16_t, 3> v{}; std::array<bool, 5> f{}; thumb.getThumbWheelInfo(v, f, t); },
      [&] { std::uint8_t v = 0; keys.getCount(v, t); },
      [&] { std::uint16_t cid = 0; CidInfo v; keys.getCidInfo(in.byte(), cid, v, t); },
      [&] { std::uint16_t r = 0; CidReportingFlags v; keys.getCidReporting(0x00C3, r, v, t); },
      [&] { MultiPlatformInfo v; platforms.getFeatureInfos(v); },
      [&] { PlatformDescriptor v; platforms.getPlatformDescriptor(in.byte(), v); },
      [&] { HostPlatform v; platforms.getHostPlatform(in.byte(), v); },
      [&] { BacklightConfig c; std::array<bool, 8> o{}; std::array<bool, 7> f{}; Feature1982Backlight::Durations d{};
            std::uint8_t l = 0; backlight.getBacklightConfig(c, o, f, d, l); },
      [&] { BacklightInfo v; std::array<std::uint16_t, 4> w{}; backlight.getBacklightInfo(v, w); },
      [&] { PresenterCapabilities v; presenter.getFeatureInfo(v, t); },
      [&] { PresenterSettings v; presenter.getPresenterSettings(v, t); },
      [&] { HapticConfig v; haptic.getConfig(v); },
      [&] { HapticStatus v; haptic.getInfo(v); },
      [&] { BrightnessControlInfo v; brightness.getInfo(v, t); },
      [&] { IlluminationControlInfo v; light.getBrightnessInfo(v, t); },
  };
  // The features that can be handed events, chosen by position here and not by the index they were
  // built with: `dfu` has index 5 but position 2. `root`, `firmware` and `name` are left out and
  // are reached through their getters alone. Adding or moving an entry changes which feature a
  // saved op selects.
  std::vector<Feature*> with_events = {&friendly, &config, &dfu, &battery, &unified, &change_host, &hosts, &rgb,
                                       &per_key, &dpi, &wheel, &thumb, &keys, &platforms, &backlight, &presenter,
                                       &haptic, &brightness, &light};
  // Every pass takes at least the op byte, so ops that match nothing still use up the input and
  // the loop ends.
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    // With 53 entries, ops 0 to 52 call a getter, 53 to 127 do nothing and 128 upwards go to the
    // events. This test comes first, so a table of more than 128 entries would take ops away from
    // the events.
    if (op < calls.size()) {
      calls[op]();
    } else if (op >= 0x80) {
      // The remainder keeps the position inside the list of 19: op 0x80 is 128, which leaves 14
      // and picks `backlight`; op 0xFF is 255, which leaves 8 and picks `per_key`.
      Feature* feature = with_events[op % with_events.size()];
      // Only the low four bits are passed on, so the function number stays within 0 to 15: a byte
      // of 0x2C gives 12.
      const std::uint8_t function = in.byte();
      // Read before the branch, so both kinds of op take up the same input: a function byte, then
      // a chunk.
      const auto payload = in.chunk();
      // Ops 0x80 to 0xBF deliver an event, 0xC0 to 0xFF an external response, which carries no
      // payload. Each half has 64 values, more than the 19 features, so every feature can get both
      // kinds. Op 0xC0 is 192, which leaves 2, so `dfu` gets an external response.
      if (op & 0x40)
        feature->onExternalResponse(function & 0x0F);
      else
        feature->onEvent(function & 0x0F, payload);
    }
  }
  return 0;
}
