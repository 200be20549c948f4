// The updater's command line: one task selector, the target, the firmware file, the output
// channel, the parent's watch pipe and the log file. Values are taken as given; their meaning
// belongs to whoever uses them.
#pragma once

#include <string>
#include <vector>

#include "fwupdaters/framework/updater.h"

namespace hvx {

class input_parser {
 public:
  explicit input_parser(std::vector<std::string> arguments);

  bool exists(const std::string& name) const;
  // The argument after the first one equal to `name`; false (value untouched) when there is
  // none or `name` is last.
  bool get_value(const std::string& name, std::string& value) const;
  bool is_update() const;
  bool is_version() const;
  // Throws updater_exception "missing target" without a target value.
  fw_update_arguments get_fw_update_arguments() const;
  version_arguments get_version_arguments() const;

 private:
  // The long form's value, else the short form's, else empty.
  std::string field(const char* long_form, const char* short_form) const;

  std::vector<std::string> m_arguments;
};

}  // namespace hvx
