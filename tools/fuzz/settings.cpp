// settings.json as another process (or a stray editor) left it: read by the
// clear-text store, changed and written back as every change does.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/util/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream source(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream sink;
  hvx::cleartext_settings store(&source, &sink);
  store.get_all();
  store.get("language");
  store.get_string("FWUpdateChannel", "");
  store.get_int("syncReportIntervalInMinutes", 180);
  store.get_json_text("devicesSettings");
  store.set_bool("alwaysUpdateAvailable", true);
  store.remove("language");
  store.merge(nlohmann::json{{"UpdateChannel", "beta"}});
  return 0;
}
