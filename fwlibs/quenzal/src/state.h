// The library's process-wide state: the event sink, the image buffer and its sync identifier,
// the flags the drivers poll, the result code and stage, and the debug log every part writes.
// One operation runs in a process at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quenzal {

namespace event {
inline constexpr int failed = 0;
inline constexpr int progress = 1;
inline constexpr int succeeded = 2;
inline constexpr int bad_address = 1004;
inline constexpr int phases_done = 1007;
inline constexpr int link_failed = 1010;
inline constexpr int link_open = 1011;
inline constexpr int forwarded = 1012;
inline constexpr int version_line = 1013;
inline constexpr int status_line = 1014;
inline constexpr int reboot_interrupted = 1018;
}  // namespace event

namespace result {
inline constexpr int ok = 0;
inline constexpr int version_error = 1000;
inline constexpr int link_failed = 1010;
inline constexpr int phase_failed = 1015;
inline constexpr int silent = 1016;
inline constexpr int low_battery = 1017;
inline constexpr int reboot_interrupted = 1018;
}  // namespace result

namespace stage {
inline constexpr int starting = 0, connecting = 1, phases = 2, reboot_wait = 3, commit = 4, cleanup = 5, aborting = 6;
}

inline constexpr std::size_t image_capacity = 16u * 1024u * 1024u;
inline constexpr std::size_t sync_block = 1024;

using event_sink = void (*)(int code, const void* data);

struct library_state {
  std::atomic<event_sink> sink{nullptr};
  std::atomic<void (*)(int)> caller_callback{nullptr};
  std::mutex version_mutex;
  std::string version_text;  // grows, never cleared
  std::string address;
  std::vector<std::uint8_t> image;  // image_capacity bytes once an update ran
  std::uint64_t image_size = 0;
  std::uint8_t sync_id[4] = {0, 0, 0, 0};
  std::atomic<bool> resume{false};
  std::atomic<int> result{0};
  std::atomic<int> stage{0};
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> read_done{false};
  // Set by the commit thread: the configuration phase skips its prepare request, the upgrade
  // configuration phase runs its commit sequence. Each phase's end clears its own.
  std::atomic<bool> commit{false};
  std::atomic<bool> upgrade_commit{false};
  std::atomic<std::size_t> chunk_limit{536};
  std::mutex reboot_mutex;
  std::condition_variable reboot_condition;  // nothing signals it
};

library_state& state();

void raise_event(int code, const void* data = nullptr);

// Zero-fills the buffer, copies the image in and computes the sync identifier; the caller has
// checked that the image fits.
void load_image(const std::uint8_t* data, std::size_t size);
// The first four bytes of the MD5 digest of the buffer's first 1,024 bytes.
void compute_sync_id(const std::uint8_t* block1024, std::uint8_t out[4]);

// Debug log: levels 1-5 go to the "OTAULog_" file (up to the maximum level), 7 raises the
// version-line event, 8 the progress event, 9 the status-line event.
void open_debug_log();
void close_debug_log();
void debug_log(int level, const std::string& text);
void debug_logf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debug_dump(int level, const std::uint8_t* data, std::size_t count);
void set_max_log_level(int level);
void set_full_dumps(bool full);
// The text of a hex dump line after its time stamp: each byte in lower-case hex, a space after.
std::string dump_text(const std::uint8_t* data, std::size_t count, bool full);

}  // namespace quenzal
