// AES (FIPS-197) with 128-, 192- and 256-bit keys: ECB and CBC over byte buffers with PKCS#7
// padding. Consecutive CBC calls on one object continue one chain; the key material is wiped
// before it is released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "hvx/core/export.hpp"

namespace hvx {

template <std::size_t KeyBits>
class Aes {
 public:
  static constexpr std::size_t Bits = KeyBits;
  static constexpr std::size_t KeyLen = KeyBits / 8;
  static constexpr std::size_t BlockLen = 16;
  using Key = std::array<std::uint8_t, KeyLen>;
  using Iv = std::array<std::uint8_t, BlockLen>;

  explicit Aes(const Key& key);
  Aes(const Key& key, const Iv& iv);
  Aes(Aes&& other) noexcept;
  Aes& operator=(Aes&& other) noexcept;
  Aes(const Aes&) = delete;
  Aes& operator=(const Aes&) = delete;
  ~Aes();

  void SetInitializationVector(const Iv& iv);

  std::vector<std::uint8_t> ECBEncrypt(std::span<const std::uint8_t> input) const;
  void ECBEncrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) const;
  std::vector<std::uint8_t> ECBDecrypt(std::span<const std::uint8_t> input) const;
  void ECBDecrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) const;
  std::vector<std::uint8_t> CBCEncrypt(std::span<const std::uint8_t> input);
  void CBCEncrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);
  std::vector<std::uint8_t> CBCDecrypt(std::span<const std::uint8_t> input);
  void CBCDecrypt(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

extern template class HVX_API Aes<128>;
extern template class HVX_API Aes<192>;
extern template class HVX_API Aes<256>;

}  // namespace hvx
