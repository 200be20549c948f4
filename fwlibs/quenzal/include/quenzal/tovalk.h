/* libquenzal, the firmware library of the Quenzal headsets: reads a headset's firmware version
 * and updates its firmware over the air, over Bluetooth RFCOMM or through the headset's USB HID
 * dongle. One operation per process. */
#ifndef QUENZAL_TOVALK_H
#define QUENZAL_TOVALK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the headset's version text into buffer (length bytes). address is a Bluetooth address
 * "11:22:33:44:55:66" or a dongle "vendor:product:serial" (ids in hexadecimal). 0 when the link
 * opened, 1 when the address was refused or the link failed to open. */
int tovalk_read_fw_version(const char* address, char* buffer, uint32_t length);

/* Updates the headset with the image in the file; callback receives each progress percentage.
 * 0 on success, 1 on failure. */
int tovalk_run_fw_update(const char* address, const char* firmware_path, void (*callback)(int));

#ifdef __cplusplus
}
#endif

#endif
