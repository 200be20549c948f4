/* libHidDfu: USB DFU 1.1 downloads into the Plenko devices through the suite's USB layer.
 * Targets are "VVVV_PPPP_SERIAL" (hexadecimal vendor and product id, the USB serial number; an
 * empty serial takes the first device of the ids). Every function returns
 * SUPPLIER_RESULT_SUCCESS (0) or one of the codes below. Meant for one caller at a time. */
#ifndef HIDDFU_H
#define HIDDFU_H

#ifdef __cplusplus
extern "C" {
#endif

#define HIDDFU_API __attribute__((visibility("default")))

#define SUPPLIER_RESULT_TARGET 1   /* the target id does not parse */
#define SUPPLIER_RESULT_DEVICE 2   /* no such device, no DFU interface, or it did not come back */
#define SUPPLIER_RESULT_FILE 3     /* the file cannot be read or holds no firmware; the log cannot be written */
#define SUPPLIER_RESULT_SUFFIX 4   /* the file's DFU suffix or its CRC is wrong */
#define SUPPLIER_RESULT_TRANSFER 5 /* a control transfer failed */
#define SUPPLIER_RESULT_STATUS 6   /* the device reported an error status */

HIDDFU_API extern int SUPPLIER_RESULT_SUCCESS;

typedef void (*supplier_progress_callback)(int percent);

/* Opens the log the library appends its lines to (an empty path: no log). */
HIDDFU_API int supplier_init(const char* log_path);
/* The device's bcdDevice as "M.mm" into buffer (size bytes, at least 5). */
HIDDFU_API int supplier_read_fw_version(const char* target, char* buffer, int size);
/* Checks the DFU file's suffix and CRC, detaches the device into its DFU mode, downloads the
 * file without its suffix in blocks of wTransferSize with a status poll after each, ends with
 * the zero-length block and waits for the device to manifest and come back. Progress 0 .. 100
 * on the calling thread. */
HIDDFU_API int supplier_firmware_update(const char* target, const char* firmware_path,
                                        supplier_progress_callback progress);

#ifdef __cplusplus
}
#endif

#endif
