// Encoding, decoding and priority arbitration of the shared auto-framing record.
#include "uvc/keenframe_record.h"

#include "uvc/logging.h"

namespace hvx::devices::uvc::keenframe {
namespace {

// Lines of this library carry no line ending of their own: the log callback ends them.
constexpr char category[] = "hvx.uvc.keenframe";

// Positions within the record; the encoder leaves bytes 6 to 29 at zero.
constexpr std::uint8_t byte_valid = 0;
constexpr std::uint8_t byte_enabled = 1;
constexpr std::uint8_t byte_sensitivity = 2;
constexpr std::uint8_t byte_size = 3;
constexpr std::uint8_t byte_priority = 4;
constexpr std::uint8_t byte_application = 5;

// Record codes are not the numbers of the application enum: code 1 decodes to app_cadro, whose
// enum value is 2.
constexpr std::uint8_t own_application_code = 1;
constexpr std::uint8_t highest_priority = 90;
constexpr std::uint8_t highest_application_code = 4;

// Gives the byte stored in the record, so the levels rank 50, 80 and 90. An unknown level gives 0
// and ranks below them.
std::uint8_t priority_of_level(int level) {
  switch (level) {
    case priority_defaults: return 50;
    case priority_stored: return 80;
    case priority_user: return 90;
  }
  return 0;
}

std::uint8_t at(bytes const& r, std::size_t i) { return i < r.size() ? r[i] : 0; }

// The fields every writer keeps in range.
bool fields_in_range(bytes const& r) {
  return r.size() >= record_length && at(r, byte_valid) != 0 && at(r, byte_enabled) <= 1 &&
         at(r, byte_sensitivity) <= 2 && at(r, byte_size) <= 2 && at(r, byte_priority) <= highest_priority;
}

// Code 0 passes this check and decodes to app_invalid.
bool is_valid(bytes const& r) { return fields_in_range(r) && at(r, byte_application) <= highest_application_code; }

application application_of(std::uint8_t code) {
  switch (code) {
    case 1: return application::app_cadro;
    case 2: return application::app_flexorplus;
    case 3: return application::app_sylmar;
    case 4: return application::app_keenframe;
  }
  return application::app_invalid;
}

}  // namespace

bytes encode_keenframe_record(settings const& in, int priority_level) {
  bytes record(record_length, 0);
  record[byte_valid] = 1;
  record[byte_enabled] = in.enabled ? 1 : 0;
  // The record numbers slow, default and quick as 0, 1 and 2, unlike the enum, so each value is
  // mapped by hand. Any other value, sensitivity_invalid included, is written as 1 and reads back
  // as the default; size below works the same way.
  switch (in.sensitivity) {
    case framing_sensitivity::sensitivity_slow: record[byte_sensitivity] = 0; break;
    case framing_sensitivity::sensitivity_quick: record[byte_sensitivity] = 2; break;
    default: record[byte_sensitivity] = 1; break;
  }
  switch (in.size) {
    case framing_size::size_small: record[byte_size] = 0; break;
    case framing_size::size_large: record[byte_size] = 2; break;
    default: record[byte_size] = 1; break;
  }
  record[byte_priority] = priority_of_level(priority_level);
  // The app field of the settings is not used: an encoded record carries this code whatever the
  // caller put there.
  record[byte_application] = own_application_code;
  return record;
}

void decode_keenframe_record(bytes const& record, settings& out) {
  // This check also keeps the table lookups below in bounds, since it limits the sensitivity and
  // size bytes to 0 to 2.
  if (!is_valid(record)) return;
  static constexpr framing_sensitivity sensitivities[] = {framing_sensitivity::sensitivity_slow,
                                                          framing_sensitivity::sensitivity_default,
                                                          framing_sensitivity::sensitivity_quick};
  static constexpr framing_size sizes[] = {framing_size::size_small, framing_size::size_default,
                                           framing_size::size_large};
  out.enabled = record[byte_enabled] == 1;
  out.sensitivity = sensitivities[record[byte_sensitivity]];
  out.size = sizes[record[byte_size]];
  out.app = application_of(record[byte_application]);
}

int compare_keenframe_priority(bytes const& record, int priority_level) {
  // An invalid record loses to any level, even an unknown one that maps to 0.
  if (!is_valid(record)) {
    UVC_LOG_DEBUG(category, "Keenframe: Empty blob on camera");
    return 1;
  }
  std::uint8_t const p = record[byte_priority];
  std::uint8_t const q = priority_of_level(priority_level);
  UVC_LOG_DEBUG(category, "Keenframe: Priority %hhu vs %hhu", p, q);
  if (p == q) return 0;
  // A stored 50 against priority_user (90) gives 1; a stored 90 against priority_stored (80) gives
  // -1.
  return p < q ? 1 : -1;
}

// Decided by the application code whatever the priority; a short or out-of-range record is not
// owned.
bool is_own_keenframe_record(bytes const& record) {
  return fields_in_range(record) && at(record, byte_application) == own_application_code;
}

}  // namespace hvx::devices::uvc::keenframe
