// Parsing and writing the optional-information block.
#include "tarsk/optional_information.hpp"

#include <algorithm>
#include <cstdio>

#include "tarsk/byte_reader.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

// The display line of one entry, and whether it goes to the first slot; none for ids 160 on.
std::optional<std::pair<std::string, bool>> display_line(std::uint8_t id, const Bytes& value) {
  auto reversed = [&](auto&& each, std::string_view join) {
    std::string text;
    for (auto it = value.rbegin(); it != value.rend(); ++it) {
      if (it != value.rbegin()) text += join;
      text += each(*it);
    }
    return text;
  };
  const std::string text = utf8_text(value);
  switch (id) {
    case 1: return std::pair{text + "\r\n", true};
    case 2: return std::pair{"commit_date=" + text + "\r\n", false};
    case 3: return std::pair{"commit_hash=" + text + "\r\n", false};
    case 4:
      return std::pair{"commit_version=" +
                           reversed(
                               [](std::uint8_t b) {
                                 char hex[3];
                                 std::snprintf(hex, sizeof hex, "%02x", b);
                                 return std::string(hex);
                               },
                               "") +
                           "\r\n",
                       false};
    case 5: return std::pair{"sdk_name=" + text + "\r\n", false};
    case 6: return std::pair{"sdk_version=" + text + "\r\n", false};
    case 7:
      return std::pair{"commit_version=" + reversed([](std::uint8_t b) { return std::to_string(b); }, ".") + "\r\n",
                       false};
    case 8: return std::pair{"sdk_commit_date=" + text + "\r\n", false};
    case 9: return std::pair{"sdk_commit_short=" + text + "\r\n", false};
    default:
      if (id < 160) return std::pair{std::to_string(id) + "=\r\n", true};
      return std::nullopt;
  }
}

}  // namespace

OptionalInformation::OptionalInformation(ByteView bytes) {
  ZVDataReader reader(bytes);
  std::string first, second;
  while (!reader._is.at_end()) {
    const std::uint8_t id = reader.read_bytes(1)[0];
    if (id == 0 && reader._is.at_end()) break;
    if (reader._is.at_end()) break;  // no length byte
    const std::uint8_t length = reader.read_bytes(1)[0];
    if (length == 0) continue;
    Bytes value;
    try {
      value = reader.read_bytes(length);
    } catch (const ZVError&) {
      throw ZVError(ErrorKind::initial_optionalInformation_error, std::to_string(bytes.size()));
    }
    if (auto line = display_line(id, value)) (line->second ? first : second) = line->first;
    set(id, std::move(value));
  }
  display_text = first + second;
}

void OptionalInformation::set(std::uint8_t id, Bytes value) {
  if (std::find(_listIdSeq.begin(), _listIdSeq.end(), id) == _listIdSeq.end()) _listIdSeq.push_back(id);
  _dicData[id] = std::move(value);
}

Bytes OptionalInformation::to_bytes(std::size_t) {
  if (std::find(_listIdSeq.begin(), _listIdSeq.end(), customer_version_id) != _listIdSeq.end()) {
    std::erase(_listIdSeq, customer_version_id);
    _listIdSeq.insert(_listIdSeq.begin(), customer_version_id);
  }
  std::size_t total = 0;
  for (auto id : _listIdSeq) total += 2 + _dicData[id].size();
  // Also what keeps a value of more than 255 bytes, whose length no byte can hold, out.
  if (total > max_length) throw ZVError(ErrorKind::optional_information_len_exceed, std::to_string(max_length));
  Bytes out;
  out.reserve(total);
  for (auto id : _listIdSeq) {
    const auto& value = _dicData[id];
    out.push_back(id);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

}  // namespace tarsk
