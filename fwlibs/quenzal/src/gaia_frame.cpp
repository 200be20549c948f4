// GAIA frames, dongle reports and the receive walk.
#include "gaia_frame.h"

#include <algorithm>

#include "quenzal/quenzal_ids.h"

namespace quenzal::gaia {

namespace {
constexpr std::uint16_t maker_vendor_id = ids::gaia_vendor_id;
// A Vortel packet: 13 A0, a 16-bit little-endian length v, and the next frame v + 5 bytes on.
constexpr std::uint8_t vortel_first = 0x13, vortel_second = 0xA0;
constexpr std::size_t vortel_header = 5;
}

bytes build_frame(std::uint8_t version, std::uint16_t vendor, std::uint16_t command, const std::uint8_t* payload,
                  std::size_t length) {
  bytes frame;
  const bool long_length = length > 255;
  frame.reserve(header_size + 1 + length);
  frame.push_back(start_of_frame);
  frame.push_back(version);
  frame.push_back(long_length ? 0x02 : 0x00);
  if (long_length) frame.push_back(static_cast<std::uint8_t>(length >> 8));
  frame.push_back(static_cast<std::uint8_t>(length));
  frame.push_back(static_cast<std::uint8_t>(vendor >> 8));
  frame.push_back(static_cast<std::uint8_t>(vendor));
  frame.push_back(static_cast<std::uint8_t>(command >> 8));
  frame.push_back(static_cast<std::uint8_t>(command));
  if (length) frame.insert(frame.end(), payload, payload + length);
  return frame;
}

bytes build_frame(frame_kind kind, std::uint16_t command, const bytes& payload) {
  switch (kind) {
    case frame_kind::legacy_version:
      return build_frame(1, 0x000A, 0x0300, payload.data(), payload.size());
    case frame_kind::maker:
      return build_frame(4, maker_vendor_id, command, payload.data(), payload.size());
    case frame_kind::standard:
    default:
      return build_frame(4, 0x001D, command, payload.data(), payload.size());
  }
}

packet_type type_of(std::uint16_t command_id) {
  const int high_bit = (command_id >> 8) & 1;
  const int low_bit = (command_id >> 7) & 1;
  return static_cast<packet_type>(high_bit * 2 + low_bit);
}

std::vector<bytes> dongle_reports(const std::uint8_t* frame, std::size_t length) {
  std::vector<bytes> reports;
  if (length == 0) {
    reports.push_back({dongle_report_id, 0x01, 0x00});
    return reports;
  }
  std::size_t at = 0;
  for (unsigned index = 0; at < length; ++index) {
    const std::size_t left = length - at;
    const std::size_t n = std::min(left, dongle_report_payload);
    const bool more = left >= dongle_report_payload + 1;
    bytes report{dongle_report_id, static_cast<std::uint8_t>(n + 1),
                 static_cast<std::uint8_t>(((index * 2) & 0xFF) + (more ? 1 : 0))};
    report.insert(report.end(), frame + at, frame + at + n);
    reports.push_back(std::move(report));
    at += n;
  }
  return reports;
}

bool is_earbuds_gone_report(const std::uint8_t* report, std::size_t length) {
  return length == 7 && report[0] == 0x02 && (report[2] & 0x40) == 0;
}

std::size_t gaia_start(const std::uint8_t* data, std::size_t count, bool dongle, int* vortel_length) {
  if (count == 0) return npos;
  if (data[0] == start_of_frame) return 0;
  if (count >= 4 && data[0] == vortel_first && data[1] == vortel_second) {
    const std::size_t v = static_cast<std::size_t>(data[2]) | (static_cast<std::size_t>(data[3]) << 8);
    if (vortel_length) *vortel_length = static_cast<int>(v);
    const std::size_t start = v + vortel_header;
    return start < count ? start : npos;
  }
  (void)dongle;
  return npos;
}

std::vector<walk_step> walk_frames(const std::uint8_t* data, std::size_t begin, std::size_t limit,
                                   std::uint16_t maker_vendor_id) {
  std::vector<walk_step> steps;
  std::size_t at = begin;
  while (at < limit) {
    walk_step step{walk_step::action::unknown_header, at};
    if (limit - at >= 4 && data[at] == vortel_first && data[at + 1] == vortel_second) {
      step.what = walk_step::action::vortel_prefix;
      step.vortel_length = data[at + 2] | (data[at + 3] << 8);
      steps.push_back(step);
      at += static_cast<std::size_t>(step.vortel_length) + vortel_header;
      continue;
    }
    if (limit - at < header_size || data[at] != start_of_frame) {
      steps.push_back(step);
      return steps;
    }
    const std::size_t payload = data[at + 3];
    if (payload > max_received_payload) {
      step.what = walk_step::action::skipped;
      steps.push_back(step);
      at += payload + header_size;
      continue;
    }
    const std::uint16_t vendor = static_cast<std::uint16_t>((data[at + 4] << 8) | data[at + 5]);
    step.command = static_cast<std::uint16_t>((data[at + 6] << 8) | data[at + 7]);
    step.type = type_of(step.command);
    if (step.type == packet_type::notification && vendor == maker_vendor_id) {
      step.what = walk_step::action::maker_notification;
      steps.push_back(step);
      return steps;
    }
    if (step.command == 0x0C81 || (step.command & 0xFF) == 0x82) {
      step.what = walk_step::action::start_stop;
      steps.push_back(step);
      return steps;
    }
    step.what = walk_step::action::frame;
    step.ends_upgrade = step.type == packet_type::notification && step.command == 0x0C80 && at + 8 < limit &&
                        (data[at + 8] == 0x21 || data[at + 8] == 0x12);
    steps.push_back(step);
    at += payload + header_size;
  }
  return steps;
}

}  // namespace quenzal::gaia
