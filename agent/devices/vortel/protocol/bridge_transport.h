// The two framings of a bridged peripheral's bytes inside the bridge feature's messages: SPP
// frames with a CRC, or the bytes as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vortelpp {

class IBridgeTransport {
 public:
  virtual ~IBridgeTransport() = default;
  // Appends the frame to `frame` (given empty); false when it would exceed the limit.
  virtual bool wrapPayload(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& frame) const = 0;
  // False leaves `payload` untouched.
  virtual bool unwrapPayload(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& payload) const = 0;
};

// [0x13, 0xA0 | n bits 11-8, n bits 7-0, payload, CRC low, CRC high].
class SppTransport final : public IBridgeTransport {
 public:
  static constexpr std::uint16_t max_limit = 4100;
  explicit SppTransport(std::uint16_t limit) : m_limit(limit < max_limit ? limit : max_limit) {}
  bool wrapPayload(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& frame) const override;
  bool unwrapPayload(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& payload) const override;

 private:
  std::uint16_t m_limit;
};

class PlainTransport final : public IBridgeTransport {
 public:
  explicit PlainTransport(std::uint16_t limit) : m_limit(limit) {}
  bool wrapPayload(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& frame) const override;
  bool unwrapPayload(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& payload) const override;

 private:
  std::uint16_t m_limit;
};

class BridgeTransportFactory {
 public:
  enum type : std::uint8_t { spp = 0, plain = 1 };
  // Nothing (logged) for an MTU of 4096 or more or an unknown type.
  static std::unique_ptr<IBridgeTransport> create(std::uint8_t type, std::uint16_t mtu);
};

}  // namespace vortelpp
