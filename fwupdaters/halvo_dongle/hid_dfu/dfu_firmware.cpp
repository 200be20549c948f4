// DFU file loading, checking, writing and its diagnostic description.
#include "fwupdaters/halvo_dongle/hid_dfu/dfu_firmware.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/halvo_dongle/hid_dfu/crc32.h"

namespace bk {
namespace {

constexpr uint8_t kSignature[3] = {'U', 'F', 'D'};
constexpr std::size_t kSuffixOnlyRead = 255;  // the largest suffix a length byte can give
constexpr std::size_t kCsrMinPayload = 100;
constexpr char kCsrMark[] = "CSR-dfu";
constexpr std::size_t kAuxDumpLines = 32;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

char shown(uint8_t c) { return std::isprint(c) ? static_cast<char>(c) : '.'; }

void dump(std::FILE* f, const char* title, const uint8_t* data, std::size_t size,
          std::size_t maxLines, std::size_t bytesPerLine) {
  if (size == 0 || maxLines == 0 || bytesPerLine == 0) return;
  const bool longForm = size / bytesPerLine >= 17;
  std::fprintf(f, "    %s", title);
  if (longForm) std::fprintf(f, "\n");
  std::size_t offset = 0;
  for (std::size_t line = 0; offset < size && line < maxLines; ++line, offset += bytesPerLine) {
    const std::size_t count = std::min(bytesPerLine, size - offset);
    if (longForm)
      std::fprintf(f, "        %08x: ", static_cast<unsigned>(offset));
    else
      std::fprintf(f, ": ");
    for (std::size_t i = 0; i < count; ++i) std::fprintf(f, " %02x", data[offset + i]);
    if (longForm)
      for (std::size_t i = count; i < bytesPerLine; ++i) std::fprintf(f, "   ");
    std::fprintf(f, " : ");
    for (std::size_t i = 0; i < count; ++i) std::fputc(shown(data[offset + i]), f);
    std::fprintf(f, "\n");
  }
  if (offset < size)
    std::fprintf(f, "        (%u of %u bytes not shown)\n", static_cast<unsigned>(size - offset),
                 static_cast<unsigned>(size));
}

}  // namespace

DfuFirmware::DfuFirmware(const DfuFirmware& other) { *this = other; }

DfuFirmware& DfuFirmware::operator=(const DfuFirmware& other) {
  if (this == &other) return *this;
  dfuRelease_ = other.dfuRelease_;
  vendorId_ = other.vendorId_;
  productId_ = other.productId_;
  deviceRelease_ = other.deviceRelease_;
  payload_ = other.payload_;
  if (!other.aux_.empty() && other.aux_.size() < kMaxAuxSize)
    aux_ = other.aux_;
  else
    aux_.clear();
  return *this;
}

void DfuFirmware::clear() {
  dfuRelease_ = kDefaultDfuRelease;
  vendorId_ = productId_ = deviceRelease_ = kUnsetId;
  std::vector<uint8_t>().swap(payload_);
  std::vector<uint8_t>().swap(aux_);
}

void DfuFirmware::erase() { std::vector<uint8_t>().swap(payload_); }

bool DfuFirmware::load(const char* path, bool suffixOnly) {
  clear();
  if (path == nullptr) return false;
  util::firmware_file file;
  return file.open(path, kMaxFileSize) && load(file, suffixOnly);
}

bool DfuFirmware::load(util::firmware_file& file, bool suffixOnly) {
  clear();
  if (!file.is_open() || file.size() < kSuffixSize || file.size() > kMaxFileSize) return false;
  const auto n = static_cast<std::size_t>(file.size());

  const std::size_t toRead = suffixOnly ? std::min(n, kSuffixOnlyRead) : n;
  std::vector<uint8_t> buffer(toRead);
  if (!file.read_at(n - toRead, buffer.data(), toRead)) return false;

  const uint8_t* suffix = buffer.data() + toRead - kSuffixSize;
  const std::size_t length = suffix[11];
  const uint16_t dfuRelease = le16(suffix + 6);
  if (length < kSuffixSize || length > toRead || std::memcmp(suffix + 8, kSignature, 3) != 0 ||
      dfuRelease < kMinDfuRelease)
    return false;
  if (!suffixOnly &&
      CRC32::update(CRC32::kInitial, buffer.data(), toRead - 4) != le32(suffix + 12))
    return false;

  deviceRelease_ = le16(suffix);
  productId_ = le16(suffix + 2);
  vendorId_ = le16(suffix + 4);
  dfuRelease_ = dfuRelease;
  const uint8_t* auxStart = buffer.data() + toRead - length;
  aux_.assign(auxStart, auxStart + (length - kSuffixSize));
  if (!suffixOnly) {
    buffer.resize(n - length);
    buffer.shrink_to_fit();
    payload_.swap(buffer);
  }
  return true;
}

bool DfuFirmware::save(const char* path) const {
  if (path == nullptr) return false;
  uint8_t suffix[kSuffixSize];
  putLe16(suffix, deviceRelease_);
  putLe16(suffix + 2, productId_);
  putLe16(suffix + 4, vendorId_);
  putLe16(suffix + 6, dfuRelease_);
  std::memcpy(suffix + 8, kSignature, 3);
  suffix[11] = static_cast<uint8_t>(aux_.size() + kSuffixSize);
  uint32_t crc = CRC32::update(CRC32::kInitial, payload_.data(), payload_.size());
  crc = CRC32::update(crc, aux_.data(), aux_.size());
  crc = CRC32::update(crc, suffix, 12);
  for (int i = 0; i < 4; ++i) suffix[12 + i] = static_cast<uint8_t>(crc >> (8 * i));

  // Written beside the target and moved over it whole, so that a failed write never leaves a
  // cut file at the path.
  const std::string target(path);
  const std::string partial = target + ".partial";
  bool ok = false;
  {
    File file(std::fopen(partial.c_str(), "wb"));
    if (!file) return false;
    ok = (payload_.empty() ||
          std::fwrite(payload_.data(), 1, payload_.size(), file.get()) == payload_.size()) &&
         (aux_.empty() || std::fwrite(aux_.data(), 1, aux_.size(), file.get()) == aux_.size()) &&
         std::fwrite(suffix, 1, kSuffixSize, file.get()) == kSuffixSize &&
         std::fflush(file.get()) == 0;
    std::FILE* raw = file.release();
    ok = (std::fclose(raw) == 0) && ok;
  }
  if (ok) ok = std::rename(partial.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(partial.c_str());
  return ok;
}

void DfuFirmware::setData(const uint8_t* data, std::size_t length) {
  if (data == nullptr || length == 0) {
    payload_.clear();
    return;
  }
  payload_.clear();
  resize(length, false);
  std::memcpy(payload_.data(), data, length);
}

bool DfuFirmware::setAuxData(const uint8_t* data, std::size_t length) {
  if (data == nullptr || length >= kMaxAuxSize) return false;
  aux_.assign(data, data + length);
  return true;
}

void DfuFirmware::append(const uint8_t* data, std::size_t length) {
  if (data == nullptr || length == 0) return;
  const std::size_t old = payload_.size();
  resize(old + length, false);
  std::memcpy(payload_.data() + old, data, length);
}

void DfuFirmware::resize(std::size_t size, bool zeroFill) {
  if (size > payload_.capacity())
    payload_.reserve((size + kCapacityStep - 1) / kCapacityStep * kCapacityStep + kCapacityStep);
  // New bytes are always zeroed here; asking for no zero fill is allowed to leave them so.
  (void)zeroFill;
  payload_.resize(size, 0);
}

bool DfuFirmware::equals(const DfuFirmware& other) const {
  return dfuRelease_ == other.dfuRelease_ && vendorId_ == other.vendorId_ &&
         productId_ == other.productId_ && deviceRelease_ == other.deviceRelease_ &&
         payload_ == other.payload_ && aux_ == other.aux_;
}

void DfuFirmware::printDescription(std::FILE* f, const char* title, std::size_t maxLines,
                                   std::size_t bytesPerLine) const {
  std::fprintf(f, "Firmware object @ %p: %s\n", static_cast<const void*>(this),
               title ? title : "");
  std::fprintf(f, "  VendorID:        0x%04x\n", vendorId_);
  std::fprintf(f, "  ProductID:       0x%04x\n", productId_);
  std::fprintf(f, "  DeviceRelease:   0x%04x\n", deviceRelease_);
  std::fprintf(f, "  Aux data size:   %u bytes\n", static_cast<unsigned>(aux_.size()));
  dump(f, "AuxData", aux_.data(), aux_.size(), kAuxDumpLines, bytesPerLine);
  std::fprintf(f, "  Firmware size:   %u bytes\n", static_cast<unsigned>(payload_.size()));
  dump(f, "Firmware", payload_.data(), payload_.size(), maxLines, bytesPerLine);

  const uint8_t* p = payload_.data();
  if (payload_.size() < kCsrMinPayload || std::memcmp(p, kCsrMark, 7) != 0) return;
  std::fprintf(f, "  CSR file id:     ");
  for (int i = 0; i < 8; ++i) std::fputc(shown(p[i]), f);
  std::fprintf(f, "\n");
  std::fprintf(f, "  CSR file vers:   0x%04x\n", le16(p + 8));
  const uint32_t fileLength = le32(p + 10);
  std::fprintf(f, "  CSR file len:    0x%04x%s\n", fileLength,
               fileLength != payload_.size() ? " Note: does not match firmware data size" : "");
  std::fprintf(f, "  CSR hdr len:     0x%04x\n", le16(p + 14));
  std::fprintf(f, "  CSR file desc:   ");
  for (int i = 16; i < 80; ++i) std::fputc(shown(p[i]), f);
  std::fprintf(f, "\n");
}

}  // namespace bk
