// The Extension Unit's command framings (see extension_unit.h).
#include "fwupdaters/headset_cable/codec/extension_unit.h"

#include <cstdio>
#include <cstring>

#include "fwupdaters/headset_cable/codec/usb_access.h"

namespace rvc {

namespace {

constexpr std::uint8_t set_type = 0x21, set_request = 0x01;
constexpr std::uint8_t get_type = 0xA1, get_request = 0x81;
constexpr std::uint16_t command_value = 0x0A00, data_value = 0x0B00;

std::uint16_t unit_index() { return static_cast<std::uint16_t>(g_UnitID << 8); }

void put16(std::uint8_t* b, std::uint16_t v) {
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t set_command(std::uint8_t* block) {
  return Proxy_SendClassCmd(set_type, set_request, command_value, unit_index(), 8, block);
}
std::uint32_t get_data(std::uint8_t* block) { return Proxy_SendClassCmd(get_type, get_request, data_value, unit_index(), 8, block); }
std::uint32_t set_data(std::uint8_t* block) { return Proxy_SendClassCmd(set_type, set_request, data_value, unit_index(), 8, block); }


}  // namespace

std::uint32_t CExtUnit_SetCmd(std::uint8_t* block) {
  const std::uint32_t status = set_command(block);
  if (status) std::printf("%s, usb_control_msg failed, ret=%x \n", "CExtUnit_SetCmd", status);
  return status;
}

std::uint32_t CExtUnit_SetCmd_P3(std::uint8_t* block, std::uint16_t p1, std::uint16_t p2) {
  put16(block + 2, p1);
  put16(block + 4, p2);
  const std::uint32_t status = set_command(block);
  if (status) std::printf("%s, usb_control_msg failed, ret=%d \n", "CExtUnit_SetCmd_P3", static_cast<int>(status));
  return status;
}

std::uint32_t CExtUnit_SetCmd_P4(std::uint8_t* block, std::uint16_t p1, std::uint16_t p2, std::uint16_t p3) {
  put16(block + 2, p1);
  put16(block + 4, p2);
  put16(block + 6, p3);
  const std::uint32_t status = set_command(block);
  if (status) std::printf("%s, usb_control_msg failed, ret=%d \n", "CExtUnit_SetCmd_P4", static_cast<int>(status));
  return status;
}

std::uint32_t CExtUnit_GetData(std::uint8_t* block) {
  const std::uint32_t status = get_data(block);
  if (status) std::printf("%s, usb_control_msg failed, ret=%d \n", "CExtUnit_GetData", static_cast<int>(status));
  return status;
}

std::uint32_t CExtUnit_SetData_P1(std::uint8_t* block) {
  const std::uint32_t status = set_data(block);
  if (status) std::printf("%s, usb_control_msg failed, ret=%d \n", "CExtUnit_SetData_P1", static_cast<int>(status));
  return status;
}

std::uint32_t CExtUnit_GetData_P3(std::uint8_t* out, std::uint32_t length, std::uint32_t& failed_offset) {
  const std::uint32_t n = length & 0xFFFF;
  for (std::uint32_t k = 0; k < n / 8; ++k) {
    if (const std::uint32_t status = CExtUnit_GetData(out + 8 * k)) {
      failed_offset = 8 * k;
      return status;
    }
  }
  if (n % 8) {
    std::uint8_t block[8] = {};
    if (const std::uint32_t status = CExtUnit_GetData(block)) {
      failed_offset = 8 * (n / 8);
      return status;
    }
    std::memcpy(out + 8 * (n / 8), block, n % 8);
  }
  return 0;
}

std::uint32_t CExtUnit_SetData_P3(const std::uint8_t* data, std::uint32_t length, std::uint32_t& failed_offset) {
  const std::uint32_t n = length & 0xFFFF;
  for (std::uint32_t k = 0; k < n / 8; ++k) {
    std::uint8_t block[8];
    std::memcpy(block, data + 8 * k, 8);
    if (const std::uint32_t status = CExtUnit_SetData_P1(block)) {
      failed_offset = 8 * k;
      return status;
    }
  }
  if (n % 8) {
    std::uint8_t block[8] = {};
    std::memcpy(block, data + 8 * (n / 8), n % 8);
    if (const std::uint32_t status = CExtUnit_SetData_P1(block)) {
      failed_offset = 8 * (n / 8);
      return status;
    }
  }
  return 0;
}

std::uint32_t CExtUnitBase_WriteMem(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  static std::uint8_t block[8] = {0x00, 0x82, 0, 0, 0, 0, 0, 0};
  if (const std::uint32_t status = CExtUnit_SetCmd_P3(block, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(length))) {
    std::printf("WriteMem SetCmd %d \n", static_cast<int>(status));
    return status;
  }
  std::uint32_t at = 0;
  if (const std::uint32_t status = CExtUnit_SetData_P3(data, length, at)) {
    std::printf("WriteMem SetData 0x%lX \n", static_cast<unsigned long>(address + at));
    return status;
  }
  return 0;
}

std::uint32_t CExtUnitBase_ReadMem(std::uint32_t address, std::uint8_t* out, std::uint32_t length) {
  static std::uint8_t block[8] = {0x00, 0xC2, 0, 0, 0, 0, 0, 0};
  if (const std::uint32_t status = CExtUnit_SetCmd_P3(block, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(length))) {
    std::printf("ReadMem SetCmd %d\n", static_cast<int>(status));
    return status;
  }
  std::uint32_t at = 0;
  if (const std::uint32_t status = CExtUnit_GetData_P3(out, length, at)) {
    std::printf("ReadMem GetData 0x%lX \n", static_cast<unsigned long>(address + at));
    return status;
  }
  return 0;
}

std::uint32_t CExtUnitBase_SPI_SF_Write(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  static std::uint8_t block[8] = {0x02, 0x82, 0, 0, 0, 0, 0, 0};
  if (const std::uint32_t status = CExtUnit_SetCmd_P4(block, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(length),
                                                      static_cast<std::uint16_t>(address >> 16)))
    return status;
  std::uint32_t at = 0;
  return CExtUnit_SetData_P3(data, length, at);
}

std::uint32_t CExtUnitBase_SPI_SF_Read(std::uint32_t address, std::uint8_t* out, std::uint32_t length) {
  static std::uint8_t block[8] = {0x02, 0xC2, 0, 0, 0, 0, 0, 0};
  if (const std::uint32_t status = CExtUnit_SetCmd_P4(block, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(length),
                                                      static_cast<std::uint16_t>(address >> 16))) {
    std::printf("SPI_SF_Read SetCmd\n");
    return status;
  }
  std::uint32_t at = 0;
  if (const std::uint32_t status = CExtUnit_GetData_P3(out, length, at)) {
    std::printf("SPI_SF_Read GetData 0x%lX \n", static_cast<unsigned long>(address + at));
    return status;
  }
  return 0;
}

std::uint32_t CExtUnitBase_SPI_SF_ReadID(std::uint8_t* out) {
  static std::uint8_t block[8] = {0x02, 0xC1, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};
  if (const std::uint32_t status = CExtUnit_SetCmd(block)) return status;
  return CExtUnit_GetData(out);
}

std::uint32_t CExtUnitBase_SPI_SF_WriteSr(std::uint8_t value) {
  static std::uint8_t block[8] = {0x02, 0x83, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  if (const std::uint32_t status = CExtUnit_SetCmd(block)) {
    std::printf("SPI_SF_WriteSr SetCmd failed\n");
    return status;
  }
  std::uint8_t data[8] = {value, 0, 0, 0, 0, 0, 0, 0};
  if (const std::uint32_t status = CExtUnit_SetData_P1(data)) {
    std::printf("SPI_SF_WriteSr SetData failed\n");
    return status;
  }
  return 0;
}

std::uint32_t CExtUnitBase_SPI_SF_ReadSr(std::uint8_t& out) {
  static std::uint8_t block[8] = {0x02, 0xC3, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  if (const std::uint32_t status = CExtUnit_SetCmd(block)) {
    std::printf("SPI_SF_ReadSr SetCmd \n");
    return status;
  }
  std::uint8_t data[8] = {};
  if (const std::uint32_t status = CExtUnit_GetData(data)) {
    std::printf("SPI_SF_ReadSr GetData \n");
    return status;
  }
  out = data[0];
  return 0;
}

std::uint32_t CExtUnitBase_I2CSuperRead(std::uint32_t i2c_address, std::uint32_t length, std::uint8_t* out) {
  static std::uint8_t block[8] = {0x00, 0xF2, 0x08, 0x00, 0, 0, 0, 0};
  if (const std::uint32_t status = CExtUnit_SetCmd_P3(block, static_cast<std::uint16_t>(i2c_address & 0xFF), static_cast<std::uint16_t>(length))) {
    std::printf("I2CSuperRead SetCmd failed \n");
    return status;
  }
  std::uint32_t at = 0;
  if (const std::uint32_t status = CExtUnit_GetData_P3(out, length, at)) {
    std::printf("I2CSuperRead GetData SlaveAddr=0x%02lX\n", static_cast<unsigned long>(i2c_address + at));
    return status;
  }
  return 0;
}

std::uint32_t CExtUnitBase_I2CSuperWrite(std::uint32_t i2c_address, std::uint32_t length, const std::uint8_t* data) {
  static std::uint8_t block[8] = {0x00, 0xB2, 0x08, 0x00, 0, 0, 0, 0};
  if (const std::uint32_t status = CExtUnit_SetCmd_P3(block, static_cast<std::uint16_t>(i2c_address & 0xFF), static_cast<std::uint16_t>(length))) {
    std::printf("I2CSuperWrite failed \n");
    return status;
  }
  std::uint32_t at = 0;
  if (const std::uint32_t status = CExtUnit_SetData_P3(data, length, at)) {
    std::printf("I2CSuperWrite SetData SlaveAddr=0x%02lX\n", static_cast<unsigned long>(i2c_address + at));
    return status;
  }
  return 0;
}

std::uint32_t CExtUnitBase_I2CLongRead(std::uint16_t device_address, std::uint16_t register_address,
                                       std::uint32_t length, std::uint8_t* out) {
  static std::uint8_t block[8] = {0x00, 0xF0, 0, 0, 0, 0, 0, 0};
  if ((length & 0xFFFF) > i2c_long_limit) return kIOReturnBadArgument;
  if (const std::uint32_t status = CExtUnit_SetCmd_P4(block, register_address, static_cast<std::uint16_t>(length), device_address)) {
    std::printf("I2CLongRead failed \n");
    return status;
  }
  std::uint8_t work[i2c_long_limit] = {};
  std::uint32_t at = 0;
  if (const std::uint32_t status = CExtUnit_GetData_P3(work, length, at)) {
    std::printf("I2CLongRead GetData 0x%lx\n", static_cast<unsigned long>(register_address + at));
    return status;
  }
  std::memcpy(out, work, length & 0xFFFF);
  return 0;
}

std::uint32_t CExtUnitBase_I2CLongWrite(std::uint16_t device_address, std::uint16_t register_address, std::uint32_t,
                                        std::uint32_t length, const std::uint8_t* data) {
  static std::uint8_t block[8] = {0x00, 0xB0, 0, 0, 0, 0, 0, 0};
  if ((length & 0xFFFF) > i2c_long_limit) return kIOReturnBadArgument;
  std::uint8_t work[i2c_long_limit] = {};
  std::memcpy(work, data, length & 0xFFFF);
  const std::uint16_t reg = (length & 0xFFFF) < 64 ? static_cast<std::uint16_t>(register_address & 0x7FFF) : register_address;
  if (const std::uint32_t status = CExtUnit_SetCmd_P4(block, reg, static_cast<std::uint16_t>(length), device_address)) {
    std::printf("I2CLongWrite failed \n");
    return status;
  }
  std::uint32_t at = 0;
  if (const std::uint32_t status = CExtUnit_SetData_P3(work, length, at)) {
    std::printf("I2CLongWrite SetData 0x%lx\n", static_cast<unsigned long>(register_address + at));
    return status;
  }
  return 0;
}

std::uint32_t CExtUnitBase_SpiSfErase4KSector(std::uint32_t address) {
  static std::uint8_t block[8] = {0x02, 0x05, 0, 0, 0, 0, 0, 0};
  if (address % 4096) return erase_unaligned_status;
  const std::uint32_t status = CExtUnit_SetCmd_P4(block, static_cast<std::uint16_t>(address), 0, static_cast<std::uint16_t>(address >> 16));
  if (status) std::printf("Erase SPI flash sector %ux failed\n", address);
  return status;
}

// The second framing.

int openDevice() { return RH_Open() ? 0 : static_cast<int>(kIOReturnError); }

int closeDevice() {
  rtTrace("-> closeDevice\n");
  RH_Close();
  rtTrace("<- closeDevice\n");
  return 0;
}

std::uint32_t read_uvc_class_data(std::uint8_t* out, std::uint32_t n) {
  const std::uint32_t transfers = n == 0 ? 1 : (n - 1) / 8 + 1;
  std::uint32_t copied = 0;
  for (std::uint32_t k = 0; k < transfers; ++k) {
    std::uint8_t block[8] = {};
    const std::uint32_t status = get_data(block);
    if (status) {
      std::printf("%s, usb_control_msg failed, ret=%d \n", "read_uvc_class_data", static_cast<int>(status));
      ErrorProcess();
      return status;
    }
    for (int i = 0; i < 8 && copied < n; ++i) out[copied++] = block[i];
  }
  return 0;
}

std::uint32_t write_uvc_class_data(const std::uint8_t* data, std::uint32_t n) {
  const std::uint32_t transfers = n == 0 ? 1 : (n - 1) / 8 + 1;
  for (std::uint32_t k = 0; k < transfers; ++k) {
    std::uint8_t block[8] = {};
    for (std::uint32_t i = 0; i < 8 && 8 * k + i < n; ++i) block[i] = data[8 * k + i];
    const std::uint32_t status = set_data(block);
    if (status) {
      std::printf("%s, usb_control_msg failed, ret=%d \n", "write_uvc_class_data", static_cast<int>(status));
      ErrorProcess();
      return status;
    }
  }
  return 0;
}

std::string TranslateErrorCode(const std::uint8_t* status_block) {
  switch (status_block[0]) {
    case 0: return "VCMD_STS_CMD";
    case 1: return "VCMD_STS_DATA_IN";
    case 2: return "VCMD_STS_DATA_OUT";
    case 3: return "VCMD_STS_ERR_DIR";
    case 4: return "VCMD_STS_NOT_FINISH";
    case 5: return "VCMD_STS_ERR_LEN";
    case 6: return "VCMD_STS_UNKNOWN_SCMD";
    case 7: return "VCMD_STS_ERR_OUTRANGE";
    case 8: return "VCMD_STS_UNKNOWN_CMD";
    case 9: return "VCMD_STS_HW_ERR";
    case 254: return "VCMD_STS_RET_NO_ERR";
    default: return "Undefined ExtUnit error code";
  }
}

std::uint32_t cmdResetCmd() {
  std::uint8_t block[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
  return set_command(block);
}

void ErrorProcess() {
  std::uint8_t status[8] = {};
  Proxy_SendClassCmd(get_type, get_request, command_value, unit_index(), 8, status);
  cmdResetCmd();
}

namespace {

// A command of the second framing, then its data phase.
std::uint32_t command(const char* name, std::uint8_t* block, std::uint8_t* in, const std::uint8_t* out, std::uint32_t n) {
  if (const std::uint32_t status = set_command(block)) {
    std::printf("%s, usb_control_msg failed, ret=%d \n", name, static_cast<int>(status));
    ErrorProcess();
    return status;
  }
  if (in) {
    const std::uint32_t status = read_uvc_class_data(in, n);
    if (static_cast<std::int32_t>(status) < 0) {
      if (std::strcmp(name, "uvcReadMem") == 0) std::printf("%s, read_uvc_class_data failed \n", name);
      return status;
    }
  } else if (out) {
    const std::uint32_t status = write_uvc_class_data(out, n);
    if (static_cast<std::int32_t>(status) < 0) {
      std::printf("%s, write_uvc_class_data failed, ret=%d \n", name, static_cast<int>(status));
      return status;
    }
  }
  return 0;
}

void block_of(std::uint8_t* block, std::uint8_t b0, std::uint8_t b1, std::uint16_t p1, std::uint16_t p2, std::uint16_t p3) {
  block[0] = b0;
  block[1] = b1;
  put16(block + 2, p1);
  put16(block + 4, p2);
  put16(block + 6, p3);
}

}  // namespace

std::uint32_t uvcReadMem(std::uint16_t address, std::uint16_t length, std::uint8_t* out) {
  std::uint8_t block[8];
  block_of(block, 0x00, 0xC2, address, length, 0);
  return command("uvcReadMem", block, out, nullptr, length);
}

std::uint32_t uvcOTPRead(std::uint16_t address, std::uint16_t length, std::uint8_t* out) {
  std::uint8_t block[8];
  block_of(block, 0x02, 0xD7, address, length, 0);
  return command("uvcOTPRead", block, out, nullptr, length);
}

std::uint32_t uvcOTPWrite1(std::uint16_t address, std::uint16_t length, std::uint16_t mode, const std::uint8_t* data) {
  std::uint8_t block[8];
  block_of(block, 0x02, 0x97, address, length, mode);
  return command("uvcOTPWrite1", block, nullptr, data, length);
}

std::uint32_t uvcOTPWrite(std::uint16_t address, std::uint16_t mode, std::uint16_t length, const std::uint8_t* data) {
  std::uint8_t lock = 0xFF;
  uvcReadMem(0xFD0C, 1, &lock);
  if (lock & 0x08) return static_cast<std::uint32_t>(-1);
  return uvcOTPWrite1(address, length, mode, data);
}

std::uint32_t uvcOTPReadProgramFailAddr(std::uint16_t length, std::uint8_t* out) {
  std::uint8_t block[8] = {0x02, 0xDC, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00};
  return command("uvcOTPReadProgramFailAddr", block, out, nullptr, length);
}

std::uint32_t uvcResetToDLFW(std::uint16_t mode) {
  std::uint8_t block[8];
  block_of(block, 0x00, 0x07, mode, 0, 0);
  return command("uvcResetToDLFW", block, nullptr, nullptr, 0);
}

std::uint32_t uvcResetToRom() {
  std::uint8_t block[8] = {0x00, 0x09, 0, 0, 0, 0, 0, 0};
  return command("uvcResetToRom", block, nullptr, nullptr, 0);
}

}  // namespace rvc
