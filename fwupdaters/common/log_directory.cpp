// See log_directory.h.
#include "fwupdaters/common/log_directory.h"

#include <filesystem>
#include <iostream>

namespace util {

bool switch_to_log_directory(const std::string& log) {
  namespace fs = std::filesystem;
  try {
    const fs::path folder = fs::absolute(log).parent_path();
    std::cout << "CWD before: " << fs::current_path().string() << std::endl;
    fs::current_path(folder);
    std::cout << "CWD now: " << fs::current_path().string() << std::endl;
    return true;
  } catch (const fs::filesystem_error& e) {
    std::cerr << "unable to set log directory: " << e.what() << std::endl;
    return false;
  }
}

}  // namespace util
