// Brightness control, the RGB effects feature with its records, and per-key lighting.
#include <gtest/gtest.h>

#include "agent/devices/vexo/protocol/brightness_feature.h"
#include "agent/devices/vexo/protocol/per_key_lighting_feature.h"
#include "agent/devices/vexo/protocol/rgb_effects_feature.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vexo {
namespace {

using testing::bytes;
using testing::scripted_device;

// Replies and requests are matched by order alone: each call takes the next queued reply, and
// params(n) counts requests from 0 over the whole test.
TEST(VexoBrightness, InfoLevelsAndTheTwoReadingsOfOnOff) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature8040BrightnessControl brightness(device, 3);
  BrightnessControlInfo info;
  device.reply({0x00, 0x64, 0x0A, 0x1F, 0x00, 0x01, 0x00});
  ASSERT_TRUE(brightness.getInfo(info, 2000));
  EXPECT_EQ(info.maxBrightness, 100);
  EXPECT_EQ(info.steps, 10);
  EXPECT_EQ(info.minBrightness, 1);
  EXPECT_EQ(info.capabilities, (std::array<bool, 5>{true, true, true, true, true}));
  // Only the last byte differs from the reply before. It is the high byte of the step count, whose
  // low byte is the third: 0x01 and 0x0A give 256 + 10 = 266.
  device.reply({0x00, 0x64, 0x0A, 0x1F, 0x00, 0x01, 0x01});
  ASSERT_TRUE(brightness.getInfo(info, 2000));
  EXPECT_EQ(info.steps, 266);
  // Six bytes are one short of the full answer. The device reported no error, so the failure is
  // logged with code 0.
  device.reply(bytes(6, 0));
  EXPECT_FALSE(brightness.getInfo(info, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8040BrightnessControl::getInfo] Request failed with error code: 0"), 1u);
  bool on = false;
  // A 2 in this answer reads as on, while the same 2 in event 1 further down reads as off. The two
  // decoders can't be merged.
  device.reply({0x02});
  ASSERT_TRUE(brightness.getIllumination(on, 2000));
  EXPECT_TRUE(on);
  device.reply({});
  // 300 is 0x012C, sent high byte first. It is above the maximum of 100 read earlier and still
  // goes out unchanged, so the setter does not clamp.
  ASSERT_TRUE(brightness.setBrightness(300, 2000));
  EXPECT_EQ(device.params(4), (bytes{0x01, 0x2C}));

  brightness.onEvent(0, {0x01});  // no callback: no log
  std::vector<bool> states;
  int external_level = 0;
  brightness.subscribe([&](bool s) { states.push_back(s); }, [](std::uint16_t) {}, nullptr, [&] { ++external_level; });
  brightness.onEvent(1, {0x02});
  // A callback for the level is registered now, so what gets refused and logged is the payload:
  // one byte can't hold a 16-bit level.
  brightness.onEvent(0, {0x01});
  EXPECT_EQ(states, std::vector<bool>{false});
  EXPECT_EQ(log.count("[VEXO][Feature8040BrightnessControl::onBrightnessChangeEvent] Either payload or callback error!"), 1u);
  // Ids 3 and 2 together raise the counter just once, and 5 is logged as unknown.
  brightness.onExternalResponse(3);
  brightness.onExternalResponse(2);
  brightness.onExternalResponse(5);
  EXPECT_EQ(external_level, 1);
  EXPECT_EQ(log.count("[VEXO][Feature8040BrightnessControl::onExternalResponse] Response with unknown id: 5"), 1u);
}

TEST(VexoRgbRecords, DefaultsAndFields) {
  RgbEffectFixed fixed;
  EXPECT_EQ(fixed.effectId(), 1);
  EXPECT_EQ(fixed.params(), (bytes{0x00, 0xC8, 0xFF, 0x00}));
  // The colour fills bytes 0 to 2 and the control value byte 3; each setter leaves the other's
  // bytes alone.
  fixed.setColor({0x12, 0x34, 0x56});
  fixed.setControl(2);
  EXPECT_EQ(fixed.params(), (bytes{0x12, 0x34, 0x56, 0x02}));
  // Three bytes are fewer than this record's four, so they are refused and the old parameters
  // stay. Longer input is accepted and kept whole, as the ten bytes below show; size limits for
  // sending are checked by the feature's write methods.
  EXPECT_FALSE(fixed.setParams({1, 2, 3}));
  EXPECT_EQ(fixed.params().size(), 4u);
  EXPECT_TRUE(fixed.setParams(bytes(10, 7)));
  EXPECT_EQ(fixed.params(), bytes(10, 7));
  // The argument comes from the record itself, so setParams has to cope with input that may alias
  // its own storage.
  EXPECT_TRUE(fixed.setParams(fixed.params()));

  RgbEffectWaveform waveform;
  // After the colour come the period, 0x1388 = 5000 with the high byte first, and the intensity,
  // 0x64 = 100.
  EXPECT_EQ(waveform.params(), (bytes{0x00, 0xC8, 0xFF, 0x13, 0x88, 0x00, 0x64}));
  EXPECT_EQ(waveform.period(), 5000);
  // An intensity above 100 must not reach the parameters; the byte stays at 0x64.
  waveform.setIntensity(150);
  EXPECT_EQ(waveform.params()[6], 0x64);

  RgbEffectCycling cycling;
  // The period is stored as a count of units, rounded down: 1005 / 10 gives 100 (0x0064), which
  // reads back as 100 * 10 = 1000. The unit has to be set before the period for this to work.
  cycling.setPeriodUnit(10);
  cycling.setPeriod(1005);
  EXPECT_EQ(cycling.params()[5], 0x00);
  EXPECT_EQ(cycling.params()[6], 0x64);
  EXPECT_EQ(cycling.period(), 1000);
  // A unit of 0 must not be used as a divisor; the stored period becomes 0 instead.
  cycling.setPeriodUnit(0);
  cycling.setPeriod(1005);
  EXPECT_EQ(cycling.params()[6], 0x00);

  RgbEffectColorWave wave;
  wave.setPeriodUnit(1);
  // The two period bytes are not adjacent in this record: the low byte 0x34 sits at index 6, the
  // high byte 0x12 at index 9.
  wave.setPeriod(0x1234);
  EXPECT_EQ(wave.params()[6], 0x34);
  EXPECT_EQ(wave.params()[9], 0x12);

  RgbEffectColorWaveS wave_s;
  wave_s.setDirection(8);
  EXPECT_EQ(wave_s.params()[9], 0x08);
  EXPECT_EQ(wave_s.period(), 5000);
  EXPECT_EQ(wave_s.saturation(), 255);

  RgbEffectFormulaBasedActive formula;
  // This default colour differs from the 0, 200, 255 of the fixed and waveform records, so the
  // defaults can't share one constant.
  EXPECT_EQ(formula.color(), (RgbColor{0, 184, 252}));
  EXPECT_EQ(formula.period(), 3000);
  EXPECT_EQ(formula.intensity(), 100);
  // 0x0015 is binary 10101; flags are listed from the lowest bit up.
  formula.setCapabilities(0x0015);
  EXPECT_EQ(formula.capabilityFlags(), (std::vector<bool>{true, false, true, false, true}));

  LedBinBrightness bin;
  // Each value takes two bytes, high byte first, at twice its index.
  bin.setValue(0, 1);
  bin.setValue(1, 2);
  bin.setValue(2, 3);
  EXPECT_EQ(bin.params(), (bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x03}));
  EXPECT_EQ(bin.ledBinIndex(), 3);
  LedBinValueBrightness raw;
  // Five bytes make a 40-bit number, high byte first, so the accessor's type has to be wider than
  // 32 bits.
  raw.setRawBytes(0x0102030405);
  EXPECT_EQ(raw.params(), (bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(raw.rawBytes(), 0x0102030405u);

  NvCapabilityActiveDimming dimming;
  // Dimming caps the value at 100 (0x64), while the ramp-down record below keeps 200. The cap
  // belongs to the single record, not to a common setter.
  dimming.setValue1(200);
  EXPECT_EQ(dimming.params(), (bytes{0x00, 0x64}));
  EXPECT_EQ(dimming.capabilityId(), 0x0010);
  NvCapabilityRampDownToOFF ramp;
  ramp.setValue1(200);
  EXPECT_EQ(ramp.params()[1], 200);
}

TEST(VexoRgbRecords, EveryEffectIdHasItsDefaultLength) {
  // Pairs of effect id and default parameter length. The longest is 10, which is also the most
  // that setRgbClusterEffect sends; ids 17 and 18 are a gap in the range.
  const std::pair<int, std::size_t> kinds[] = {{0, 0},   {1, 4},   {2, 4},   {3, 8},   {4, 10}, {5, 6},  {6, 8},
                                               {7, 0},   {8, 0},   {9, 0},   {10, 7},  {11, 6}, {12, 8}, {13, 10},
                                               {14, 9},  {15, 8},  {16, 8},  {19, 0},  {20, 8}, {21, 9}, {22, 10},
                                               {23, 8},  {24, 9},  {25, 9}};
  for (const auto& [id, length] : kinds) {
    auto effect = makeRgbEffect(static_cast<std::uint16_t>(id));
    // Has to stop the test on failure, since the next lines dereference the pointer.
    ASSERT_NE(effect, nullptr) << id;
    EXPECT_EQ(effect->effectId(), id);
    EXPECT_EQ(effect->params().size(), length) << id;
  }
  // An unknown id gives null, which getRgbClusterInfo relies on to skip effects it can't
  // represent.
  for (int id : {17, 18, 26, 0x1234}) EXPECT_EQ(makeRgbEffect(static_cast<std::uint16_t>(id)), nullptr) << id;
}

TEST(VexoRgbEffects, DeviceAndClusterInformation) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature8071RGBEffects rgb(device, 5);
  std::uint8_t first = 0, clusters = 0;
  RgbEffectsDeviceInfo info;
  // A leftover value that must vanish: the read replaces the list and does not append to it.
  info.nvCapabilities = {99};
  // The capability word 0x0045 has bits 0, 2 and 6 set and is returned as the masks 1, 4 and 64.
  // The next word, 0x0001, sets the first device flag, and the last byte is the device value.
  device.reply({0xFF, 0x00, 0x02, 0x00, 0x45, 0x00, 0x01, 0x07});
  ASSERT_TRUE(rgb.getDeviceInfo(first, clusters, info, 2000));
  EXPECT_EQ(device.params(0), (bytes{0xFF, 0xFF, 0x00}));
  EXPECT_EQ(clusters, 2);
  EXPECT_EQ(info.nvCapabilities, (std::vector<std::uint16_t>{1, 4, 64}));
  EXPECT_EQ(info.deviceFlags, (std::array<bool, 6>{true, false, false, false, false, false}));
  EXPECT_EQ(info.deviceValue, 7);

  RgbClusterInfo cluster;
  // Byte 4 is the effect count. With 0 there, the read ends after this one request.
  device.reply({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  ASSERT_TRUE(rgb.getRgbClusterInfo(1, cluster, 2000));
  EXPECT_TRUE(cluster.effects.empty());
  EXPECT_EQ(device.requests.size(), 2u);
  // Three effects, the second of an unknown kind.
  device.reply({0x00, 0x09, 0x00, 0x03, 0x03, 0x05, 0x01, 0x00});
  // One answer per effect: cluster index, effect index, then effect id, capabilities and period
  // unit as 16-bit values with the high byte first.
  device.reply({0x00, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00});
  // Id 0x0011 is 17, which has no record. The effect is logged and left out, but the read goes on;
  // effects are keyed by their index, so the third one stays at key 2.
  device.reply({0x00, 0x01, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00});
  // Capabilities 0xC007 have bits 0, 1, 2, 14 and 15 set, and all five flags of this effect come
  // out true. The unit is 0x000A = 10.
  device.reply({0x00, 0x02, 0x00, 0x03, 0xC0, 0x07, 0x00, 0x0A});
  ASSERT_TRUE(rgb.getRgbClusterInfo(0, cluster, 2000));
  EXPECT_EQ(device.params(3), (bytes{0x00, 0x00, 0x00}));
  EXPECT_EQ(device.params(5), (bytes{0x00, 0x02, 0x00}));
  EXPECT_EQ(log.count("[VEXO][Feature8071RGBEffects::getRgbClusterInfo] Reported effect with unknown effectId: 17"), 1u);
  ASSERT_EQ(cluster.effects.size(), 2u);
  EXPECT_EQ(cluster.effects.count(1), 0u);
  EXPECT_EQ(cluster.effects.at(0)->effectId(), 1);
  auto* cycling = dynamic_cast<RgbEffectCycling*>(cluster.effects.at(2).get());
  ASSERT_NE(cycling, nullptr);
  EXPECT_EQ(cycling->getPeriodUnit(), 10);
  EXPECT_EQ(cycling->capabilityFlags(), (std::vector<bool>{true, true, true, true, true}));
  EXPECT_EQ(cluster.byte1, 9);
  EXPECT_TRUE(cluster.byte6Set);
  // An effect answer for another index fails the read.
  device.reply({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
  // The request asked for effect 0 and the answer names effect 1. Accepting it would file the data
  // under the wrong effect.
  device.reply({0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
  EXPECT_FALSE(rgb.getRgbClusterInfo(0, cluster, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8071RGBEffects::getRgbClusterInfo] Response contains wrong rgbClusterIndex: 0 or "
                      "effectIndex: 1"),
            1u);
}

TEST(VexoRgbEffects, WritesAndTheirSizeLimits) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature8071RGBEffects rgb(device, 5);
  RgbEffectFixed fixed;
  device.reply({});
  ASSERT_TRUE(rgb.setRgbClusterEffect(0, 2, fixed, true, true, 0, 2000));
  // Cluster and effect index, ten parameter bytes, then the two booleans as bits 0 and 1. The four
  // parameters are filled up with zeros so that the flags stay at byte 12.
  EXPECT_EQ(device.params(0), (bytes{0x00, 0x02, 0x00, 0xC8, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0x03}));
  RgbEffectFixed oversized;
  ASSERT_TRUE(oversized.setParams(bytes(11, 1)));
  // Eleven bytes don't fit the ten-byte field. The write is refused before anything is sent, so
  // the request count stays at 1.
  EXPECT_FALSE(rgb.setRgbClusterEffect(0, 2, oversized, false, false, 0, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8071RGBEffects::setRgbClusterEffect] Effect params wrong size: 11"), 1u);
  EXPECT_EQ(device.requests.size(), 1u);
  device.reply({0x01});
  // Each group of booleans becomes one byte, first entry in the lowest bit: true, true is 3 and
  // true, false, true is 5.
  ASSERT_TRUE(rgb.setSwControl({true, true}, {true, false, true}, 2000));
  EXPECT_EQ(device.params(1), (bytes{0x01, 0x03, 0x05}));
  device.reply({});
  // The signed value goes out as 16-bit two's complement, high byte first: -2 is 0xFFFE.
  ASSERT_TRUE(rgb.setEffectSyncCorrection(0, -2, 2000));
  EXPECT_EQ(device.params(2), (bytes{0x00, 0x00, 0xFF, 0xFE}));
  // An answer starting with 0 does not confirm the write, so the call fails although the exchange
  // itself succeeded.
  device.reply({0x00});
  EXPECT_FALSE(rgb.setRgbPowerMode(1, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8071RGBEffects::setRgbPowerMode] Response contains wrong setter: 0"), 1u);

  NvCapabilityBootUpEffect boot;
  // Three leading bytes repeat the request, and seven parameters follow. The colour is read from
  // the second to fourth of them, hence 2, 3, 4.
  device.reply({0x00, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7});
  ASSERT_TRUE(rgb.getNvConfig(boot, 2000));
  EXPECT_EQ(device.params(4), (bytes{0x00, 0x00, 0x01}));
  EXPECT_EQ(boot.color(), (RgbColor{2, 3, 4}));
  // Only two parameter bytes are left after the leading three, too few for the record, so its
  // setParams refuses them and the read fails.
  device.reply({0x00, 0x00, 0x01, 1, 2});
  EXPECT_FALSE(rgb.getNvConfig(boot, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8071RGBEffects::getNvConfig] Could not set capability: 1 with params size: 2"), 1u);
  NvCapabilityDemo demo;
  // The record itself accepts 8 bytes; it is setNvConfig that refuses them.
  ASSERT_TRUE(demo.setParams(bytes(8, 0)));
  EXPECT_FALSE(rgb.setNvConfig(demo, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8071RGBEffects::setNvConfig] Capability params wrong size: 8"), 1u);
  LedBinColorimetricX colorimetric;
  ASSERT_TRUE(colorimetric.setParams(bytes(9, 0)));
  EXPECT_FALSE(rgb.setRgbLedBinInfo(0, colorimetric, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8071RGBEffects::setRgbLedBinInfo] LedBin params wrong size: 9"), 1u);
  LedBinValueColor color_bin;
  device.reply({0x00, 0x02, 0x01, 0xAB, 0xCD});
  ASSERT_TRUE(rgb.getRgbLedBinInfo(2, color_bin, 2000));
  EXPECT_EQ(color_bin.rawBytes(), 0xABCDu);
  // The three writes refused for their size sent nothing, which leaves seven requests.
  EXPECT_EQ(device.requests.size(), 7u);
}

TEST(VexoRgbEffects, EventsAndOtherPrograms) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature8071RGBEffects rgb(device, 5);
  std::vector<RgbClusterChangeData> changes;
  std::vector<std::string> external;
  Feature8071RGBEffects::Callbacks callbacks;
  callbacks.cluster_change = [&](const RgbClusterChangeData& c) { changes.push_back(c); };
  callbacks.external_sync_correction = [&] { external.push_back("sync correction"); };
  callbacks.external_nv_config = [&] { external.push_back("nv config"); };
  rgb.subscribe(callbacks);
  // Twelve bytes are one short: the event needs two indexes, ten parameters and a flag byte.
  rgb.onEvent(2, bytes(12, 1));
  EXPECT_EQ(log.count("[VEXO][Feature8071RGBEffects::onRgbClusterChangeEvent] Either payload or callback error!"), 1u);
  // The final 0x05 has bits 0 and 2 set, so flag0 and flag2 are true and flag1 is false.
  rgb.onEvent(2, {0x01, 0x03, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0x05});
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].clusterIndex, 1);
  EXPECT_EQ(changes[0].effectIndex, 3);
  EXPECT_EQ(changes[0].params, (bytes{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_TRUE(changes[0].flag0 && changes[0].flag2);
  EXPECT_FALSE(changes[0].flag1);
  rgb.onEvent(0, {1});  // empty callback: dropped silently
  // Id 6 reports the sync correction and 3 the nv config. Id 0 adds nothing to the list, and 10 is
  // logged as unknown.
  rgb.onExternalResponse(6);
  rgb.onExternalResponse(3);
  rgb.onExternalResponse(0);
  rgb.onExternalResponse(10);
  EXPECT_EQ(external, (std::vector<std::string>{"sync correction", "nv config"}));
  EXPECT_EQ(log.count("[VEXO][Feature8071RGBEffects::onExternalResponse] Response with unknown id: 10"), 1u);
}

TEST(VexoPerKeyLighting, ZoneBitmaps) {
  hvx::testing::log_watch log;
  // Builds a 16-byte answer with the page number in byte 1 and the bitmap from byte 2 on. Fourteen
  // bitmap bytes cover 112 zones, so a zone id is page * 112 + byte * 8 + bit.
  auto page = [](std::uint8_t p, std::size_t byte, std::uint8_t bits) {
    bytes reply(16, 0);
    reply[1] = p;
    reply[2 + byte] = bits;
    return reply;
  };
  scripted_device device;
  Feature8081PerKeyLighting keys(device, 6);
  std::vector<std::uint8_t> zones;
  // Bit 1 of the first byte on page 0 is zone 1. All three pages are requested even when the later
  // ones are empty.
  device.reply(page(0, 0, 0x02));
  device.reply(page(1, 0, 0x00));
  device.reply(page(2, 0, 0x00));
  ASSERT_TRUE(keys.getInfo(zones, 2000));
  EXPECT_EQ(zones, std::vector<std::uint8_t>{1});
  EXPECT_EQ(device.params(2), (bytes{0x00, 0x02}));
  zones.clear();
  // Bit 0 of page 0 would be zone 0, which is not a valid id, so the whole read fails.
  device.reply(page(0, 0, 0x01));
  EXPECT_FALSE(keys.getInfo(zones, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8081PerKeyLighting::getInfo] Response reported invalid Zone ID as supported: 0"), 1u);
  device.reply(page(0, 0, 0x00));
  device.reply(page(1, 0, 0x00));
  // 2 * 112 + 3 * 8 + 7 = 255. That value also ends the zone lists in the requests, so it can't
  // name a zone.
  device.reply(page(2, 3, 0x80));  // bit 31 of page 2: zone 255
  EXPECT_FALSE(keys.getInfo(zones, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8081PerKeyLighting::getInfo] Response reported invalid Zone ID as supported: 255"), 1u);
  // The page number matches, but 20 bytes are not the expected 16; a longer answer is refused, not
  // cut.
  device.reply(bytes(20, 0));
  EXPECT_FALSE(keys.getInfo(zones, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8081PerKeyLighting::getInfo] Request failed with error code: 0"), 1u);
}

TEST(VexoPerKeyLighting, RequestLayouts) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature8081PerKeyLighting keys(device, 6);
  device.reply({10, 11});
  ASSERT_TRUE(keys.setIndividualRgbZones({{10, 1, 2, 3}, {11, 4, 5, 6}}, 2000));
  // Two zones of four bytes each leave room, so 0xFF closes the list.
  EXPECT_EQ(device.params(0), (bytes{10, 1, 2, 3, 11, 4, 5, 6, 0xFF}));
  device.reply({1, 2, 3, 4});
  // Four zones fill all 16 bytes, and the closing 0xFF is left out.
  ASSERT_TRUE(keys.setIndividualRgbZones({{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}}, 2000));
  EXPECT_EQ(device.params(1).size(), 16u);
  // An empty list and one of five zones are both refused before sending.
  EXPECT_FALSE(keys.setIndividualRgbZones({}, 2000));
  EXPECT_FALSE(keys.setIndividualRgbZones(std::vector<PerKeyColor>(5), 2000));
  device.reply({0x0A});
  ASSERT_TRUE(keys.setRangeRgbZones({{10, 20, 7, 8, 9}}, 2000));
  EXPECT_EQ(device.params(2), (bytes{0x0A, 0x14, 7, 8, 9, 0xFF}));
  // The ends must differ: a range of one zone is refused, so a single zone has to go through
  // another call.
  EXPECT_FALSE(keys.setRangeRgbZones({{20, 20, 0, 0, 0}}, 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8081PerKeyLighting::setRangeRgbZones] The first Zone ID should be less than last Zone "
                      "ID: 20:20"),
            1u);
  // Three colour bytes and 13 zone ids make exactly 16, again without a closing 0xFF. A fourteenth
  // zone no longer fits.
  std::vector<std::uint8_t> thirteen(13);
  for (std::size_t i = 0; i < 13; ++i) thirteen[i] = static_cast<std::uint8_t>(i + 1);
  device.reply({9, 8, 7, 1});
  ASSERT_TRUE(keys.setRgbZonesSingleValue(thirteen, {9, 8, 7}, 2000));
  EXPECT_EQ(device.params(3).size(), 16u);
  EXPECT_NE(device.params(3).back(), 0xFF);
  thirteen.push_back(14);
  EXPECT_FALSE(keys.setRgbZonesSingleValue(thirteen, {9, 8, 7}, 2000));
  EXPECT_EQ(device.requests.size(), 4u);
  device.reply({});
  // The first argument takes one byte, the next two take 16 bits each, high byte first.
  ASSERT_TRUE(keys.frameEnd(1, 1, 0, 2000));
  EXPECT_EQ(device.params(4), (bytes{0x01, 0x00, 0x01, 0x00, 0x00}));
}

TEST(VexoPerKeyLighting, DeltaPacking) {
  hvx::testing::log_watch log;
  scripted_device device;
  Feature8081PerKeyLighting keys(device, 6);
  device.reply({5});
  // Eight zones of 15 bits are 120 bits, which with the zone id fill 16 bytes. Bits are packed
  // from the top with no gaps: 11111 00000 11111 and the first bit of the next zone give F8 3F.
  ASSERT_TRUE(keys.setConsecutiveRgbZonesDeltaCompression5bit(5, std::vector<DeltaRgb5>(8, DeltaRgb5::of(31, 0, 31)), 2000));
  EXPECT_EQ(device.params(0),
            (bytes{0x05, 0xF8, 0x3F, 0xF0, 0x7F, 0xE0, 0xFF, 0xC1, 0xFF, 0x83, 0xFF, 0x07, 0xFE, 0x0F, 0xFC, 0x1F}));
  device.reply({5});
  // Ten zones of 12 bits are again 15 bytes. Two zones share three bytes: F0F and F0F become F0 FF
  // 0F.
  ASSERT_TRUE(keys.setConsecutiveRgbZonesDeltaCompression4bit(5, std::vector<DeltaRgb4>(10, DeltaRgb4::of(15, 0, 15)), 2000));
  EXPECT_EQ(device.params(1), (bytes{0x05, 0xF0, 0xFF, 0x0F, 0xF0, 0xFF, 0x0F, 0xF0, 0xFF, 0x0F, 0xF0, 0xFF, 0x0F, 0xF0,
                                     0xFF, 0x0F}));
  // The group size is fixed, so both a smaller and a larger group are refused unsent.
  EXPECT_FALSE(keys.setConsecutiveRgbZonesDeltaCompression5bit(5, std::vector<DeltaRgb5>(7), 2000));
  EXPECT_FALSE(keys.setConsecutiveRgbZonesDeltaCompression4bit(5, std::vector<DeltaRgb4>(11), 2000));
  EXPECT_EQ(log.count("[VEXO][Feature8081PerKeyLighting::setConsecutiveRgbZonesDeltaCompression5bit] Requires to set a group "
                      "of 8 delta RGB Zones: 7"),
            1u);
  EXPECT_EQ(log.count("[VEXO][Feature8081PerKeyLighting::setConsecutiveRgbZonesDeltaCompression4bit] Requires to set a group "
                      "of 10 delta RGB Zones: 11"),
            1u);
  EXPECT_EQ(device.requests.size(), 2u);
  // The answer names zone 6 where the request began at 5, so the call fails after sending: 1 + 5 *
  // 3 = 16 bytes went out.
  device.reply({6});
  EXPECT_FALSE(keys.setConsecutiveRgbZones(5, std::vector<RgbColor>(5), 2000));
  EXPECT_EQ(device.params(2).size(), 16u);
}

}  // namespace
}  // namespace vexo
