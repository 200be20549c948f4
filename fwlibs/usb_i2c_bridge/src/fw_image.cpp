// See fw_image.h.
#include "fw_image.h"

#include <cctype>
#include <cstdio>

#include "bridge_log.h"
#include "bridge_state.h"

namespace rts::bridge {
namespace {

bool is_tail(const std::uint8_t* b) {
  return (b[16] == 0x55 && b[17] == 0xAA) || (b[0] == 0xAA && b[1] == 0x55) || (b[0] == 0x3C && b[1] == 0xC3) ||
         (b[0] == 0x55 && b[1] == 0xAA);
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

int hex_value(char c) {
  if (std::isdigit(static_cast<unsigned char>(c))) return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

std::string container_id_text(const std::uint8_t* bytes) {
  std::string text = "{";
  char two[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
    if (i == 3 || i == 5 || i == 7 || i == 9) text += '-';
  }
  return text + "}";
}

bool FwInitFromBuffer(FwImageInfo& record, bool require_tail, const std::uint8_t* image, long long length) {
  const bool find_tail = record.find_tail;
  record = FwImageInfo{};
  record.find_tail = find_tail;
  record.size = static_cast<std::uint32_t>(length < 0 ? 0 : length);
  if (length <= 0 || image == nullptr) {
    state().g_ErrCode = err_image_empty;
    return false;
  }
  record.image.assign(image, image + length);
  if (length < static_cast<long long>(tail_block_size)) {
    state().g_ErrCode = err_image_short;
    return false;
  }
  if (find_tail) {
    const std::size_t n = record.image.size();
    for (std::size_t start = n - tail_block_size;; start -= tail_block_size) {
      if (is_tail(&record.image[start])) {
        record.tail = start;
        break;
      }
      if (start < tail_block_size) break;
    }
    if (record.tail) {
      record.details = *record.tail + tail_details_offset;
      record.details_length = tail_details_length;
      record.container_id = *record.tail + tail_container_offset;
      record.container_id_length = tail_container_length;
      std::size_t at = 0;
      for (int i = 0; i < 3 && at < tail_details_length; ++i) {
        const std::uint8_t len = record.image[record.details + at];
        if (len == 0 || at + len > tail_details_length || len < 2) break;
        record.detail_strings[i].assign(reinterpret_cast<const char*>(&record.image[record.details + at + 2]), len - 2u);
        at += len;
      }
      record.container_id_text = container_id_text(&record.image[record.container_id]);
    } else if (require_tail) {
      return false;
    }
  }
  record.valid = true;
  return true;
}

bool FwSetDetailStrInfo(FwImageInfo& record, const std::string& first, const std::string& second,
                        const std::string& third) {
  if (!record.valid || !record.tail || first.size() + second.size() + third.size() >= 30) return false;
  std::size_t at = record.details;
  const std::string* texts[3] = {&first, &second, &third};
  for (int i = 0; i < 3; ++i) {
    record.image[at] = static_cast<std::uint8_t>(texts[i]->size() + 2);
    record.image[at + 1] = 0x03;
    std::copy(texts[i]->begin(), texts[i]->end(), record.image.begin() + static_cast<long>(at + 2));
    at += texts[i]->size() + 2;
    record.detail_strings[i] = *texts[i];
  }
  return true;
}

bool FwSetContainerID(FwImageInfo& record, const std::string& text) {
  if (!record.valid || !record.tail) return false;
  std::vector<int> digits;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) digits.push_back(hex_value(c));
  for (std::size_t i = 0; i < tail_container_length && 2 * i + 1 < digits.size(); ++i)
    record.image[record.container_id + i] = static_cast<std::uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
  record.container_id_text = text;
  return true;
}

bool RtsFun_BinIsDualBank(const std::uint8_t* image, std::size_t length) {
  return image != nullptr && length > 0x7EF3 && (image[0x7EF3] & 0xF0) == 0x80;
}

int hub_bin_version(const std::uint8_t* image, std::size_t length) {
  if (image == nullptr) return 0;
  if (length == 0x40000) {
    const std::uint16_t chip = be16(&image[0x3FFCD]);
    Logger(log_summary, "256k hub fw, IC num: 0x%x\n", chip);
    if (chip != 0x1069 && chip != 0x6927) return 0;
    return image[0x3FFC6] << 8 | image[0x3FFC7];
  }
  if (length < 0x7FA8) return 0;
  const std::uint16_t chip = be16(&image[0x7EFB]);
  Logger(log_summary, "IC num: 0x%x\n", chip);
  std::size_t at = 0x7F5E;
  if (chip == 0x6551) at = 0x7F52;
  else if (chip == 0x6560) at = 0x7F6E;
  else if (chip == 0xCCB1) at = 0x7FA6;
  return image[at] << 8 | image[at + 1];
}

int pd_bin_version(const std::uint8_t* image) { return image ? be16(&image[0x7EF9]) : 0; }

std::optional<std::size_t> Flash_GetVendorConfigAddr(const std::uint8_t* image, std::size_t length) {
  if (image == nullptr || length < tail_block_size) return std::nullopt;
  for (std::size_t start = length - tail_block_size;; start -= tail_block_size) {
    const std::uint8_t* b = image + start;
    if ((b[0] == 0x55 && b[1] == 0xAA) || (b[0] == 0xAA && b[1] == 0x55) || (b[0] == 0x3C && b[1] == 0xC3)) {
      if (start < 16) return std::nullopt;
      const std::size_t tag = start - 16;
      if (image[tag] == 0x55 && image[tag + 1] == 0xAA) return tag;
      return std::nullopt;
    }
    if (start < tail_block_size) return std::nullopt;
  }
}

}  // namespace rts::bridge
