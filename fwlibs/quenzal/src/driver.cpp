// The update driver: connect, run the update phases, wait for the reboot, commit; and the
// version-read driver.
#include "driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <thread>

#include "common/util/fwu_clock.h"
#include "fwupdaters/common/firmware_file.h"
#include "phases.h"
#include "state.h"
#include "transport.h"

namespace quenzal {
namespace {

// Runs one firmware operation from address to result, keeping its progress in the shared state().
// An update connects, runs the data phases on a second thread while the caller pumps the run loop,
// waits out the reboot, then reconnects and commits in up to three attempts. The worker threads
// report through the done and failed flags, which the caller polls before it joins them. Cleanup
// then chooses between abort, close and the success event by the stored result. A version read
// uses the same connect step and runs a single phase.
constexpr int library_major = 8, library_minor = 44;
constexpr int commit_attempts = 3;

using std::chrono::seconds;

int colons(const std::string& address) { return static_cast<int>(std::count(address.begin(), address.end(), ':')); }

// Opens the link and reports the outcome both as an event and in s.result. A transport that failed
// to open is not released here; the cleanup in otau_update does that.
bool connect_transport(int type) {
  auto& s = state();
  s.stage = stage::connecting;
  if (type == link_type::dongle) {
    s.chunk_limit = 536;
    auto t = create_transport(" ", s.address);
    if (t->open(link_type::dongle) == 0) {
      s.result = result::link_failed;
      raise_event(event::link_failed);
      return false;
    }
  } else {
    auto t = create_transport(" ", s.address);
    // Only -1 counts as failure here, while the dongle's open above must return exactly 0.
    if (t->open(link_type::bluetooth) == -1) {
      s.result = result::link_failed;
      raise_event(event::link_failed);
      return false;
    }
  }
  raise_event(event::link_open);
  return true;
}

void close_and_release_transport() {
  if (auto t = current_transport()) t->close();
  release_transport();
}

// Pumps the caller's run loop in slices while neither flag is set; a dongle caller just waits.
void wait_for_flags(int type, bool long_slice) {
  auto& s = state();
  while (!s.done && !s.failed) {
    // Fetched anew each round because the update thread releases the transport when its phases
    // succeed. With none left, the loop only sleeps until a flag is set.
    auto t = current_transport();
    if (type == link_type::bluetooth && t) t->pump_run_loop(long_slice);
    else hvx::fwu::clock::sleep_for(std::chrono::milliseconds(20));
  }
}

void update_thread() {
  auto& s = state();
  s.done = false;
  s.failed = false;
  s.stage = stage::phases;
  auto& manager = phase_manager();
  manager.set_data_buffer(s.image_size);
  int r = 0;
  for (int n = 1;;) {
    r = manager.run_phase(n);
    if (r != 0) break;
    // A phase may set resume, which makes the loop skip the phase after it. Without it the order
    // is 1, 2, 3, 4, 5; if phase 1 sets it and it stays set, n becomes 1 + 1 + 1 = 3 and then 5.
    // The flag is read after each phase, as it can change during one.
    const int resume = s.resume ? 1 : 0;
    if (n + resume >= 5) break;
    n = n + resume + 1;
  }
  s.result = r;
  s.resume = false;
  release_phase_manager();
  if (r == 0) {
    // On success the link is closed before done is set, so the caller starts the reboot wait with
    // no transport left. On failure it stays open, because the abort sequence in the cleanup needs
    // it.
    close_and_release_transport();
    raise_event(event::phases_done);
    s.done = true;
  } else {
    const int code = r;
    raise_event(event::failed, &code);
    debug_log(1, "Failed\n");
    s.failed = true;
  }
}

void commit_thread() {
  auto& s = state();
  s.done = false;
  s.failed = false;
  if (auto t = current_transport()) t->check_dongle_connection();
  s.stage = stage::commit;
  // Both flags are set before the first phase runs, so that the phases see them from the start.
  // Phases 1 to 3 follow, and the first nonzero result ends the loop and becomes s.result.
  s.commit = true;
  s.upgrade_commit = true;
  auto& manager = phase_manager();
  int r = 0;
  for (int n = 1; n <= 3 && r == 0; ++n) r = manager.run_phase(n);
  s.result = r;
  release_phase_manager();
  if (r == 0) s.done = true;
  else s.failed = true;
}

// The reboot wait: a wake-up that nothing signalled waits on to the deadline; only a wait
// ended otherwise reports 1018.
bool reboot_wait(int type) {
  auto& s = state();
  std::unique_lock lock(s.reboot_mutex);
  // A dongle gets 35 seconds and a Bluetooth headset 10. The loop goes back to waiting after an
  // early wake-up, so the full time passes in either case.
  const auto deadline = hvx::fwu::clock::deadline_after(seconds(type == link_type::dongle ? 35 : 10));
  while (!hvx::fwu::clock::expired(deadline))
    s.reboot_condition.wait_until(lock, deadline);
  return true;
}

}  // namespace

bool load_firmware_file(const char* path, std::vector<std::uint8_t>& image) {
  ::util::firmware_file file;
  // The image buffer holds 16 MiB: a larger file is refused before its bytes are read.
  if (!file.open(path ? path : "", image_capacity)) {
    // Saved first, since the stream output below may change errno.
    const int code = errno;
    switch (file.failure()) {
      case ::util::firmware_file_failure::open:
        std::cerr << "unable to open firmware file: " << code << std::endl;
        break;
      case ::util::firmware_file_failure::too_large: std::cerr << "file size exceeds limit" << std::endl; break;
      // A folder or another path that is no regular file opens but cannot be read.
      default: std::cerr << "unable to read firmware file: " << code << std::endl; break;
    }
    return false;
  }
  // An empty image has nothing to send.
  if (file.size() == 0) {
    std::cerr << "firmware file is empty" << std::endl;
    return false;
  }
  try {
    // Sized up front so that read_at can fill the buffer in one call; a failed allocation is
    // reported like the other errors and does not escape as an exception.
    image.resize(static_cast<std::size_t>(file.size()));
  } catch (const std::bad_alloc&) {
    std::cerr << "file too large to be stored in RAM" << std::endl;
    return false;
  }
  if (!file.read_at(0, image.data(), image.size())) {
    std::cerr << "unable to read firmware file: " << errno << std::endl;
    return false;
  }
  return true;
}

int otau_update(const std::string& address, const std::vector<std::uint8_t>& image) {
  auto& s = state();
  s.stage = stage::starting;
  open_debug_log();
  s.resume = false;
  s.address = address;
  s.image_size = image.size();
  s.result = 0;
  if (!image.empty()) load_image(image.data(), image.size());

  const int count = colons(address);
  // The number of colons decides the link: "vendor:product:serial" has two, a Bluetooth address
  // such as "00:11:22:33:44:55" has five. Any other count is refused before a link is opened.
  const int type = count == 2 ? link_type::dongle : count == 5 ? link_type::bluetooth : link_type::none;
  if (address.empty() || type == link_type::none) {
    raise_event(event::bad_address);
    return 1;
  }
  debug_logf(1, "Library version %d.%d", library_major, library_minor);
  s.done = false;
  s.failed = false;
  hvx::fwu::clock::sleep_for(seconds(3));

  bool committed = false;
  if (connect_transport(type)) {
    if (auto t = current_transport()) t->check_dongle_connection();
    std::thread updater(update_thread);
    wait_for_flags(type, false);
    debug_log(1, "Exited Runloop after phase 1\n");
    updater.join();
    debug_log(1, "Cleaning Transport after phase 1\n");

    if (!s.failed) {
      debug_log(1, "Going to Reboot");
      s.stage = stage::reboot_wait;
      if (!reboot_wait(type)) {
        s.result = result::reboot_interrupted;
        raise_event(event::reboot_interrupted);
      } else {
        int attempt = 0;
        for (; attempt < commit_attempts; ++attempt) {
          if (!connect_transport(type)) break;  // result 1010
          debug_log(1, "transport initialised");
          // Reset before the thread starts: done is still true from the data phases, and
          // wait_for_flags could otherwise return before the commit has begun.
          s.done = false;
          s.failed = false;
          std::thread committer(commit_thread);
          hvx::fwu::clock::sleep_for(seconds(2));
          wait_for_flags(type, true);
          debug_log(1, "after while exit\n");
          committer.join();
          if (!s.failed) {
            debug_log(1, "Update is successfull, breaking commit loop");
            std::cout << "\tOTAU is successful, breaking commit loop...\n" << std::flush;
            committed = true;
            break;
          }
          debug_log(1, "Update is failed, retrying!!");
          std::cout << "\tCommit attempt failed retrying...\n" << std::flush;
          // Each attempt begins on a new connection, so the failed one's phase manager and
          // transport are released first.
          release_phase_manager();
          close_and_release_transport();
        }
        // Reached only when all three attempts ran and failed. A failed reconnect leaves the loop
        // with a smaller count, and connect_transport has already raised its own event.
        if (attempt == commit_attempts) {
          const int code = s.result;
          raise_event(event::failed, &code);
        }
      }
    }
  }

  // Cleanup.
  const int r = s.result;
  // The abort is sent only while a transport still exists, as after a failed data phase. After
  // three failed commits the transport is already released, so this is skipped.
  if ((r == result::phase_failed || r == result::reboot_interrupted) && s.stage != stage::reboot_wait &&
      current_transport()) {
    s.stage = stage::aborting;
    run_abort_sequence();
  } else if (r == result::reboot_interrupted) {
    const int code = r;
    raise_event(event::failed, &code);
  }
  s.stage = stage::cleanup;
  if (r != result::link_failed && current_transport()) {
    debug_log(1, "Cleaning Transport\n");
    close_and_release_transport();
  } else if (r == result::link_failed) {
    // A transport whose open failed is closed too, so that its receive thread ends.
    close_and_release_transport();
  }
  hvx::fwu::clock::sleep_for(seconds(2));
  // Success is announced last, once the link is closed and the two seconds have passed, so a
  // callback that acts on it does not meet an open transport.
  if (committed && r == 0) {
    debug_log(1, "Sending Update success event After Cleanup\n");
    raise_event(event::succeeded);
  }
  debug_log(1, "Updater Thread Exited");
  debug_log(1, "Main Thread Exited");
  close_debug_log();
  return r == 0 ? 0 : 1;
}

int otau_read_version(const std::string& address) {
  auto& s = state();
  open_debug_log();
  set_max_log_level(6);
  set_full_dumps(false);
  s.address = address;
  const int count = colons(address);
  auto read = [] {
    auto& manager = phase_manager();
    // wait_phase is called only for a phase that started, while end_phase and the release follow
    // in both cases. read_done comes last, as it lets the Bluetooth caller below leave its loop.
    if (manager.start_phase(9)) manager.wait_phase();
    manager.end_phase();
    release_phase_manager();
    state().read_done = true;
  };
  if (!address.empty() && count == 2) {
    if (!connect_transport(link_type::dongle)) return 1;
    read();
    return 0;
  }
  if (!address.empty() && count == 5) {
    if (!connect_transport(link_type::bluetooth)) return 1;
    // The Bluetooth read needs its own thread because the caller has to keep pumping the run loop
    // meanwhile; the dongle read above runs directly on the caller.
    std::thread reader(read);
    while (!s.read_done) {
      if (auto t = current_transport()) t->pump_run_loop(false);
      else hvx::fwu::clock::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    s.read_done = false;
    return 0;
  }
  raise_event(event::bad_address);
  return 1;
}

}  // namespace quenzal
