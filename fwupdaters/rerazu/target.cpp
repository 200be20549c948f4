// The target id's parsing and the choice of task for its component.
#include "fwupdaters/rerazu/target.h"

#include <stdexcept>

#include "fwupdaters/rerazu/eeprom_update_task.h"
#include "fwupdaters/rerazu/update_task.h"

namespace hvx::rerazu_updater {

using namespace logger;

std::unique_ptr<update_task> create_update_task(const update_info& info) {
  const product_nameplate nameplate = find_nameplate_by_pid(info.pid);
  std::unique_ptr<update_task> task;
  if (component_name_is_any_eeprom(info.component) && nameplate.has_eeprom) {
    task = std::make_unique<video_eeprom_update_task>();
  } else if (component_name_is_rerazu(info.component)) {
    task = std::make_unique<video_device_update_task>();
  } else {
    log(logger::info, "Failure! Unrecognised component: %s", info.component.c_str());
    return nullptr;
  }
  task->set_product_nameplate(nameplate);
  task->set_update_info(info);
  return task;
}

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hex_field(const std::string& text, std::size_t at) {
  for (std::size_t k = at; k < at + 4; ++k)
    if (k >= text.size() || !is_hex_digit(text[k])) return false;
  return true;
}

}  // namespace

// "HHHH_HHHH_<serial>_<component>": four hexadecimal digits twice, then a serial of any
// characters but line breaks ('_' included), then one of the supported components, which ends
// the text. Where several components could end it, the longest serial wins. Read by hand, in
// one pass over the text: a regular expression's matcher recurses once per character of the
// serial and ends the program on a long one.
target_parse parse_target(const std::string& target, update_info& out, std::string& error_text) {
  const bool prefix = is_hex_field(target, 0) && target.size() > 9 && target[4] == '_' && is_hex_field(target, 5) &&
                      target[9] == '_';
  const std::string rest = prefix ? target.substr(10) : std::string();
  std::size_t serial_length = std::string::npos;
  std::string component;
  if (prefix && rest.find_first_of("\r\n") == std::string::npos) {
    for (const std::string& candidate : supported_components()) {
      const std::string ending = "_" + candidate;
      if (rest.size() < ending.size() || rest.compare(rest.size() - ending.size(), ending.size(), ending) != 0) continue;
      const std::size_t length = rest.size() - ending.size();
      if (serial_length == std::string::npos || length > serial_length) {
        serial_length = length;
        component = candidate;
      }
    }
  }
  if (serial_length == std::string::npos) {
    error_text = "Invalid target id format";
    return target_parse::bad_target;
  }
  const std::string fields[2] = {target.substr(0, 4), target.substr(5, 4)};
  std::uint16_t ids[2] = {};
  const char* names[2] = {"VID", "PID"};
  for (int i = 0; i < 2; ++i) {
    const std::string& field = fields[i];
    unsigned long value = 0;
    std::size_t used = 0;
    try {
      value = std::stoul(field, &used, 16);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || value > 0xFFFE) {
      error_text = string_helper::format("Wrong value of %s: %s", names[i], field.c_str());
      return target_parse::bad_target;
    }
    ids[i] = static_cast<std::uint16_t>(value);
  }
  out.vid = ids[0];
  out.pid = ids[1];
  out.serial_number = rest.substr(0, serial_length);
  out.component = component;
  return target_parse::parsed;
}

}  // namespace hvx::rerazu_updater
