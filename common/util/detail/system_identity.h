// The machine's serial number and identifier read from the files given, so
// that tests can point them at files of their own; system_info.cpp reads the
// system's files once per process.
#pragma once

#include <filesystem>
#include <string>

namespace hvx::util::detail {

// The first line of the serial file without surrounding blanks. Empty, with an
// error logged, when the file cannot be read, holds no serial, or the serial
// is no UTF-8 or does not fit the 64-byte buffer.
std::string read_serial_number(const std::filesystem::path& serial_file);

// The first line of the UUID file, else of the machine-id file, without
// surrounding blanks and cut to 511 bytes. Empty, with an error logged, when
// neither can be read or holds a value.
std::string read_machine_id(const std::filesystem::path& uuid_file, const std::filesystem::path& machine_id_file);

// The files that serial_number() and machine_id() read, once, at their first
// call: the system's own unless a test points them elsewhere before that.
struct identity_files {
  std::filesystem::path serial = "/sys/class/dmi/id/product_serial";
  std::filesystem::path uuid = "/sys/class/dmi/id/product_uuid";
  std::filesystem::path machine_id = "/etc/machine-id";
};
identity_files& identity_sources();

}  // namespace hvx::util::detail
