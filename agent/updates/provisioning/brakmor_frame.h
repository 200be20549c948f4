// The cloud-sync socket's framing: each message is a 4-byte big-endian length
// followed by that many bytes of binary protobuf. The reader cuts the byte
// stream into frames and refuses a length above a fixed cap, since the stream
// comes from another program.
#pragma once

#include <cstdint>
#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace hvx::provisioning {

inline constexpr std::size_t frame_header_size = 4;
// Far above anything the service sends (a status, the policies of one
// organisation, short answers).
inline constexpr std::uint32_t max_frame_length = 1u << 20;

// The length bytes and the message; empty when the message cannot be serialised.
std::string frame(const google::protobuf::MessageLite& message);

class frame_reader {
 public:
  enum class result { frame, incomplete, oversized };

  void append(const std::string& bytes) { buffer_ += bytes; }
  // Takes the next whole frame's body out of the buffer. On oversized the
  // announced length is kept in `length` and the buffer is left as it is.
  result next(std::string& body, std::uint32_t& length);
  void clear() { buffer_.clear(); }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

}  // namespace hvx::provisioning
