/* libsensoruvc: the C interface to the Realtek camera chip of the Mirolo webcams. It finds the
 * cameras on USB, opens one of them (the current handle), reads its identity, location, build
 * number, chip memory and device-info sector, and downloads firmware into its SPI flash or
 * EEPROM. The functions taking an index work on the current handle; the index names an entry
 * of the device table that DEV_GetCount fills. Not meant for concurrent callers. */
#ifndef SENSORUVC_H
#define SENSORUVC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SENSORUVC_API __attribute__((visibility("default")))

/* The device table's room, and the length of every string buffer the info read fills. */
#define SENSORUVC_MAX_DEVICES 10
#define SENSORUVC_INFO_TEXT 256

/* Result codes besides 0 (success) and the negative failures. */
#define SENSORUVC_NOT_OPEN 1
#define SENSORUVC_INFO_EMPTY 18

/* Progress of a download: the caller's context and a percentage. */
typedef void (*SensorUvcProgress)(void* context, double percent);

SENSORUVC_API int Initialize_RealtekCamera(void);
SENSORUVC_API int UnInitialize_RealtekCamera(void);
/* Fills the device table; *devices receives the library's own array of eleven slots (the
 * matches, then null), valid until the next call and the library's unload: never freed by the
 * caller. */
SENSORUVC_API int DEV_GetCount(int* count, void*** devices);
SENSORUVC_API int DEV_Open(int index);
SENSORUVC_API int DEV_Close(int index);
SENSORUVC_API int DEV_GetDevID(int index, uint16_t* vendor_id, uint16_t* product_id, uint16_t* bcd_device);
SENSORUVC_API int DEV_GetLocationID(int index, uint32_t* location_id);
/* text: room for six characters. */
SENSORUVC_API int DEV_GetFWBuildVersion(int index, char* text);
SENSORUVC_API int DEV_ReadMem(int index, int address, uint8_t* buffer, int length);
/* string1, string2, string3: SENSORUVC_INFO_TEXT bytes each. */
SENSORUVC_API int DEV_GetMiroloInfo(int index, uint16_t* vendor_id, uint16_t* product_id, uint8_t* data,
                                    char* string1, char* string2, char* string3, int sector_address,
                                    int wait_ms);
SENSORUVC_API int DEV_Download(int index, const char* firmware_path, int wait_ms, SensorUvcProgress progress,
                               void* context);
SENSORUVC_API int DEV_DownloadMiroloInfo(int index, int vendor_id, int product_id, int data, const char* string1,
                                         const char* string2, const char* string3, int sector_address,
                                         int wait_ms, SensorUvcProgress progress, void* context);
SENSORUVC_API int DEV_DownloadReserveMiroloInfo(int index, const char* firmware_path, int sector_address,
                                                int wait_ms, SensorUvcProgress progress, void* context);

#ifdef __cplusplus
}
#endif

#endif
