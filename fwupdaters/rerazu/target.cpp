// The target id's parsing and the choice of task for its component.
#include "fwupdaters/rerazu/target.h"

#include <regex>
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

target_parse parse_target(const std::string& target, update_info& out, std::string& error_text) {
  std::string joined;
  for (const std::string& component : supported_components()) joined += (joined.empty() ? "" : "|") + component;
  const std::string pattern = string_helper::format("%s_(%s)", "([0-9a-fA-F]{4})_([0-9a-fA-F]{4})_(.*)", joined.c_str());
  std::regex expression;
  try {
    expression = std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return target_parse::bad_pattern;
  }
  std::smatch match;
  if (!std::regex_match(target, match, expression) || match.size() != 5) {
    error_text = "Invalid target id format";
    return target_parse::bad_target;
  }
  std::uint16_t ids[2] = {};
  const char* names[2] = {"VID", "PID"};
  for (int i = 0; i < 2; ++i) {
    const std::string field = match[i + 1].str();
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
  out.serial_number = match[3].str();
  out.component = match[4].str();
  return target_parse::parsed;
}

}  // namespace hvx::rerazu_updater
