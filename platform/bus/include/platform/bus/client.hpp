// This process's one connection to the device emulator named by CADRO_DEVICE_BUS, shared by
// every bus backend. It keeps the table of present emulated devices, numbers requests and
// waits for their answers, and hands pushed events to the watchers of a device kind, of an
// open handle or of an event name. When the connection drops, every emulated device is
// reported removed and every open handle gets a "closed" event.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bus/protocol.hpp"
#include "platform/devices/device_node.hpp"

namespace hvx::platform::bus {

// Stops the watch it stands for when destroyed; no callback runs after the destructor returns
// (unless the destructor runs inside that very callback).
class subscription {
 public:
  virtual ~subscription() = default;
};
using subscription_ptr = std::unique_ptr<subscription>;

class client;

// One handle the emulator opened for this process (hid_open, usb_open, rfcomm_open,
// gatt_connect): the watch of its events and the request that closes it. Closing ends the
// watch first, then sends the close request; an empty or closed handle does nothing.
class open_handle {
 public:
  open_handle() = default;
  ~open_handle() { close(); }
  open_handle(open_handle&& other) noexcept;
  open_handle& operator=(open_handle&& other) noexcept;

  int number() const { return m_number; }
  explicit operator bool() const { return m_client != nullptr; }
  void close();
  // Ends the watch and drops the handle without a close request, for one the emulator closed.
  void forget();

 private:
  friend class client;
  std::shared_ptr<client> m_client;
  int m_number = -1;
  std::string m_close_op;
  subscription_ptr m_events;
};

class client : public std::enable_shared_from_this<client> {
 public:
  using event_callback = std::function<void(const nlohmann::json& event)>;
  using device_callback = std::function<void(const bus_device&)>;

  static constexpr std::chrono::milliseconds default_timeout{5000};
  static constexpr std::chrono::milliseconds hello_timeout{3000};
  // The failure of a request whose caller abandoned it while it waited.
  static constexpr const char* abandoned_text = "device bus request abandoned";

  // The process's connection, made on first use and again once it is lost or CADRO_DEVICE_BUS
  // names another socket; null when CADRO_DEVICE_BUS is unset or the emulator cannot be
  // reached (tried again a second later) or the system refuses its reader thread (tried again
  // after `hvx::util::thread_retry_period`). A failure is logged when it begins, not at every
  // try while it lasts. The watches of client_source that wait start on the connection it makes.
  static std::shared_ptr<client> shared();
  // `given`, or the process's connection when it is null; a device layer without either logs
  // that it has no devices.
  static std::shared_ptr<client> given_or_shared(std::shared_ptr<client> given, const char* layer);
  // A connection of its own to the given socket (tests); null when it cannot be made.
  static std::shared_ptr<client> connect(const std::string& socket_path, std::chrono::milliseconds wait_for_hello = hello_timeout);

  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  bool connected() const;
  // The emulator's hello message (its "bluetooth" member holds the central's state).
  nlohmann::json hello() const;
  std::vector<bus_device> devices(std::string_view kind) const;
  std::optional<bus_device> find(std::string_view id) const;

  // Sends one request (its "req" number is added) and waits for the answer. A lost connection,
  // a time-out, or a call from inside a bus callback gives an error answer. With `abandoned`, it
  // is given up with the failure `abandoned_text` once that holds while the answer is awaited
  // (asked without any lock of the client, every `hvx::util::asking_period`). Nothing of the
  // request is undone: it has gone out, and its answer is dropped when it comes.
  answer request(nlohmann::json message, std::chrono::milliseconds timeout = default_timeout,
                 const abandon_check& abandoned = nullptr);
  // The same for a request whose answer is all that comes back for it (a control or bulk
  // transfer, a feature report): while no other thread reads the connection, the caller reads
  // it itself until its answer has come, so the answer reaches it without a hand-off between
  // threads; events it meets on the way go to the reader thread, which hands them out, in their
  // order, before it reads on. With `own_handle`, the events of that handle that come before the
  // answer (a device's reply to a write) are handed out on the calling thread itself while no
  // earlier event waits for the reader thread: for a caller that holds nothing those callbacks
  // take, whose callbacks make no request of their own (refused, as on the reader thread). It is
  // abandoned as `request` with `abandoned` is.
  answer request_and_read(nlohmann::json message, std::chrono::milliseconds timeout = default_timeout,
                          int own_handle = -1, const abandon_check& abandoned = nullptr);
  // The same for a request whose ok answer carries "handle": the watcher is in place before any
  // event for that handle is handed out.
  answer open_request(nlohmann::json message, event_callback on_event, subscription_ptr& watch,
                      std::chrono::milliseconds timeout = default_timeout);
  // An open request whose handle `opened` then holds, watched by `on_event` (when given) and
  // closed by the request `close_op`. An ok answer without an integer "handle" comes back as
  // an error and opens nothing.
  answer open(nlohmann::json message, std::string close_op, event_callback on_event, open_handle& opened,
              std::chrono::milliseconds timeout = default_timeout);

  // Arrivals and removals of one kind of device (all kinds for an empty kind).
  subscription_ptr watch_devices(std::string kind, device_callback arrival, device_callback removal);
  // Events addressed to one handle; a lost connection delivers {"event":"closed"}.
  subscription_ptr watch_handle(int handle, event_callback on_event);
  // Events of one name that address no handle (such as "sdp_query_complete").
  subscription_ptr watch_event(std::string name, event_callback on_event);
  // Arrivals and removals as watch_devices gives them, from a moment on the reader thread at
  // which the watcher is first told of every device present then (of that kind), so that
  // nothing comes between that listing and the live events. Null once the connection is lost.
  subscription_ptr watch_devices_listed(std::string kind, device_callback arrival, device_callback removal);

