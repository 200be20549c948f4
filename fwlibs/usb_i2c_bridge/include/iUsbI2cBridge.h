/* iUsbI2cBridge: the C interface to the Realtek hub controllers of the maker's hubs and docks
 * and to the chips behind them (billboard PD controller, SMBus PD controller, display scaler).
 * One process-wide device object; meant for one thread. */
#ifndef IUSBI2CBRIDGE_H
#define IUSBI2CBRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IUSBI2C_API __attribute__((visibility("default")))

/* The room a caller gives each of the four arrays of ListAvailableDevices; at most this many
 * devices are written and counted. */
#define IUSBI2C_MAX_DEVICES 48

/* Device types. */
#define IUSBI2C_TYPE_HID 1       /* HID function of a dock */
#define IUSBI2C_TYPE_HUB_HS 2    /* hub enumerated at high speed */
#define IUSBI2C_TYPE_HUB_SS 3    /* hub enumerated at SuperSpeed */
#define IUSBI2C_TYPE_BILLBOARD 4 /* billboard device (PD controller) */

/* Update results besides the flows' own failure codes 0xA226 to 0xA23A. */
#define IUSBI2C_UPDATE_SUCCESS 0
#define IUSBI2C_UPDATE_PD_SUCCESS 1
#define IUSBI2C_UPDATE_NOT_SUPPORTED 9
#define IUSBI2C_UPDATE_NOT_INITIALISED 10
#define IUSBI2C_UPDATE_NOT_OPENED 11

/* Progress of an update: the caller's context and a percentage from 0 to 100. */
typedef void (*IUsbI2cProgressCallback)(void* context, uint8_t percent);

IUSBI2C_API int Init(void);
IUSBI2C_API void Deinit(void);
IUSBI2C_API int SetLogPath(const char* path, int level);
IUSBI2C_API int ListAvailableDevices(int types[], int locations[], int pids[], int vids[]);
IUSBI2C_API int OpenDevice(int type, int location);
IUSBI2C_API int OpenAndGetInfo(char* text, int ignored, int type, int location);
IUSBI2C_API int RetrieveDeviceInfo(char* text, int ignored, int* is_super_speed);
IUSBI2C_API int CloseDevice(void);
IUSBI2C_API int IsBillboard(void);
IUSBI2C_API int GetLocationID(uint32_t* location);
IUSBI2C_API int SetBusSpeed(uint8_t slave_address, uint8_t address_length, uint8_t speed);
IUSBI2C_API int VendorCmdEnable(uint16_t value);
IUSBI2C_API int ReadI2C(uint32_t register_address, uint8_t* data, int length);
IUSBI2C_API int WriteI2C(uint32_t register_address, const uint8_t* data, int length);
IUSBI2C_API int ReadHIDI2C(uint32_t register_address, int address_length, uint8_t* data, int length, int slave_address,
               int speed);
IUSBI2C_API int WriteHIDI2C(uint32_t register_address, int address_length, const uint8_t* data, int length, int slave_address,
                int speed);
IUSBI2C_API int GetHubfwVersion(void);
IUSBI2C_API int GetBBPDfwVersion(void);
IUSBI2C_API int GetPDfwVersion(uint8_t slave_address);
IUSBI2C_API int GetICVersion(char* text);
IUSBI2C_API int GetHubBinVersion(const uint8_t* image, int length);
IUSBI2C_API int GetPDBinVersion(const uint8_t* image);
IUSBI2C_API uint32_t UpdateHubFw(const uint8_t* image, uint32_t length, IUsbI2cProgressCallback callback, void* context);
IUSBI2C_API uint32_t UpdateBBPDFw(const uint8_t* image, uint32_t length, IUsbI2cProgressCallback callback, void* context);
IUSBI2C_API uint32_t UpdatePDFw(const uint8_t* image, uint32_t length, uint8_t slave_address, IUsbI2cProgressCallback callback,
                    void* context);
IUSBI2C_API uint32_t UpdateScalarFw(const uint8_t* image, uint32_t length, uint32_t write_protect_register,
                        uint32_t gpio_register, uint8_t user_code, uint16_t first_block, uint16_t block_count,
                        IUsbI2cProgressCallback callback, void* context);
IUSBI2C_API uint32_t UpdateScalarFwWithTag(const uint8_t* image, uint32_t length, uint32_t write_protect_register,
                               uint32_t gpio_register, uint8_t user_code, uint16_t first_block, uint16_t block_count,
                               uint16_t tag, IUsbI2cProgressCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif
