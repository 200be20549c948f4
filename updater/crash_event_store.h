// The updater's crash-event store: pending minidumps of the crash handler
// become event folders (the dump and the files of the program concerned),
// at most five events in sixty hours and the two newest of each program kept;
// the agent lists them and removes those it has sent.
//
// A dump is the crashed process's user's (the crash handler gives the file
// to that user): a request makes events only of the asking user's own dumps,
// and root's dumps are the updater's project's alone. An event is its user's:
// its files are that user's, 0600, in folders of root's, 0750 with the group
// "cadro" where it exists; a user lists and removes only events of its own.
// A user's files are attached only from that user's own data folder, looked
// at before they are opened for reading and copied through that descriptor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/updates/crash/crash_projects.h"
#include "common/util/log_manager.h"
#include "common/util/singleton.h"

namespace hvx::sentry {

struct event_record {
  std::string event_id;
  std::string project_name;
};

// Where the files of one request's user come from: the data folder (empty:
// none) and the user who asks, whose dumps and files they are.
struct data_source {
  std::filesystem::path folder;
  uid_t owner = 0;
};

inline constexpr char time_points_file_name[] = "time_points.txt";
inline constexpr int max_time_points = 5;
inline constexpr std::uint64_t rate_window_seconds = 216000;  // 60 hours
inline constexpr int kept_events_per_project = 2;
inline constexpr mode_t event_folder_mode = 0750;
inline constexpr mode_t event_file_mode = 0600;
// The most of an attachment that root copies: no log of ours grows past its rotation size by
// more than one write of queued text. The rest of a larger file is cut with a line that says so.
inline constexpr std::uint64_t max_attachment_size =
    hvx::util::log_manager::rotation_size + hvx::util::log_manager::default_pending_limit;

// The data folder that the user's own agent names, when the asked one is it
// and it belongs to that user; otherwise an empty folder (logged).
data_source peer_data_source(const std::string& asked_folder, uid_t peer);

void check_for_new_minidumps(const project& p, const data_source& data);
// The pending dumps that a request of the user for the project may take.
std::vector<std::filesystem::path> list_minidumps(const project& p, uid_t user);
// The rate limit; `now` in seconds since the epoch. Time points outside 0..now
// end the file's reading as a piece that is not a number does.
bool may_create_event(std::int64_t now);
std::vector<std::filesystem::path> collect_attachments(const project& p, const data_source& data);
std::filesystem::path newest_log_file(const std::filesystem::path& folder, bool skip_newest);
// The event folder, or empty on failure.
std::filesystem::path prepare_event_data(const std::filesystem::path& minidump,
                                         const std::vector<std::filesystem::path>& attachments,
                                         const std::string& project_name, const data_source& data);
std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> scan_event_folders();
// The events the user may see: its own, or all of them for root.
std::vector<event_record> list_events(uid_t user);
void remove_old_events();
// Removes the user's events of that id (root: anyone's).
void remove_event_folders(const std::string& event_id, uid_t user);
std::string generate_event_id();

class updater_handler : public hvx::util::singleton<updater_handler, updater_handler> {
 public:
  // Turns the minidumps pending at start into events of the updater's own
  // project and attaches the process to the crash handler.
  updater_handler();
  // Empties the pending folder.
  virtual ~updater_handler();

  std::vector<event_record> get_events(const std::string& project_name, const data_source& data);
  void remove_event(const std::string& event_id, uid_t user);
};

}  // namespace hvx::sentry
