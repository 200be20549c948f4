// The optional-information block behind a code image header: numbered entries (customer
// version, commit and SDK details) with the display text the library shows for an image.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tarsk/bytes.hpp"

namespace tarsk {

class OptionalInformation {
 public:
  static constexpr std::size_t max_length = 128;
  static constexpr std::uint8_t customer_version_id = 7;

  OptionalInformation() = default;
  // Parses a block; a value cut short throws initial_optionalInformation_error with the
  // block's length as message.
  explicit OptionalInformation(ByteView bytes);

  // Sets an entry's value; a new id goes to the end of the id list.
  void set(std::uint8_t id, Bytes value);
  // The entries' wire form, entry 7 first; more than 128 bytes throws
  // optional_information_len_exceed "128". The requested length adds no fill bytes.
  Bytes to_bytes(std::size_t requested_length = 0);

  Bytes _listIdSeq;
  std::map<std::uint8_t, Bytes> _dicData;
  std::string display_text;
};

}  // namespace tarsk
