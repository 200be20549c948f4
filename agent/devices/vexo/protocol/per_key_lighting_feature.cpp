// The per-key lighting feature.
#include "agent/devices/vexo/protocol/per_key_lighting_feature.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;

namespace {
// Builds the requests for functions 0 to 7 of the lighting feature and checks their replies.
// getInfo collects the zone ids that the setters can then address. A setter refuses a wrong number
// of entries before sending, packs the rest into at most 16 bytes and compares the ids or colour
// echoed in the reply with what it sent, so true means the echo matched too. The two delta setters
// share sendDeltas and packDeltas. No method here keeps state between calls.
constexpr std::size_t zone_bitmap_bits = 112;  // bytes 2 to 15 of a page
// Neither bound can be a zone id; the upper one has the same value as end_of_list, so as an id it
// would end a list early.
constexpr std::uint8_t invalid_low = 0;
constexpr std::uint8_t invalid_high = 0xFF;
}  // namespace

// Appends without clearing, and ids from earlier pages stay in zone_ids when a later page fails.
// Pass an empty vector for a fresh list and discard its contents on false.
bool Feature8081PerKeyLighting::getInfo(std::vector<std::uint8_t>& zone_ids, int timeout_ms) {
  for (std::uint8_t page = 0; page < 3; ++page) {
    std::vector<std::uint8_t> reply;
    CommandError error = command_error::None;
    // Exactly 16 bytes are required, two echoed bytes and 14 of bitmap, which keeps the indexing
    // below in range. A reply of another size can therefore be logged with an error code of None.
    if (!sendRequestSync(0, {0x00, page}, reply, error, timeout_ms) || reply.size() != 16) {
      log_error("[VEXO][Feature8081PerKeyLighting::getInfo] Request failed with error code: %d\n", error);
      return false;
    }
    // The echo ties the bitmap to the requested page; a reply for another page would shift the ids
    // by a multiple of 112.
    if (reply[0] != 0 || reply[1] != page) {
      log_error("[VEXO][Feature8081PerKeyLighting::getInfo] Response contains wrong type or param: %d:%d\n", reply[0],
                reply[1]);
      return false;
    }
    for (std::size_t k = 0; k < zone_bitmap_bits; ++k) {
      if (!wire::bit(reply[2 + k / 8], static_cast<int>(k % 8))) continue;
      // Pages continue the numbering in steps of 112: bit 5 of page 1 is zone 117, and bit 30 of
      // page 2 is zone 254.
      const auto zone = static_cast<std::uint8_t>((zone_bitmap_bits * page + k) & 0xFF);
      if (zone == invalid_low || zone == invalid_high) {
        log_error("[VEXO][Feature8081PerKeyLighting::getInfo] Response reported invalid Zone ID as supported: %d\n", zone);
        return false;
      }
      zone_ids.push_back(zone);
    }
  }
  return true;
}

// Each zone takes four bytes, so four zones fill the 16 parameter bytes exactly.
bool Feature8081PerKeyLighting::setIndividualRgbZones(const std::vector<PerKeyColor>& zones, int timeout_ms) {
  if (zones.empty() || zones.size() > 4) {
    log_error("[VEXO][Feature8081PerKeyLighting::setIndividualRgbZones] Requires to set from 1 to 4 Zones individually: %d\n",
              static_cast<int>(zones.size()));
    return false;
  }
  std::vector<std::uint8_t> parameters;
  for (const auto& z : zones) parameters.insert(parameters.end(), {z.zoneId, z.red, z.green, z.blue});
  // Three zones give 12 bytes and the marker makes 13; with four there is no room for a marker and
  // the full request ends the list.
  if (zones.size() < 4) parameters.push_back(end_of_list);
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, parameters, reply, zones.size(), error, timeout_ms)) {
    log_error("[VEXO][Feature8081PerKeyLighting::setIndividualRgbZones] Request failed with error code: %d response size: "
              "%zu\n",
              error, reply.size());
    return false;
  }
  // The reply must list the zone ids in the order they were sent. The loop reads as many reply
  // bytes as the count handed to request above.
  for (std::size_t i = 0; i < zones.size(); ++i) {
    if (reply[i] != zones[i].zoneId) {
      log_error("[VEXO][Feature8081PerKeyLighting::setIndividualRgbZones] Response contains wrong Zone ID: %d for index: %d\n",
                reply[i], static_cast<int>(i));
      return false;
    }
  }
  return true;
}

