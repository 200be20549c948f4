// The errors the Halvo dongle updater throws between its steps; the adapter turns them into its
// result code and, for all but the dongle's own, a line on the error stream.
#pragma once

#include <stdexcept>

namespace hvx {

// The dongle's HID interface failed to open, or is not attached.
struct hid_device_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct hid_device_not_found_error : hid_device_error {
  using hid_device_error::hid_device_error;
};
// The dongle did not do what it was asked in application mode (its own line is already written).
struct halvo_dongle_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace hvx
