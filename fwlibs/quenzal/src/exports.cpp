// The library's two C entry points and their event sinks.
#include <cstring>
#include <exception>
#include <iostream>

#include "driver.h"
#include "quenzal/tovalk.h"
#include "state.h"

namespace {

using namespace quenzal;

void version_sink(int code, const void* data) {
  if (code != event::version_line || !data) return;
  auto& s = state();
  std::lock_guard lock(s.version_mutex);
  s.version_text += static_cast<const char*>(data);
  s.version_text += ' ';
}

void update_sink(int code, const void* data) {
  if (code == event::progress || code == event::forwarded) {
    auto callback = state().caller_callback.load();
    if (callback && data) callback(static_cast<int>(static_cast<std::int8_t>(*static_cast<const char*>(data))));
  } else if ((code == event::version_line || code == event::status_line) && data) {
    std::cout << static_cast<const char*>(data) << "\n" << std::flush;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tovalk_read_fw_version(const char* address, char* buffer,
                                                                             uint32_t length) {
  try {
    state().sink = version_sink;
    const int result = otau_read_version(address ? address : "");
    if (result == 0) {
      auto& s = state();
      std::lock_guard lock(s.version_mutex);
      if (s.version_text.size() < length && buffer) {
        std::memset(buffer, 0, length);
        std::memcpy(buffer, s.version_text.data(), s.version_text.size());
      } else {
        std::cerr << "Version number unrecognized" << std::endl;
      }
    }
    return result;
  } catch (const std::exception& e) {
    std::cerr << "version read failed: " << e.what() << std::endl;
    return 1;
  } catch (...) {
    return 1;
  }
}

extern "C" __attribute__((visibility("default"))) int tovalk_run_fw_update(const char* address,
                                                                           const char* firmware_path,
                                                                           void (*callback)(int)) {
  try {
    state().caller_callback = callback;
    state().sink = update_sink;
    std::vector<std::uint8_t> image;
    if (!load_firmware_file(firmware_path, image)) return 1;
    return otau_update(address ? address : "", image);
  } catch (const std::exception& e) {
    std::cerr << "update failed: " << e.what() << std::endl;
    return 1;
  } catch (...) {
    return 1;
  }
}
