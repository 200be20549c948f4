// libtarsk's six exported functions, with C++ linkage: the updater binds them by these
// declarations (their names carry the parameter types). All return 0 or a negative code.
//
// The event callback receives event 1 with a pointer to the progress in percent (valid during
// the call) and, once after a successful update, event 2 with a null pointer; it runs on the
// calling thread. The Bluetooth functions are to be called on the process's main thread: they
// serve the library's main queue while they wait.
#pragma once

// The largest image file the library takes, what the largest flash of a headset holds: a longer
// one is refused by its length, unread, so a caller need not read more than this either.
inline constexpr unsigned long aw_largest_image_file = 0x800000;

int aw_set_event_callback_via_bt(void (*callback)(int event, void* data));
int aw_set_event_callback_via_dongle(void (*callback)(int event, void* data));
// id: vendor id, product id and serial number of the dongle joined by '_'.
int aw_start_fwu_via_dongle(const char* id, void* image, unsigned long length);
// id: the headset's Bluetooth address, six fields joined by ':'.
int aw_start_fwu_via_bt(const char* id, void* image, unsigned long length);
// 0 and the lowest version of the headset's images, or -1 with the outputs untouched.
int aw_get_firmware_version_via_dongle(const char* id, unsigned char* major, unsigned char* minor, unsigned short* build);
int aw_get_firmware_version_via_bt(const char* id, unsigned char* major, unsigned char* minor, unsigned short* build);
