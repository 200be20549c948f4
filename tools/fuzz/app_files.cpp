// The application files platform/apps reads from folders any user may fill: XML property
// lists (`read_property_list`, `read_property_list_integers`) and desktop entries
// (`read_desktop_entry`, then the arguments of its "Exec" value, `exec_arguments`).
#include <cstddef>
#include <cstdint>

#include "fakes/fuzz_root.h"
#include "platform/apps/app_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto folder = hvx::fuzz::fuzz_root() / "apps";
  if (data[0] & 1) {
    const auto file = folder / "Info.plist";
    hvx::fuzz::write_bytes(file, data + 1, size - 1);
    hvx::platform::apps::read_property_list(file);
    hvx::platform::apps::read_property_list_integers(file, "LSMinimumSystemVersion");
  } else {
    const auto file = folder / "app.desktop";
    hvx::fuzz::write_bytes(file, data + 1, size - 1);
    const auto entry = hvx::platform::apps::read_desktop_entry(file);
    hvx::platform::apps::is_application_entry(entry);
    hvx::platform::apps::exec_arguments(entry, file);
    hvx::platform::apps::exec_arguments(entry, file, {"/tmp/a b.txt", "https://example.com/x"});
  }
  return 0;
}
