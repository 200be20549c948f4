// The colours of single lighting zones (0x8081), in several encodings that pack many zones
// into one request of at most 16 parameter bytes: (zone, colour) entries, a run of five
// consecutive zones, runs of eight or ten zones with 5- or 4-bit colour deltas, zone ranges,
// and a list of zones sharing one colour; frameEnd closes a frame of such writes.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"
#include "agent/devices/vexo/protocol/rgb_records.h"

namespace vexo {

struct PerKeyColor {
  std::uint8_t zoneId = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct PerKeyRange {
  std::uint8_t firstZoneId = 0;
  std::uint8_t lastZoneId = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// Three 5-bit fields in the low 16 bits: red 0-4, green 5-9, blue 10-14.
struct DeltaRgb5 {
  std::uint32_t bits = 0;
  static DeltaRgb5 of(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return {static_cast<std::uint32_t>((red & 0x1F) | (green & 0x1F) << 5 | (blue & 0x1F) << 10)};
  }
  std::uint8_t red() const { return bits & 0x1F; }
  std::uint8_t green() const { return (bits >> 5) & 0x1F; }
  std::uint8_t blue() const { return (bits >> 10) & 0x1F; }
};

// Three 4-bit fields in the low 16 bits: red 0-3, green 4-7, blue 8-11.
struct DeltaRgb4 {
  std::uint32_t bits = 0;
  static DeltaRgb4 of(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return {static_cast<std::uint32_t>((red & 0x0F) | (green & 0x0F) << 4 | (blue & 0x0F) << 8)};
  }
  std::uint8_t red() const { return bits & 0x0F; }
  std::uint8_t green() const { return (bits >> 4) & 0x0F; }
  std::uint8_t blue() const { return (bits >> 8) & 0x0F; }
};

class Feature8081PerKeyLighting : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x8081;
  static constexpr std::uint8_t end_of_list = 0xFF;
  using Feature::Feature;

  // Appends the supported zone ids of pages 0, 1 and 2.
  bool getInfo(std::vector<std::uint8_t>& zone_ids, int timeout_ms);
  bool setIndividualRgbZones(const std::vector<PerKeyColor>& zones, int timeout_ms);
  bool setConsecutiveRgbZones(std::uint8_t first_zone, const std::vector<RgbColor>& colors, int timeout_ms);
  bool setConsecutiveRgbZonesDeltaCompression5bit(std::uint8_t first_zone, const std::vector<DeltaRgb5>& deltas,
                                                  int timeout_ms);
  bool setConsecutiveRgbZonesDeltaCompression4bit(std::uint8_t first_zone, const std::vector<DeltaRgb4>& deltas,
                                                  int timeout_ms);
  bool setRangeRgbZones(const std::vector<PerKeyRange>& ranges, int timeout_ms);
  bool setRgbZonesSingleValue(const std::vector<std::uint8_t>& zone_ids, RgbColor color, int timeout_ms);
  bool frameEnd(std::uint8_t first, std::uint16_t second, std::uint16_t third, int timeout_ms);

  // The 16-byte request of the delta forms: the first zone, then each delta's red, green and
  // blue field, most significant bit first.
  static std::vector<std::uint8_t> packDeltas(std::uint8_t first_zone, const std::vector<std::uint32_t>& deltas, int bits);

 private:
  // The two delta forms: count deltas of three bits-wide fields each.
  bool sendDeltas(std::uint8_t function, const char* method, std::uint8_t first_zone, const std::vector<std::uint32_t>& deltas,
                  int bits, std::size_t count, int timeout_ms);
};

}  // namespace vexo
