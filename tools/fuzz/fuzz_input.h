// Takes a fuzz input apart into the pieces a target hands its parser: single bytes and
// numbers, length-prefixed chunks (one read, one answer) and the rest. Reads past the end
// give zeros and empty chunks, so every input is a valid sequence of pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hvx::fuzz {

class input {
 public:
  input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  bool empty() const { return m_at >= m_size; }
  std::size_t left() const { return m_at < m_size ? m_size - m_at : 0; }

  std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t high = byte();
    return static_cast<std::uint16_t>((high << 8) | byte());
  }
  bool flag() { return (byte() & 1) != 0; }

  // At most n bytes.
  std::vector<std::uint8_t> bytes(std::size_t n) {
    const std::size_t count = n < left() ? n : left();
    std::vector<std::uint8_t> out(m_data + m_at, m_data + m_at + count);
    m_at += count;
    return out;
  }
  // A chunk of one length byte, then that many bytes.
  std::vector<std::uint8_t> chunk() { return bytes(byte()); }
  // A chunk of a two-byte length (big-endian), then that many bytes.
  std::vector<std::uint8_t> long_chunk() { return bytes(u16()); }
  std::vector<std::uint8_t> rest() { return bytes(left()); }
  std::string text_chunk() {
    auto b = chunk();
    return std::string(b.begin(), b.end());
  }
  std::string rest_text() {
    auto b = rest();
    return std::string(b.begin(), b.end());
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

}  // namespace hvx::fuzz
