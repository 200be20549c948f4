// The files the updater's crash-event store reads when a user's agent asks for its crash
// events (`updater_handler::get_events`): the store's own time points, a pending minidump,
// and in the user's data folder the agent's logs with names, kinds (file, link, folder) and
// contents from the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/util/paths.h"
#include "fakes/fuzz_root.h"
#include "fuzz_input.h"
#include "updater/crash_event_store.h"

namespace fs = std::filesystem;

namespace {

// A file name of the input's bytes that stays inside its folder.
std::string safe_name(hvx::fuzz::input& in) {
  std::string name;
  for (char c : in.text_chunk())
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')
      name += c;
  if (name.empty() || name == "." || name == "..") name = "x";
  return name.substr(0, 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = hvx::fuzz::fuzz_root();
  hvx::fuzz::input in(data, size);
  static hvx::sentry::updater_handler* handler = hvx::sentry::updater_handler::create();
  const fs::path user = root / "user-data";
  const auto points = in.chunk();
  hvx::fuzz::write_bytes(hvx::util::paths::crash_events_folder() / hvx::sentry::time_points_file_name, points.data(),
                         points.size());
  const auto dump = in.long_chunk();
  hvx::fuzz::write_bytes(hvx::util::paths::pending_crash_dumps_folder() / "dump.dmp", dump.data(), dump.size());
  const fs::path logs = hvx::util::paths::agent_log_folder_in(user);
  std::error_code ec;
  fs::create_directories(logs, ec);
  const std::uint8_t count = in.byte() % 8;
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::uint8_t kind = in.byte() % 3;
    const fs::path file = logs / safe_name(in);
    const auto content = in.chunk();
    if (kind == 0) {
      hvx::fuzz::write_bytes(file, content.data(), content.size());
    } else if (kind == 1) {
      hvx::fuzz::write_bytes(root / "elsewhere.log", content.data(), content.size());
      fs::create_symlink(root / "elsewhere.log", file, ec);
    } else {
      fs::create_directories(file, ec);
    }
  }
  const std::string project = in.flag() ? "CadroAgent" : in.rest_text();
  handler->get_events(project, {user, ::getuid()});
  for (const auto& event : hvx::sentry::list_events(::getuid())) handler->remove_event(event.event_id, ::getuid());
  fs::remove_all(user, ec);
  fs::remove_all(hvx::util::paths::crash_events_folder(), ec);
  fs::remove_all(hvx::util::paths::pending_crash_dumps_folder(), ec);
  return 0;
}
