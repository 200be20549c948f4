// The gesture record reader.
#include "platform/input/gesture_record.hpp"

#include <cstring>

namespace hvx::platform::input {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

std::optional<gesture_fields> read_gesture_record(const std::vector<std::uint8_t>& record) {
  if (record.size() < 4) return std::nullopt;
  gesture_fields fields;
  std::size_t at = 4;
  while (at < record.size()) {
    if (record.size() - at < 4) return std::nullopt;
    std::size_t const count = (std::size_t(record[at]) << 8) | record[at + 1];
    std::uint8_t const type = record[at + 2];
    int const field = record[at + 3];
    at += 4;
    std::size_t width = 0;
    switch (type) {
      case 0x40:
      case 0xC0:
        width = 4;
        break;
      case 0x00:
        width = 8;
        break;
      case 0x10:
        width = 1;
        break;
      default:
        return std::nullopt;
    }
    if (count > (record.size() - at) / width) return std::nullopt;
    const std::uint8_t* values = record.data() + at;
    if (count > 0) {
      if (type == 0x40) {
        fields.integers.emplace(field, std::int32_t(be32(values)));
      } else if (type == 0xC0) {
        std::uint32_t bits = be32(values);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        fields.floats.emplace(field, f);
      } else if (type == 0x00) {
        std::uint64_t low = be32(values), high = be32(values + 4);
        fields.integers.emplace(field, std::int64_t((high << 32) | low));
      }
    }
    if (type == 0x10) fields.raw.emplace(field, std::vector<std::uint8_t>(values, values + count));
    at += count * width;
  }
  return fields;
}

}  // namespace hvx::platform::input