  struct watcher;  // internal

 private:
  explicit client(int fd);
  bool wait_for_hello(std::chrono::milliseconds timeout);
  void reader_loop();
  // Takes what the connection has now into the splitter; false once it has ended or broken.
  bool read_some();
  // The caller's own reading in request_and_read, until `done` holds, the deadline passes or the
  // request is abandoned (true then).
  bool read_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline, int own_handle,
                  const abandon_check& abandoned);
  struct pending;
  // With the lock held: waits for the slot's answer until the deadline, asking `abandoned` (when
  // set, without the lock) between its periods; true once answered, false at the deadline or
  // once abandoned (`given_up` set).
  bool await_answer(std::unique_lock<std::mutex>& lock, pending& slot, std::chrono::steady_clock::time_point deadline,
                    const abandon_check& abandoned, bool& given_up);
  answer ask(nlohmann::json message, event_callback on_event, subscription_ptr& watch, std::chrono::milliseconds timeout,
             const abandon_check& abandoned);
  void handle_line(const std::string& line);
  void handle_answer(nlohmann::json& message);
  void handle_event(const nlohmann::json& message);
  void on_arrival(const nlohmann::json& description, bool notify);
  void on_removal(const std::string& id);
  void report_removal(const bus_device& device);
  void connection_lost();
  bool send_line(const nlohmann::json& message);
  subscription_ptr add_watcher(std::shared_ptr<watcher> w);
  subscription_ptr token_for(std::shared_ptr<watcher> w);
  // On the reader thread: a watcher that joins, told of the devices present.
  void join(const std::shared_ptr<watcher>& w);
  // A connection made by shared(), with the reason it could not be, unlogged.
  struct failure {
    enum class kind { none, unreachable, no_reader, no_hello } what = kind::none;
    std::string text;
  };
  static std::shared_ptr<client> open_connection(const std::string& socket_path, std::chrono::milliseconds wait_for_hello,
                                                 failure& why);
  void dispatch(const std::vector<std::shared_ptr<watcher>>& targets,
                const std::function<void(watcher&)>& call);
  std::vector<std::shared_ptr<watcher>> watchers_where(const std::function<bool(const watcher&)>& pick) const;

  struct pending {
    std::condition_variable answered;
    std::optional<answer> result;
    event_callback open_watcher;
    subscription_ptr open_subscription;
  };

  int m_fd;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_connected = true;
  bool m_hello = false;
  nlohmann::json m_hello_message;
  long long m_next_request = 1;
  std::map<long long, std::shared_ptr<pending>> m_pending;
  std::map<std::string, bus_device> m_devices;
  std::vector<std::shared_ptr<watcher>> m_watchers;
  std::mutex m_write_mutex;
  std::thread m_reader;
  std::string m_reader_refusal;  // why the system refused the reader, when it did
  std::atomic<bool> m_closing{false};
  // Reading: the reader thread, or a caller that lends itself the connection (m_lent) while the
  // reader thread waits on m_reader_cv; under m_mutex besides the splitter and buffer, which only
  // the one reading touches.
  line_splitter m_splitter;
  std::vector<char> m_buffer = std::vector<char>(65536);
  bool m_lent = false;
  bool m_reader_reading = false;          // the reader thread is between its poll and the end of its lines
  bool m_reader_dispatching = false;      // the reader thread hands out a lending caller's events
  bool m_reader_lingering = false;        // the reader thread waits a moment after a caller's reading
  std::chrono::steady_clock::time_point m_linger_until{};
  static constexpr std::chrono::milliseconds reader_linger{1};
  bool m_stream_broken = false;           // a lending caller found the connection ended or a line too long
  std::vector<nlohmann::json> m_backlog;  // events a lending caller read, for the reader thread
  // The ids of the removals in the backlog or being handed out: those devices are no longer
  // listed, though still in m_devices until their removal is handled.
  std::multiset<std::string> m_removals_read;
  std::condition_variable m_reader_cv;
  std::condition_variable m_reader_out;   // the reader thread left its read
  int m_wake_fd = -1;                     // an eventfd that takes the reader thread out of its poll
  // Devices watchers that join on the reader thread, each told of the devices present then.
  std::vector<std::shared_ptr<watcher>> m_joining;
};

// The connection a device layer works through: the one it was given, else the process's
// connection as it stands at each use, which is made again when the emulator went away and came
// back or CADRO_DEVICE_BUS names another.
class client_source {
 public:
  using client_device_callback = std::function<void(const std::shared_ptr<client>&, const bus_device&)>;

  explicit client_source(std::shared_ptr<client> given = nullptr) : m_given(std::move(given)) {}
  std::shared_ptr<client> get() const;

  // Arrivals and removals of one kind of device (all kinds for an empty kind) for as long as the
  // subscription lives; never null. On a given connection it is that connection's
  // `watch_devices`. On the process's connection it starts at once when one can be had, and the
  // caller lists the devices present itself, as ever. While none can be had (its reader thread
  // refused, the bus not reachable yet, the connection lost) it waits, tried again every
  // `hvx::util::thread_retry_period` on the jobs' timer thread and at once when another caller
  // makes the connection, and then starts on it with an arrival of every device present at that
  // moment, once each, on the reader thread in the connection's order with the live events that
  // follow. A connection that is lost is followed the same way: its devices are reported removed
  // and those of the next connection arrive.
  subscription_ptr watch_devices(std::string kind, client::device_callback arrival, client::device_callback removal) const;
  // The same, each callback told the connection the device came through.
  subscription_ptr watch_devices_with_client(std::string kind, client_device_callback arrival,
                                             client_device_callback removal) const;

 private:
  std::shared_ptr<client> m_given;
};

}  // namespace hvx::platform::bus
