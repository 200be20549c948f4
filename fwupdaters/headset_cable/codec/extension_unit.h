// The audio Extension Unit's two command framings: 8-byte commands on the command selector
// (0x0A) with data in 8-byte blocks on the data selector (0x0B), for chip memory, serial
// flash and OTP, and the unit's status block with its recovery step.
#pragma once

#include <cstdint>
#include <string>

namespace rvc {

// Longest I2C transfer the long forms carry.
inline constexpr std::uint32_t i2c_long_limit = 64;
// Status of a sector erase at an address that is not a multiple of 4096.
inline constexpr std::uint32_t erase_unaligned_status = 0x7FFFFFFD;

std::uint32_t CExtUnit_SetCmd(std::uint8_t* block);
std::uint32_t CExtUnit_SetCmd_P3(std::uint8_t* block, std::uint16_t p1, std::uint16_t p2);
std::uint32_t CExtUnit_SetCmd_P4(std::uint8_t* block, std::uint16_t p1, std::uint16_t p2, std::uint16_t p3);
std::uint32_t CExtUnit_GetData(std::uint8_t* block);
std::uint32_t CExtUnit_SetData_P1(std::uint8_t* block);
std::uint32_t CExtUnit_GetData_P3(std::uint8_t* out, std::uint32_t length, std::uint32_t& failed_offset);
std::uint32_t CExtUnit_SetData_P3(const std::uint8_t* data, std::uint32_t length, std::uint32_t& failed_offset);

std::uint32_t CExtUnitBase_WriteMem(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
std::uint32_t CExtUnitBase_ReadMem(std::uint32_t address, std::uint8_t* out, std::uint32_t length);
std::uint32_t CExtUnitBase_SPI_SF_Write(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
std::uint32_t CExtUnitBase_SPI_SF_Read(std::uint32_t address, std::uint8_t* out, std::uint32_t length);
std::uint32_t CExtUnitBase_SPI_SF_ReadID(std::uint8_t* out);
std::uint32_t CExtUnitBase_SPI_SF_WriteSr(std::uint8_t value);
std::uint32_t CExtUnitBase_SPI_SF_ReadSr(std::uint8_t& out);
std::uint32_t CExtUnitBase_I2CSuperRead(std::uint32_t i2c_address, std::uint32_t length, std::uint8_t* out);
std::uint32_t CExtUnitBase_I2CSuperWrite(std::uint32_t i2c_address, std::uint32_t length, const std::uint8_t* data);
// Refused with kIOReturnBadArgument, nothing sent, above 64 bytes.
std::uint32_t CExtUnitBase_I2CLongRead(std::uint16_t device_address, std::uint16_t register_address,
                                       std::uint32_t length, std::uint8_t* out);
std::uint32_t CExtUnitBase_I2CLongWrite(std::uint16_t device_address, std::uint16_t register_address,
                                        std::uint32_t ignored, std::uint32_t length, const std::uint8_t* data);
std::uint32_t CExtUnitBase_SpiSfErase4KSector(std::uint32_t address);

// The second framing (class requests and OTP commands).
int openDevice();
int closeDevice();
std::uint32_t read_uvc_class_data(std::uint8_t* out, std::uint32_t n);
std::uint32_t write_uvc_class_data(const std::uint8_t* data, std::uint32_t n);
std::string TranslateErrorCode(const std::uint8_t* status_block);
std::uint32_t cmdResetCmd();
void ErrorProcess();
std::uint32_t uvcReadMem(std::uint16_t address, std::uint16_t length, std::uint8_t* out);
std::uint32_t uvcOTPRead(std::uint16_t address, std::uint16_t length, std::uint8_t* out);
std::uint32_t uvcOTPWrite1(std::uint16_t address, std::uint16_t length, std::uint16_t mode, const std::uint8_t* data);
std::uint32_t uvcOTPWrite(std::uint16_t address, std::uint16_t mode, std::uint16_t length, const std::uint8_t* data);
std::uint32_t uvcOTPReadProgramFailAddr(std::uint16_t length, std::uint8_t* out);
std::uint32_t uvcResetToDLFW(std::uint16_t mode);
std::uint32_t uvcResetToRom();

}  // namespace rvc