bool Feature8081PerKeyLighting::setConsecutiveRgbZones(std::uint8_t first_zone, const std::vector<RgbColor>& colors,
                                                       int timeout_ms) {
  // One zone byte and five colours of three bytes make 16, so the count is fixed and no end marker
  // is sent.
  if (colors.size() != 5) {
    log_error("[VEXO][Feature8081PerKeyLighting::setConsecutiveRgbZones] Requires to set a group of 5 consecutive RGB Zones: "
              "%d\n",
              static_cast<int>(colors.size()));
    return false;
  }
  std::vector<std::uint8_t> parameters{first_zone};
  for (const auto& c : colors) parameters.insert(parameters.end(), {c.red, c.green, c.blue});
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, parameters, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature8081PerKeyLighting::setConsecutiveRgbZones] Request failed with error code: %d response size: "
              "%zu\n",
              error, reply.size());
    return false;
  }
  if (reply[0] != first_zone) {
    log_error("[VEXO][Feature8081PerKeyLighting::setConsecutiveRgbZones] Response contains wrong Zone ID: %d\n", reply[0]);
    return false;
  }
  return true;
}

// Does no bounds check: the deltas must fit the 120 bits after the zone byte, or the writes run
// past the vector. Eight deltas of 3 x 5 bits and ten of 3 x 4 bits both use exactly 120.
std::vector<std::uint8_t> Feature8081PerKeyLighting::packDeltas(std::uint8_t first_zone,
                                                                const std::vector<std::uint32_t>& deltas, int bits) {
  std::vector<std::uint8_t> request(16, 0);
  request[0] = first_zone;
  // Counts bits, not bytes, and starts behind the zone byte.
  std::size_t cursor = 8;
  // Fields may cross a byte boundary. With 5 bits, a red of 1 sets 0x08 in request[1]; a green of
  // 31 then adds the low three bits there, making 0x0F, and puts 0xC0 into request[2].
  const auto write_field = [&](std::uint32_t field) {
    for (int b = bits - 1; b >= 0; --b, ++cursor)
      if ((field >> b) & 1) request[cursor / 8] = static_cast<std::uint8_t>(request[cursor / 8] | (1u << (7 - cursor % 8)));
  };
  const std::uint32_t mask = (1u << bits) - 1;
  for (std::uint32_t delta : deltas) {
    // Red sits in the lowest bits of a delta but goes out first, so the value cannot be copied to
    // the request as it is.
    write_field(delta & mask);                   // red
    write_field((delta >> bits) & mask);         // green
    write_field((delta >> (2 * bits)) & mask);   // blue
  }
  return request;
}

bool Feature8081PerKeyLighting::sendDeltas(std::uint8_t function, const char* method, std::uint8_t first_zone,
                                           const std::vector<std::uint32_t>& deltas, int bits, std::size_t count,
                                           int timeout_ms) {
  // Has to come before packDeltas, which relies on the count to stay inside its 16 bytes.
  if (deltas.size() != count) {
    log_error("[VEXO][Feature8081PerKeyLighting::%s] Requires to set a group of %d delta RGB Zones: %d\n", method,
              static_cast<int>(count), static_cast<int>(deltas.size()));
    return false;
  }
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(function, packDeltas(first_zone, deltas, bits), reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature8081PerKeyLighting::%s] Request failed with error code: %d response size: %zu\n", method, error,
              reply.size());
    return false;
  }
  // The reply echoes the first zone, and that is what gets compared; the deltas themselves are not
  // confirmed.
  if (reply[0] != first_zone) {
    log_error("[VEXO][Feature8081PerKeyLighting::%s] Response contains wrong Zone ID: %d\n", method, reply[0]);
    return false;
  }
  return true;
}

bool Feature8081PerKeyLighting::setConsecutiveRgbZonesDeltaCompression5bit(std::uint8_t first_zone,
                                                                           const std::vector<DeltaRgb5>& deltas,
                                                                           int timeout_ms) {
  std::vector<std::uint32_t> raw;
  // Unwraps the deltas to plain integers so that both formats can share sendDeltas. The width of 5
  // passed below must match the field layout of DeltaRgb5.
  for (const auto& d : deltas) raw.push_back(d.bits);
  return sendDeltas(3, "setConsecutiveRgbZonesDeltaCompression5bit", first_zone, raw, 5, 8, timeout_ms);
}

bool Feature8081PerKeyLighting::setConsecutiveRgbZonesDeltaCompression4bit(std::uint8_t first_zone,
                                                                           const std::vector<DeltaRgb4>& deltas,
                                                                           int timeout_ms) {
  std::vector<std::uint32_t> raw;
  for (const auto& d : deltas) raw.push_back(d.bits);
  // Fields one bit narrower than in the 5-bit form make room for ten zones instead of eight.
  return sendDeltas(4, "setConsecutiveRgbZonesDeltaCompression4bit", first_zone, raw, 4, 10, timeout_ms);
}

