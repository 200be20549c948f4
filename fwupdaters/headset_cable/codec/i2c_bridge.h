// The codec bridge's I2C and SPI pass-through to a second codec behind it (class requests on the
// vendor templates), the ALC4042-style register access, and the external DSP codec (ALC5520)
// on that bus: its identification, initialisation, flash protection, erase, programming,
// restart and the mailbox register and memory accesses.
#pragma once

#include <cstdint>

namespace rvc {

// Pass-through (the bridge's vendor templates 36 0x40/0x3D, 37 0xC0/0x3D, 38 0x40/0x3E,
// 54 0x40/0x70, 55 0x40/0x71, 56 0xC0/0x71).
int CVendorRequestV2_SendRequestI2CRW(int entry, std::uint8_t slave, std::uint32_t sub_length, std::uint8_t* buf,
                                      std::uint32_t data_length, std::uint8_t flag);
int CVendorRequestV2_I2CSuperRead(std::uint8_t slave, std::uint32_t read_length, std::uint8_t* buf);
int CVendorRequestV2_I2CSuperWrite(std::uint8_t slave, std::uint32_t size, std::uint8_t* buf);
std::uint32_t CVendorRequestV2_I2CLongWrite(std::uint8_t slave, std::uint32_t total, std::uint8_t* buf, std::uint8_t flag);
std::uint32_t CVendorRequestV2_I2CLongRead(std::uint8_t slave, std::uint32_t ignored, std::uint32_t total, std::uint8_t* buf,
                                           std::uint8_t flag, std::uint32_t length);
std::uint32_t CVendorRequestV2_I2CGenWrite();
int CVendorRequestV2_SPICmdWrite(std::uint32_t header_length, std::uint32_t data_length, std::uint8_t* buf, bool four_byte);
int CVendorRequestV2_SPICmdRead(std::uint32_t header_length, std::uint32_t data_length, std::uint8_t* buf, bool four_byte);

// ALC4042-style I2C register access (access types 1-4).
int RsAudio_WriteMem_ALC4042(std::uint8_t slave, std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
                             int access_type);
int RsAudio_ReadMem_ALC4042(std::uint8_t slave, std::uint32_t address, std::uint8_t* buffer, std::uint32_t count,
                            int access_type);

// The external DSP codec.
int UpdateExtCodecFW(std::uint8_t slave, const std::uint8_t* image, std::uint32_t size);
int EraseCodecFlash(std::uint8_t slave);
int UpdateCodecFlash(std::uint8_t slave, const std::uint8_t* image, std::uint32_t size, std::uint32_t address, bool alive_check);
int initExtALC5520();
int disableDspFlashProtection();
int writeDspWord(std::uint8_t slave, int address_length, std::uint32_t address, int value_length, std::uint32_t value,
                 int pause_ms);
int writeDspBytes(std::uint8_t slave, int address_length, std::uint32_t address, std::uint32_t length, const std::uint8_t* bytes);
int ReadI2CSuperRegister(std::uint8_t slave, int ignored, int address_length, std::uint32_t address, std::uint32_t length,
                         std::uint8_t* out);
int WriteI2CRegister_DSP(std::uint8_t slave, std::uint32_t address, std::uint32_t value, int width);
int ReadI2CRegister_DSP(std::uint8_t slave, std::uint32_t address, std::uint32_t& out, int width);
int EraseCodecFlashSector(std::uint8_t slave, std::uint32_t address);
bool UpdateCodecFlashMemory(int ignored, std::uint8_t slave, const std::uint8_t* bytes, std::uint32_t size, std::uint32_t address);
// Up to 60 bytes of the DSP's memory; the reply (4 address bytes and the data) has a buffer of
// its own size.
bool GetCodecFlashMemory(int ignored, std::uint8_t slave, std::uint32_t address, std::uint32_t length, std::uint8_t* out);
bool spiProgramBytes(std::uint32_t address, int header_length, const std::uint8_t* bytes, std::uint32_t length, bool four_byte);
bool spiReadBackBytes(std::uint32_t address, int header_length, std::uint8_t* bytes, std::uint32_t length, bool four_byte);

void reset_i2c_state_for_testing();

}  // namespace rvc
