// Uuid: random creation, byte orders and the text form.
#include "hvx/core/uuid.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

namespace hvx {
namespace {

// Network order reverses the three leading fields; the last eight bytes stand as they are.
std::array<std::uint8_t, 16> SwapFields(const std::uint8_t* in) {
  // The result is built in a separate array, so no input byte is overwritten before it is read.
  // The swap is its own inverse and serves both directions: 00 11 22 33 becomes 33 22 11 00, and a
  // second pass restores it.
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 4; ++i) out[i] = in[3 - i];
  out[4] = in[5];
  out[5] = in[4];
  out[6] = in[7];
  out[7] = in[6];
  std::copy(in + 8, in + 16, out.begin() + 8);
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects digits already checked by HexValue, since its -1 would set every bit of the value. Eight
// digits fill the 32 bits; "1f" gives 1, then 1 << 4 | 15 = 31.
std::uint32_t HexField(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text) value = value << 4 | static_cast<std::uint32_t>(HexValue(c));
  return value;
}

// Called before anything is written, so a refused call leaves the destination as it was. Longer
// buffers pass, and their bytes after the sixteenth stay untouched.
void CheckDestination(const std::uint8_t* destination, std::size_t length) {
  if (!destination) throw std::invalid_argument("Cannot copy Uuid data to NULL destination");
  if (length < 16) {
    throw std::invalid_argument("Cannot copy Uuid data to destination with less than 16 bytes, got: " +
                                std::to_string(length));
  }
}

// `form` is the name of the calling factory and appears in the length message alone.
void CheckSource(const std::uint8_t* data, std::size_t length, const char* form) {
  if (!data) throw std::invalid_argument("Cannot construct Uuid from NULL data");
  if (length < 16) {
    throw std::invalid_argument(std::string("UUID ") + form + " has to be initialized with 16 bytes, got: " +
                                std::to_string(length));
  }
}

}  // namespace

Uuid Uuid::Create() {
  // One generator per thread, seeded at that thread's first call, so concurrent calls share no
  // state and need no lock.
  thread_local std::mt19937 generator([] {
    std::random_device device("/dev/urandom");
    return static_cast<std::mt19937::result_type>(device());
  }());
  std::uniform_int_distribution<int> byte(0, 255);
  Uuid uuid;
  for (auto& b : uuid.bytes_) b = static_cast<std::uint8_t>(byte(generator));
  // The two top bits become 10, the variant of RFC 4122: 0xFF turns into 0xBF.
  uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);
  // The third field is stored low byte first, so its top four bits, the version, lie in byte 7.
  // Setting them to 4 marks a random Uuid: 0xAB in byte 7 becomes 0x4B.
  std::uint16_t third = static_cast<std::uint16_t>(uuid.bytes_[6] | uuid.bytes_[7] << 8);
  third = static_cast<std::uint16_t>((third & 0x0FFF) | 0x4000);
  uuid.bytes_[6] = static_cast<std::uint8_t>(third & 0xFF);
  uuid.bytes_[7] = static_cast<std::uint8_t>(third >> 8);
  return uuid;
}

Uuid Uuid::FromLittleEndianBytes(const std::uint8_t* data, std::size_t length) {
  CheckSource(data, length, "FromLittleEndianBytes");
  Uuid uuid;
  // The little-endian form is also the layout of bytes_, so these bytes need no reordering.
  std::copy(data, data + 16, uuid.bytes_.begin());
  return uuid;
}

Uuid Uuid::FromBigEndianBytes(const std::uint8_t* data, std::size_t length) {
  CheckSource(data, length, "FromBigEndianBytes");
  Uuid uuid;
  uuid.bytes_ = SwapFields(data);
  return uuid;
}

// A uuid_t holds network order. As a parameter it is a plain pointer, so the length 16 is taken on
// trust from the type and null has to be tested.
Uuid Uuid::FromUuidT(const uuid_t bytes) {
  if (!bytes) throw std::invalid_argument("Cannot construct Uuid from NULL uuid_t");
  return FromBigEndianBytes(bytes, 16);
}

Uuid Uuid::FromString(std::string_view text) {
  // The brace goes before the length test, so the size named in the error does not count it.
  if (!text.empty() && text.front() == '{') text.remove_prefix(1);
  if (text.size() < 36) {
    throw std::invalid_argument("String '" + std::string(text) + "' is not a valid UUID: too short " +
                                std::to_string(text.size()));
  }
  // Whatever follows the 36 characters is dropped unchecked, a closing brace included.
  text = text.substr(0, 36);
  for (std::size_t i : {8u, 13u, 18u, 23u}) {
    if (text[i] != '-') {
      throw std::invalid_argument("String '" + std::string(text) + "' is not a valid UUID: '-' symbols expected");
    }
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (HexValue(text[i]) < 0) {
      throw std::invalid_argument("String '" + std::string(text) + "' is not a valid UUID: has extra characters");
    }
  }
  // The three leading fields are read as numbers and stored low byte first: "00112233" becomes the
  // bytes 33 22 11 00.
  std::uint32_t data1 = HexField(text.substr(0, 8));
  std::uint32_t data2 = HexField(text.substr(9, 4));
  std::uint32_t data3 = HexField(text.substr(14, 4));
  Uuid uuid;
  for (int i = 0; i < 4; ++i) uuid.bytes_[i] = static_cast<std::uint8_t>(data1 >> (8 * i));
  uuid.bytes_[4] = static_cast<std::uint8_t>(data2);
  uuid.bytes_[5] = static_cast<std::uint8_t>(data2 >> 8);
  uuid.bytes_[6] = static_cast<std::uint8_t>(data3);
  uuid.bytes_[7] = static_cast<std::uint8_t>(data3 >> 8);
  // Offsets of the last eight digit pairs; the step from 21 to 24 passes over the dash at 23.
  static constexpr std::size_t Pairs[] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) uuid.bytes_[8 + i] = static_cast<std::uint8_t>(HexField(text.substr(Pairs[i], 2)));
  return uuid;
}

void Uuid::ToLittleEndianBytes(std::uint8_t* destination, std::size_t length) const {
  CheckDestination(destination, length);
  std::copy(bytes_.begin(), bytes_.end(), destination);
}

void Uuid::ToBigEndianBytes(std::uint8_t* destination, std::size_t length) const {
  CheckDestination(destination, length);
  auto swapped = SwapFields(bytes_.data());
  std::copy(swapped.begin(), swapped.end(), destination);
}

void Uuid::ToUuidT(uuid_t bytes) const { ToBigEndianBytes(bytes, 16); }

std::string ToString(const Uuid& uuid, Uuid::StringFormat format) {
  std::uint8_t b[16];
  // Text shows the fields high byte first, so printing starts from network order. Dashes before
  // bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
  uuid.ToBigEndianBytes(b, sizeof b);
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  if (format == Uuid::StringFormat::WithBraces) text += '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += Digits[b[i] >> 4];
    text += Digits[b[i] & 0xF];
  }
  if (format == Uuid::StringFormat::WithBraces) text += '}';
  return text;
}

}  // namespace hvx
