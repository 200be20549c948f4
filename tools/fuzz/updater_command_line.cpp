// An updater program's command line as its parent (or anyone who starts it) writes it: the
// arguments (here split at NUL bytes) read by the framework's parser for the task selector,
// the target, the firmware file, the channels and the log (`hvx::input_parser`).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fwupdaters/framework/input_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"FuzzUpdater"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) arguments.push_back(current);
  hvx::input_parser parser(arguments);
  std::string value;
  parser.get_value("-o", value);
  parser.exists("-v");
  try {
    if (parser.is_update()) parser.get_fw_update_arguments();
    if (parser.is_version()) parser.get_version_arguments();
  } catch (const std::exception&) {
  }
  return 0;
}