// Each range takes five bytes, so three ranges use 15 of the 16.
bool Feature8081PerKeyLighting::setRangeRgbZones(const std::vector<PerKeyRange>& ranges, int timeout_ms) {
  if (ranges.empty() || ranges.size() > 3) {
    log_error("[VEXO][Feature8081PerKeyLighting::setRangeRgbZones] Requires to set up to 3 ranges of correlative RGB Zones: "
              "%d\n",
              static_cast<int>(ranges.size()));
    return false;
  }
  std::vector<std::uint8_t> parameters;
  for (const auto& r : ranges) {
    // Equal ids are refused as well, so a range such as 7 to 7 fails; a single zone needs one of
    // the list setters. The check runs before sending, so one bad range means that none is
    // applied.
    if (r.firstZoneId >= r.lastZoneId) {
      log_error("[VEXO][Feature8081PerKeyLighting::setRangeRgbZones] The first Zone ID should be less than last Zone ID: "
                "%d:%d\n",
                r.firstZoneId, r.lastZoneId);
      return false;
    }
    parameters.insert(parameters.end(), {r.firstZoneId, r.lastZoneId, r.red, r.green, r.blue});
  }
  // Two ranges give 10 bytes plus the marker; three are the maximum and go out without one.
  if (ranges.size() < 3) parameters.push_back(end_of_list);
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(5, parameters, reply, ranges.size(), error, timeout_ms)) {
    log_error("[VEXO][Feature8081PerKeyLighting::setRangeRgbZones] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  // The reply identifies a range by its first zone; the last zone and the colour are not compared.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (reply[i] != ranges[i].firstZoneId) {
      log_error("[VEXO][Feature8081PerKeyLighting::setRangeRgbZones] Response contains wrong Zone ID: %d for index: %d\n",
                reply[i], static_cast<int>(i));
      return false;
    }
  }
  return true;
}

// Sending the colour once leaves 13 of the 16 bytes for zone ids, against four zones when each has
// its own colour.
bool Feature8081PerKeyLighting::setRgbZonesSingleValue(const std::vector<std::uint8_t>& zone_ids, RgbColor color,
                                                       int timeout_ms) {
  if (zone_ids.empty() || zone_ids.size() > 13) {
    log_error("[VEXO][Feature8081PerKeyLighting::setRgbZonesSingleValue] Requires to set up to 13 RGB zones: %d\n",
              static_cast<int>(zone_ids.size()));
    return false;
  }
  std::vector<std::uint8_t> parameters;
  parameters.reserve(4 + zone_ids.size());
  parameters.push_back(color.red);
  parameters.push_back(color.green);
  parameters.push_back(color.blue);
  parameters.insert(parameters.end(), zone_ids.begin(), zone_ids.end());
  // A full list of 13 ids already reaches 16 bytes, so the marker is added to shorter lists.
  if (zone_ids.size() < 13) parameters.push_back(end_of_list);
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(6, parameters, reply, 4, error, timeout_ms)) {
    log_error("[VEXO][Feature8081PerKeyLighting::setRgbZonesSingleValue] Request failed with error code: %d response size: "
              "%zu\n",
              error, reply.size());
    return false;
  }
  // The first four reply bytes repeat the colour and the first zone id. Ids after the first are
  // not confirmed by this check.
  if (reply[0] != color.red || reply[1] != color.green || reply[2] != color.blue) {
    log_error("[VEXO][Feature8081PerKeyLighting::setRgbZonesSingleValue] Response contains wrong Zones RGB value: %d:%d:%d\n",
              reply[0], reply[1], reply[2]);
    return false;
  }
  if (reply[3] != zone_ids[0]) {
    log_error("[VEXO][Feature8081PerKeyLighting::setRgbZonesSingleValue] Response contains wrong Zone ID: %d\n", reply[3]);
    return false;
  }
  return true;
}

// Sends five bytes: first, then the two 16-bit values in the byte order of wire::put16. Unlike the
// setters, it does not look at the reply's content, so true means just that the request succeeded.
bool Feature8081PerKeyLighting::frameEnd(std::uint8_t first, std::uint16_t second, std::uint16_t third, int timeout_ms) {
  std::vector<std::uint8_t> parameters{first};
  wire::put16(parameters, second);
  wire::put16(parameters, third);
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(7, parameters, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature8081PerKeyLighting::frameEnd] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

}  // namespace vexo
