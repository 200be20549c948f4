// See input_parser.h.
#include "fwupdaters/framework/input_parser.h"

#include <algorithm>

namespace hvx {

// Searches the argument list afresh at each call and fills the argument structures from whatever
// follows a switch. Nothing is checked at construction, so an unknown switch is ignored and a
// missing value shows up when a getter asks for it. An update needs a target; the other fields,
// and the target of a version request, fall back to empty strings.
input_parser::input_parser(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {}

bool input_parser::exists(const std::string& name) const {
  return std::find(m_arguments.begin(), m_arguments.end(), name) != m_arguments.end();
}

bool input_parser::get_value(const std::string& name, std::string& value) const {
  auto it = std::find(m_arguments.begin(), m_arguments.end(), name);
  if (it == m_arguments.end() || std::next(it) == m_arguments.end()) return false;
  value = *std::next(it);
  return true;
}

bool input_parser::is_update() const { return exists("--update") || exists("-u"); }
bool input_parser::is_version() const { return exists("--version") || exists("-v"); }

std::string input_parser::field(const char* long_form, const char* short_form) const {
  std::string value;
  // The long form wins wherever it stands: -f a --firmware b gives b. If it comes last and so has
  // no value, the short form is tried.
  if (get_value(long_form, value)) return value;
  if (get_value(short_form, value)) return value;
  return {};
}

fw_update_arguments input_parser::get_fw_update_arguments() const {
  fw_update_arguments arguments;
  std::string target;
  // Presence is what counts here, so an empty argument after --target does not throw.
  if (!get_value("--target", target) && !get_value("-t", target)) throw updater_exception("missing target");
  arguments.target = target;
  arguments.firmware = field("--firmware", "-f");
  arguments.output = field("--output", "-o");
  arguments.input = field("--input", "-i");
  arguments.log = field("--log", "-l");
  return arguments;
}

version_arguments input_parser::get_version_arguments() const {
  version_arguments arguments;
  arguments.target = field("--target", "-t");
  arguments.output = field("--output", "-o");
  arguments.input = field("--input", "-i");
  arguments.log = field("--log", "-l");
  return arguments;
}

}  // namespace hvx
