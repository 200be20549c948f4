// The files the updater's crash-event store reads when a user's agent asks for its crash
// events (`updater_handler::get_events`): the store's own time points, a pending minidump of
// the asking user's, and in that user's data folder the agent's logs and the renderer logs
// with names, kinds (file, link, folder), owners and contents from the input. The asking user
// is the seam: run as root, the target asks as another user (nobody), whose dump the store
// takes and whose files it attaches, or as root for the updater's own project; run as any
// other user, it asks as itself.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/util/paths.h"
#include "fakes/fuzz_root.h"
#include "fuzz_input.h"
#include "updater/crash_event_store.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

// A file name of the input's bytes that stays inside its folder.
std::string safe_name(hvx::fuzz::input& in) {
  std::string name;
  for (char c : in.text_chunk())
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')
      name += c;
  if (name.empty() || name == "." || name == "..") return "x";
  return name.substr(0, 64);
}

// Gives the file (not what a link names) to the user; only root can.
void give(const fs::path& path, uid_t owner) {
  if (::geteuid() == 0) (void)::lchown(path.c_str(), owner, owner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = hvx::fuzz::fuzz_root();
  hvx::fuzz::input in(data, size);
  static hvx::sentry::updater_handler* handler = hvx::sentry::updater_handler::create();
  const fs::path user = hvx::util::paths::user_data_folder();
  const auto points = in.chunk();
  hvx::fuzz::write_bytes(hvx::util::paths::crash_events_folder() / hvx::sentry::time_points_file_name, points.data(),
                         points.size());
  const auto dump = in.long_chunk();
  const fs::path dump_file = hvx::util::paths::pending_crash_dumps_folder() / "dump.dmp";
  hvx::fuzz::write_bytes(dump_file, dump.data(), dump.size());
  std::error_code ec;
  const fs::path logs = hvx::util::paths::agent_log_folder_in(user);
  const fs::path ui_logs = hvx::util::paths::ui_log_folder_in(user);
  fs::create_directories(logs, ec);
  fs::create_directories(ui_logs, ec);
  const std::uint8_t count = in.byte() % 8;
  std::vector<std::pair<fs::path, bool>> owned;  // the files written, and whether root keeps them
  for (std::uint8_t i = 0; i < count; ++i) {
    // Bits 0-1: file, link or folder; bit 2: root's rather than the user's; bit 3: a renderer log.
    const std::uint8_t kind = in.byte();
    const fs::path folder = (kind & 8) != 0 ? ui_logs : logs;
    const fs::path file = (kind & 8) != 0 ? folder / ((kind & 16) != 0 ? "renderer.old.log" : "renderer.log")
                                          : folder / safe_name(in);
    const auto content = in.chunk();
    fs::remove_all(file, ec);
    if (kind % 3 == 0) {
      hvx::fuzz::write_bytes(file, content.data(), content.size());
    } else if (kind % 3 == 1) {
      hvx::fuzz::write_bytes(root / "elsewhere.log", content.data(), content.size());
      fs::create_symlink(root / "elsewhere.log", file, ec);
    } else {
      fs::create_directories(file, ec);
    }
    owned.emplace_back(file, (kind & 4) != 0);
  }
  const std::uint8_t how = in.byte();
  const std::string project = (how & 1) != 0 ? "CadroAgent" : in.rest_text();
  // Bit 1: root asks (the updater's own project takes only root's dumps).
  const uid_t asking = ::geteuid() != 0 ? ::geteuid() : (how & 2) != 0 ? 0 : nobody;
  give(user, asking);
  give(logs, asking);
  give(ui_logs, asking);
  for (const auto& [file, roots] : owned) give(file, roots ? 0 : asking);
  give(dump_file, (how & 4) != 0 ? 0 : asking);

  // The data folder as the updater takes it from the request: the asking user's own, or none.
  handler->get_events(project, hvx::sentry::peer_data_source((how & 8) != 0 ? root.string() : user.string(), asking));
  for (const auto& event : hvx::sentry::list_events(asking)) handler->remove_event(event.event_id, asking);
  fs::remove_all(user, ec);
  fs::remove_all(hvx::util::paths::crash_events_folder(), ec);
  fs::remove_all(hvx::util::paths::pending_crash_dumps_folder(), ec);
  return 0;
}
