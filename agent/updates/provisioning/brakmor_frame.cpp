// See brakmor_frame.h.
#include "agent/updates/provisioning/brakmor_frame.h"

#include <google/protobuf/message_lite.h>

namespace hvx::provisioning {

std::string frame(const google::protobuf::MessageLite& message) {
  std::string body;
  if (!message.SerializeToString(&body) || body.size() > UINT32_MAX) return {};
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(frame_header_size + body.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += body;
  return out;
}

frame_reader::result frame_reader::next(std::string& body, std::uint32_t& length) {
  if (buffer_.size() < frame_header_size) return result::incomplete;
  const auto byte = [this](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[i])); };
  length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  if (length > max_frame_length) return result::oversized;
  if (buffer_.size() < frame_header_size + length) return result::incomplete;
  body.assign(buffer_, frame_header_size, length);
  buffer_.erase(0, frame_header_size + length);
  return result::frame;
}

}  // namespace hvx::provisioning
