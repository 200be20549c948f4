// The library's only door to HID: one worker thread runs every HID call (init, enumerate, open,
// write, input-report read, timed read, close, exit) in the order the requests were queued;
// callers wait for each result at most `hid_wait`. The dock's "TDE" interface (usage page
// 0xFF00) carries its attributes, its "SOC" interface (0xFF01) the packet transport.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hid_api.hpp"
#include "timings.hpp"

namespace hvx::drosk {

using bytes = std::vector<std::uint8_t>;

// Any other value selects the SOC's usage page and logs as "UNKNOWN".
enum hid_interface : int { TDE = 0, SOC = 1 };

enum hid_status : int {
  status_ok = 0,
  status_init_failed = 1,
  status_no_device = 2,
  status_open_failed = 3,
  status_empty_buffer = 4,
  status_io_error = 6,
  status_no_buffer = 7,
  status_timeout = 8,
  status_exit_failed = 9,
  status_not_open = 10,
  status_stopped = 11,  // the transport layer's: it is stopping
};

enum class hid_request_type : int { read = 0, write = 1, open = 2, close = 3, poll = 4, init = 5, exit = 6 };

struct hid_result {
  int status = status_ok;
  int count = 0;
  std::optional<bytes> buffer;
};

// {status, count}
using hid_outcome = std::pair<int, int>;

// The maker's USB vendor id and the dock's product id, as the agent's dock catalogue has them.
inline constexpr std::uint16_t dock_vendor_id = 0x2b9a;
inline constexpr std::uint16_t dock_product_id = 0x6620;

std::uint16_t usage_page_of(int interface);
const char* interface_name(int interface);

class hid_access {
 public:
  hid_access(std::unique_ptr<hid_api> api, timings t, std::uint16_t vendor_id = dock_vendor_id,
             std::uint16_t product_id = dock_product_id);
  ~hid_access();
  hid_access(const hid_access&) = delete;
  hid_access& operator=(const hid_access&) = delete;

  // Whether the worker runs: without it (the system refused its thread) every request fails.
  bool running() const { return m_worker.joinable(); }
  int open(int interface);
  int close(int interface);
  // The caller puts the report id in the buffer's first byte and sizes it to the longest report
  // it takes; on success the buffer is replaced by the buffer after the read.
  hid_outcome read(int interface, bytes& buffer);
  hid_outcome poll(int interface, bytes& buffer);
  hid_outcome write(int interface, const bytes& data);
  // Sleeps, outside the worker, until an interrupt report is there for the next poll: status 0,
  // also when the interface failed (the poll tells); 11 after wake_input_waits; 10 when the
  // interface is not open. The worker goes on running requests meanwhile.
  int wait_for_input(int interface);
  // Ends the interface's input wait in progress and every later one on its open handle.
  void wake_input_waits(int interface);
  // Shutdown: the transfer under way on either interface, and every later one on the handles
  // open now, fails at once instead of waiting for the dock (the device bus's interfaces).
  void abandon_transfers();

 private:
  struct request {
    hid_request_type type;
    int interface;
    std::optional<bytes> buffer;
    std::promise<hid_result> done;
  };

  hid_result submit(hid_request_type type, int interface, std::optional<bytes> buffer);
  void run();
  hid_result execute(request& r);
  hid_result run_open(int interface);
  hid_result run_transfer(request& r);
  void release_claim_if_closed();

  std::unique_ptr<hid_api> m_api;
  timings m_timings;
  std::uint16_t m_vendor_id;
  std::uint16_t m_product_id;
  void drop_handle(int interface);

  // Changed only by the worker, under m_handles_mutex, which input waits take to find a handle.
  std::map<int, std::shared_ptr<hid_handle>> m_handles;
  std::mutex m_handles_mutex;
  std::optional<std::wstring> m_dock_serial;  // the dock whose interfaces this access holds
  std::deque<std::shared_ptr<request>> m_queue;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_worker;
};

}  // namespace hvx::drosk
