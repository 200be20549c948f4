// A DFU file: the firmware payload, optional auxiliary bytes and the DFU 1.1 suffix with its
// identification fields and CRC; loads, checks and writes the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace util {
class firmware_file;
}

namespace bk {

class DfuFirmware {
 public:
  static constexpr std::size_t kSuffixSize = 16;
  static constexpr std::size_t kMaxAuxSize = 240;  // auxiliary data stay below this
  static constexpr std::size_t kMaxFileSize = 0x40000000;
  static constexpr std::size_t kCapacityStep = 8192;
  static constexpr uint16_t kDefaultDfuRelease = 0x0100;
  static constexpr uint16_t kMinDfuRelease = 0x0100;
  static constexpr uint16_t kUnsetId = 0xFFFF;

  DfuFirmware() = default;
  DfuFirmware(const DfuFirmware& other);
  DfuFirmware& operator=(const DfuFirmware& other);
  ~DfuFirmware() = default;

  void clear();
  void erase();
  // A regular file of 16 to kMaxFileSize bytes (read through the updaters' firmware file
  // reader); false when it cannot be read or its suffix does not hold.
  bool load(const char* path, bool suffixOnly);
  bool load(util::firmware_file& file, bool suffixOnly);
  bool save(const char* path) const;
  void setData(const uint8_t* data, std::size_t length);
  bool setAuxData(const uint8_t* data, std::size_t length);
  void append(const uint8_t* data, std::size_t length);
  void resize(std::size_t size, bool zeroFill);
  bool equals(const DfuFirmware& other) const;
  void printDescription(std::FILE* file, const char* title, std::size_t maxLines,
                        std::size_t bytesPerLine) const;

  uint16_t dfuRelease() const { return dfuRelease_; }
  uint16_t vendorId() const { return vendorId_; }
  uint16_t productId() const { return productId_; }
  uint16_t deviceRelease() const { return deviceRelease_; }
  void setDfuRelease(uint16_t v) { dfuRelease_ = v; }
  void setVendorId(uint16_t v) { vendorId_ = v; }
  void setProductId(uint16_t v) { productId_ = v; }
  void setDeviceRelease(uint16_t v) { deviceRelease_ = v; }

  const uint8_t* data() const { return payload_.empty() ? nullptr : payload_.data(); }
  std::size_t size() const { return payload_.size(); }
  std::size_t capacity() const { return payload_.capacity(); }
  const uint8_t* auxData() const { return aux_.empty() ? nullptr : aux_.data(); }
  std::size_t auxSize() const { return aux_.size(); }

 private:
  uint16_t dfuRelease_ = kDefaultDfuRelease;
  uint16_t vendorId_ = kUnsetId;
  uint16_t productId_ = kUnsetId;
  uint16_t deviceRelease_ = kUnsetId;
  std::vector<uint8_t> payload_;
  std::vector<uint8_t> aux_;
};

}  // namespace bk
