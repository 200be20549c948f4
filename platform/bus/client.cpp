// The shared device-bus connection: a reader thread, numbered requests and event watchers.
#include "platform/bus/client.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "common/util/asking_wait.h"
#include "common/util/log.h"
#include "common/util/thread_start.h"

namespace hvx::platform::bus {

struct client::watcher {
  enum class type { devices, handle, event };
  type what = type::devices;
  std::string name;  // device kind or event name
  int handle = -1;
  device_callback arrival;
  device_callback removal;
  event_callback on_event;
  std::recursive_mutex call_mutex;
  bool active = true;
};

namespace {

// The client whose callback runs on this thread now: the reader thread's, or a caller's that
// hands out its own handle's events while it reads (request_and_read).
thread_local const client* t_in_callback = nullptr;

// The id of the device a removal event names.
std::optional<std::string> removal_of(const nlohmann::json& event) {
  auto name = event.find("event");
  if (name == event.end() || *name != "removal") return std::nullopt;
  return text_member(event, "id");
}

class callback_scope {
 public:
  explicit callback_scope(const client* c) : m_previous(std::exchange(t_in_callback, c)) {}
  ~callback_scope() { t_in_callback = m_previous; }

 private:
  const client* m_previous;
};

class watch_token final : public subscription {
 public:
  watch_token(std::shared_ptr<client::watcher> w, std::function<void(const std::shared_ptr<client::watcher>&)> remove)
      : m_watcher(std::move(w)), m_remove(std::move(remove)) {}
  ~watch_token() override {
    m_remove(m_watcher);
    std::lock_guard lock(m_watcher->call_mutex);  // waits for a running callback
    m_watcher->active = false;
  }

 private:
  std::shared_ptr<client::watcher> m_watcher;
  std::function<void(const std::shared_ptr<client::watcher>&)> m_remove;
};

}  // namespace

std::shared_ptr<client> client::shared() {
  static std::mutex mutex;
  static std::shared_ptr<client> instance;
  static std::string instance_path;
  static std::optional<std::chrono::steady_clock::time_point> last_try;
  std::lock_guard lock(mutex);
  const std::string path = device_bus_socket_path();
  if (instance && instance->connected() && path == instance_path) return instance;
  if (path.empty()) {
    instance.reset();
    instance_path.clear();
    return nullptr;
  }
  // A lost connection or another socket is tried at once; a bus that could not be reached
  // again a second later, so that a layer asking often does not retry at every call.
  const auto now = std::chrono::steady_clock::now();
  const bool lost = instance != nullptr;
  if (!lost && path == instance_path && last_try && now - *last_try < std::chrono::seconds(1)) return nullptr;
  last_try = now;
  instance_path = path;
  instance = connect(path);
  return instance;
}

std::shared_ptr<client> client_source::get() const { return m_given ? m_given : client::shared(); }

std::shared_ptr<client> client::given_or_shared(std::shared_ptr<client> given, const char* layer) {
  if (!given) given = shared();
  if (!given) util::log_error("[Device bus] no connection; the %s layer has no devices\n", layer);
  return given;
}

std::shared_ptr<client> client::connect(const std::string& socket_path, std::chrono::milliseconds wait_for_hello) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) {
    util::log_error("[Device bus] socket path too long [%s]\n", socket_path.c_str());
    return nullptr;
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    util::log_error("[Device bus] socket failed [%s]\n", std::strerror(errno));
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    util::log_error("[Device bus] cannot connect to [%s]: %s\n", socket_path.c_str(), std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<client> c(new client(fd));
  if (!c->m_reader.joinable()) {
    // shared() tries the bus again a second later.
    util::log_error("[Device bus] no thread for the reader of [%s] (%s): no connection meanwhile\n",
                    socket_path.c_str(), c->m_reader_refusal.c_str());
    return nullptr;
  }
  if (!c->wait_for_hello(wait_for_hello)) {
    util::log_error("[Device bus] no hello from [%s]\n", socket_path.c_str());
    return nullptr;
  }
  util::log_info("[Device bus] connected to [%s]\n", socket_path.c_str());
  return c;
}

client::client(int fd) : m_fd(fd), m_wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  util::try_start_thread(m_reader, [this] { reader_loop(); }, &m_reader_refusal);
}

client::~client() {
  // The reader's poll ends with the shutdown; the flag tells it that nobody is to hear of a
  // lost connection.
  m_closing = true;
  ::shutdown(m_fd, SHUT_RDWR);
  {
    std::lock_guard lock(m_mutex);
    m_lent = false;
  }
  m_reader_cv.notify_all();
  if (m_reader.joinable()) {
    if (m_reader.get_id() == std::this_thread::get_id())
      m_reader.detach();
    else
      m_reader.join();
  }
  ::close(m_fd);
  if (m_wake_fd >= 0) ::close(m_wake_fd);
}

bool client::wait_for_hello(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, timeout, [this] { return m_hello || !m_connected; });
  return m_hello && m_connected;
}

nlohmann::json client::hello() const {
  std::lock_guard lock(m_mutex);
  return m_hello_message;
}

bool client::connected() const {
  std::lock_guard lock(m_mutex);
  return m_connected;
}

std::vector<bus_device> client::devices(std::string_view kind) const {
  std::lock_guard lock(m_mutex);
  std::vector<bus_device> result;
  for (const auto& [id, device] : m_devices)
    if ((kind.empty() || device.kind == kind) && !m_removals_read.contains(id)) result.push_back(device);
  return result;
}

std::optional<bus_device> client::find(std::string_view id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_devices.find(std::string(id));
  if (it == m_devices.end() || m_removals_read.contains(it->first)) return std::nullopt;
  return it->second;
}

answer client::request(nlohmann::json message, std::chrono::milliseconds timeout, const abandon_check& abandoned) {
  subscription_ptr none;
  return ask(std::move(message), nullptr, none, timeout, abandoned);
}

bool client::await_answer(std::unique_lock<std::mutex>& lock, pending& slot,
                          std::chrono::steady_clock::time_point deadline, const abandon_check& abandoned,
                          bool& given_up) {
  const auto answered = [&] { return slot.result.has_value(); };
  if (!abandoned) return slot.answered.wait_until(lock, deadline, answered);
  const auto end = util::wait_asking(slot.answered, lock, deadline, util::asking_period, answered, abandoned);
  given_up = end == util::asking_wait_end::given_up;
  return end == util::asking_wait_end::ready;
}

answer client::request_and_read(nlohmann::json message, std::chrono::milliseconds timeout, int own_handle,
                                const abandon_check& abandoned) {
  if (std::this_thread::get_id() == m_reader.get_id() || t_in_callback == this) {
    util::log_error("[Device bus] request from inside a bus callback refused\n");
    return answer::failure("request from inside a bus callback");
  }
  auto slot = std::make_shared<pending>();
  long long number;
  bool lend = false, kick = false, wake_reader = false;
  {
    std::lock_guard lock(m_mutex);
    if (!m_connected) return answer::failure("device bus connection lost");
    number = m_next_request++;
    m_pending[number] = slot;
    if (!m_lent && !m_stream_broken && m_wake_fd >= 0) {
      m_lent = lend = true;
      kick = m_reader_reading;
    }
    wake_reader = !lend && m_reader_lingering;
  }
  // The reader thread leaves its poll while the request travels, or stops lingering for an
  // answer that it is to read.
  if (kick) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake_fd, &one, sizeof one);
  }
  if (wake_reader) m_reader_cv.notify_one();
  message["req"] = number;
  const bool sent = send_line(message);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool given_up = false;
  if (sent && lend) {
    bool reader_out;
    {
      // A reader thread held up in a callback keeps the connection until the time runs out.
      std::unique_lock lock(m_mutex);
      reader_out = m_reader_out.wait_until(lock, deadline, [this] { return !m_reader_reading || !m_connected; });
    }
    if (reader_out) {
      given_up = read_until(
          [&] {
            std::lock_guard lock(m_mutex);
            return slot->result.has_value() || !m_connected;
          },
          deadline, own_handle, abandoned);
    }
  }
  if (lend) {
    bool wake;
    {
      std::lock_guard lock(m_mutex);
      m_lent = false;
      if (slot->result) m_pending.erase(number);
      m_linger_until = std::chrono::steady_clock::now() + reader_linger;
      wake = !m_backlog.empty() || !m_pending.empty() || m_stream_broken || !m_connected;
    }
    if (wake) m_reader_cv.notify_one();
  }
  std::unique_lock lock(m_mutex);
  if (!sent) {
    m_pending.erase(number);
    return answer::failure("device bus connection lost");
  }
  // Given up in its own reading, it waits no further.
  const bool answered = given_up ? slot->result.has_value() : await_answer(lock, *slot, deadline, abandoned, given_up);
  m_pending.erase(number);
  if (!answered) return answer::failure(given_up ? abandoned_text : "device bus request timed out");
  return std::move(*slot->result);
}

answer client::open_request(nlohmann::json message, event_callback on_event, subscription_ptr& watch,
                            std::chrono::milliseconds timeout) {
  return ask(std::move(message), std::move(on_event), watch, timeout, nullptr);
}

answer client::ask(nlohmann::json message, event_callback on_event, subscription_ptr& watch,
                   std::chrono::milliseconds timeout, const abandon_check& abandoned) {
  if (std::this_thread::get_id() == m_reader.get_id() || t_in_callback == this) {
    util::log_error("[Device bus] request from inside a bus callback refused\n");
    return answer::failure("request from inside a bus callback");
  }
  auto slot = std::make_shared<pending>();
  slot->open_watcher = std::move(on_event);
  long long number;
  bool wake_reader;
  {
    std::lock_guard lock(m_mutex);
    if (!m_connected) return answer::failure("device bus connection lost");
    number = m_next_request++;
    m_pending[number] = slot;
    wake_reader = m_reader_lingering;
  }
  // Its answer is for the reader thread to read: it stops lingering.
  if (wake_reader) m_reader_cv.notify_one();
  message["req"] = number;
  if (!send_line(message)) {
    std::lock_guard lock(m_mutex);
    m_pending.erase(number);
    return answer::failure("device bus connection lost");
  }
  // Each request waits on its own slot, so an answer wakes only the one who asked for it.
  std::unique_lock lock(m_mutex);
  bool given_up = false;
  const bool answered = await_answer(lock, *slot, std::chrono::steady_clock::now() + timeout, abandoned, given_up);
  m_pending.erase(number);
  if (!answered) return answer::failure(given_up ? abandoned_text : "device bus request timed out");
  watch = std::move(slot->open_subscription);
  return std::move(*slot->result);
}

answer client::open(nlohmann::json message, std::string close_op, event_callback on_event, open_handle& opened,
                    std::chrono::milliseconds timeout) {
  subscription_ptr events;
  answer a = on_event ? open_request(std::move(message), std::move(on_event), events, timeout)
                      : request(std::move(message), timeout);
  if (!a.ok()) return a;
  auto number = int_member(a.data, "handle");
  if (!number || *number < 0 || *number > INT32_MAX) {
    util::log_error("[Device bus] open answer without a handle: %.200s\n", a.data.dump().c_str());
    return answer::failure("no handle in the answer");
  }
  opened.close();
  opened.m_client = shared_from_this();
  opened.m_number = static_cast<int>(*number);
  opened.m_close_op = std::move(close_op);
  opened.m_events = std::move(events);
  return a;
}

open_handle::open_handle(open_handle&& other) noexcept { *this = std::move(other); }

open_handle& open_handle::operator=(open_handle&& other) noexcept {
  if (this == &other) return *this;
  close();
  m_client = std::move(other.m_client);
  m_number = std::exchange(other.m_number, -1);
  m_close_op = std::move(other.m_close_op);
  m_events = std::move(other.m_events);
  return *this;
}

void open_handle::close() {
  if (!m_client) return;
  auto c = std::move(m_client);
  m_events.reset();
  c->request({{"op", m_close_op}, {"handle", m_number}});
}

void open_handle::forget() {
  m_events.reset();
  m_client.reset();
}

bool client::send_line(const nlohmann::json& message) {
  std::string line = encode_line(message);
  line += '\n';
  std::lock_guard lock(m_write_mutex);
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::send(m_fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool client::read_some() {
  ssize_t n;
  do {
    n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // nothing after all
  if (n <= 0) return false;
  if (!m_splitter.feed(std::string_view(m_buffer.data(), static_cast<std::size_t>(n)))) {
    util::log_error("[Device bus] line longer than %zu bytes, dropping the connection\n", max_line_length);
    return false;
  }
  return true;
}

void client::reader_loop() {
  for (;;) {
    std::vector<nlohmann::json> backlog;
    bool broken = false;
    bool may_read = false;
    {
      // While a caller reads, this thread hands out the events the caller met, in their order,
      // as they come, and reads on once the caller is done. Right after a caller's reading it
      // waits a moment longer while nothing else is asked for: a caller that sends request
      // after request then finds the connection free without taking this thread out of a poll
      // each time.
      std::unique_lock lock(m_mutex);
      for (;;) {
        if (m_closing || !m_backlog.empty()) break;
        if (m_lent) {
          // Not woken when the caller is done (that would cost a wake-up an answer): it looks
          // again a moment later, and lingers from the caller's end of reading.
          m_reader_cv.wait_for(lock, reader_linger);
          continue;
        }
        if (m_pending.empty() && std::chrono::steady_clock::now() < m_linger_until) {
          m_reader_lingering = true;
          m_reader_cv.wait_until(lock, m_linger_until);
          m_reader_lingering = false;
          continue;
        }
        break;
      }
      backlog.swap(m_backlog);
      broken = m_stream_broken;
      may_read = !m_lent;
      m_reader_reading = may_read;
      m_reader_dispatching = !backlog.empty();
    }
    if (m_closing) return;  // shutting down: nobody is told
    if (!backlog.empty()) {
      for (auto& message : backlog) {
        handle_event(message);
        if (auto removed = removal_of(message)) {
          std::lock_guard lock(m_mutex);
          if (auto it = m_removals_read.find(*removed); it != m_removals_read.end()) m_removals_read.erase(it);
        }
      }
      std::lock_guard lock(m_mutex);
      m_reader_dispatching = false;
    }
    if (broken) break;
    if (!may_read) continue;
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
    const int polled = ::poll(fds, m_wake_fd >= 0 ? 2 : 1, -1);
    if (m_closing) return;
    if (polled < 0 && errno != EINTR) break;
    if (polled > 0 && m_wake_fd >= 0 && fds[1].revents) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(m_wake_fd, &count, sizeof count);
    }
    bool healthy = true;
    bool lent;
    {
      std::lock_guard lock(m_mutex);
      lent = m_lent;
    }
    // A caller that asked to read meanwhile reads what has come, its answer among it.
    if (polled > 0 && fds[0].revents && !lent) {
      healthy = read_some();
      while (auto line = m_splitter.next()) handle_line(*line);
    }
    {
      std::lock_guard lock(m_mutex);
      m_reader_reading = false;
    }
    m_reader_out.notify_all();
    if (!healthy) break;
  }
  connection_lost();
}

bool client::read_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                        int own_handle, const abandon_check& abandoned) {
  // A request that may be abandoned looks up from its reading every period to ask, however
  // busy the connection is: the events of every device of the process come in here.
  const bool may_give_up = static_cast<bool>(abandoned);
  auto next_question = std::chrono::steady_clock::now() + util::asking_period;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (may_give_up && now >= next_question) {
      if (abandoned()) return true;
      next_question = now + util::asking_period;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() < 0) return false;
    if (may_give_up) left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(next_question - now));
    pollfd fd{m_fd, POLLIN, 0};
    const int polled = ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0 && may_give_up) continue;
    if (polled <= 0) return false;
    const bool healthy = read_some();
    while (auto line = m_splitter.next()) {
      if (line->empty()) continue;
      std::string error;
      std::optional<nlohmann::json> decoded = decode_line(*line, error);
      if (!decoded) {
        util::log_error("[Device bus] malformed message ignored (%s): %.200s\n", error.c_str(), line->c_str());
        continue;
      }
      if (decoded->contains("re")) {
        handle_answer(*decoded);
      } else if (decoded->contains("event")) {
        // The caller's own handle's event goes out here when no earlier event waits for the
        // reader thread, so the order of all events stays the connection's.
        bool here = false;
        {
          std::lock_guard lock(m_mutex);
          here = own_handle >= 0 && m_backlog.empty() && !m_reader_dispatching &&
                 int_member(*decoded, "handle").value_or(-1) == own_handle;
          if (!here) {
            // The device is gone for the table's readers from here on, as the connection has it,
            // although its watchers hear of it only from the reader thread.
            if (auto removed = removal_of(*decoded)) m_removals_read.insert(*removed);
            m_backlog.push_back(std::move(*decoded));
          }
        }
        if (here) {
          callback_scope in_callback(this);
          handle_event(*decoded);
        } else {
          m_reader_cv.notify_one();
        }
      } else {
        util::log_error("[Device bus] message without \"re\" or \"event\" ignored: %.200s\n", line->c_str());
      }
    }
    if (!healthy) {
      // The reader thread finds the end too and tells everyone.
      std::lock_guard lock(m_mutex);
      m_stream_broken = true;
      return false;
    }
  }
  return false;
}

void client::handle_line(const std::string& line) {
  if (line.empty()) return;
  std::string error;
  std::optional<nlohmann::json> decoded = decode_line(line, error);
  if (!decoded) {
    util::log_error("[Device bus] malformed message ignored (%s): %.200s\n", error.c_str(), line.c_str());
    return;
  }
  nlohmann::json& message = *decoded;
  if (message.contains("re"))
    handle_answer(message);
  else if (message.contains("event"))
    handle_event(message);
  else
    util::log_error("[Device bus] message without \"re\" or \"event\" ignored: %.200s\n", line.c_str());
}

void client::handle_answer(nlohmann::json& message) {
  const auto re = message.find("re");
  if (re == message.end() || !re->is_number_integer()) {
    util::log_error("[Device bus] malformed answer ignored: %.200s\n", message.dump().c_str());
    return;
  }
  const long long number = re->get<long long>();
  auto parsed = parse_answer(std::move(message));
  if (!parsed) {
    util::log_error("[Device bus] malformed answer ignored: %.200s\n", message.dump().c_str());
    return;
  }
  std::shared_ptr<pending> slot;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_pending.find(number);
    if (it == m_pending.end()) return;  // its caller gave up waiting
    slot = it->second;
  }
  // The handle watcher goes in before the next line is read, so no event can slip past it.
  if (parsed->ok() && slot->open_watcher) {
    auto handle = parsed->data.find("handle");
    if (handle != parsed->data.end() && handle->is_number_integer())
      slot->open_subscription = watch_handle(handle->get<int>(), slot->open_watcher);
  }
  {
    std::lock_guard lock(m_mutex);
    slot->result = std::move(*parsed);
  }
  // Woken after the lock is free, so the caller does not wake into a held mutex.
  slot->answered.notify_one();
}

void client::handle_event(const nlohmann::json& message) {
  const auto& event = message["event"];
  if (!event.is_string()) {
    util::log_error("[Device bus] malformed event ignored\n");
    return;
  }
  const std::string& name = event.get_ref<const std::string&>();
  if (name == "hello") {
    auto devices = message.find("devices");
    if (devices != message.end() && devices->is_array())
      for (const auto& d : *devices) on_arrival(d, false);
    std::lock_guard lock(m_mutex);
    m_hello = true;
    m_hello_message = message;
    m_hello_message.erase("devices");
    m_cv.notify_all();
    return;
  }
  if (name == "arrival") {
    auto device = message.find("device");
    if (device == message.end()) {
      util::log_error("[Device bus] arrival without device ignored\n");
      return;
    }
    on_arrival(*device, true);
    return;
  }
  if (name == "removal") {
    auto id = message.find("id");
    if (id == message.end() || !id->is_string()) {
      util::log_error("[Device bus] removal without id ignored\n");
      return;
    }
    on_removal(id->get<std::string>());
    return;
  }
  auto handle = message.find("handle");
  if (handle != message.end()) {
    if (!handle->is_number_integer()) {
      util::log_error("[Device bus] event with a bad handle ignored\n");
      return;
    }
    int h = handle->get<int>();
    dispatch(watchers_where([h](const watcher& w) { return w.what == watcher::type::handle && w.handle == h; }),
             [&](watcher& w) { w.on_event(message); });
    return;
  }
  dispatch(watchers_where([&](const watcher& w) { return w.what == watcher::type::event && w.name == name; }),
           [&](watcher& w) { w.on_event(message); });
}

void client::on_arrival(const nlohmann::json& description, bool notify) {
  auto device = parse_device(description);
  if (!device) {
    util::log_error("[Device bus] malformed device announcement ignored: %.200s\n", description.dump().c_str());
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_devices[device->id] = *device;
  }
  if (!notify) return;
  dispatch(watchers_where([&](const watcher& w) {
             return w.what == watcher::type::devices && (w.name.empty() || w.name == device->kind);
           }),
           [&](watcher& w) {
             if (w.arrival) w.arrival(*device);
           });
}

void client::on_removal(const std::string& id) {
  std::optional<bus_device> device;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_devices.find(id);
    if (it == m_devices.end()) return;
    device = std::move(it->second);
    m_devices.erase(it);
  }
  report_removal(*device);
}

void client::report_removal(const bus_device& device) {
  dispatch(watchers_where([&](const watcher& w) {
             return w.what == watcher::type::devices && (w.name.empty() || w.name == device.kind);
           }),
           [&](watcher& w) {
             if (w.removal) w.removal(device);
           });
}

void client::connection_lost() {
  std::map<std::string, bus_device> gone;
  {
    // The table empties with the failure of the pending requests, so whoever they wake finds
    // no device left; the watchers hear of the removals afterwards.
    std::lock_guard lock(m_mutex);
    if (!m_connected) return;
    m_connected = false;
    for (auto& [number, slot] : m_pending) {
      if (!slot->result) slot->result = answer::failure("device bus connection lost");
      slot->answered.notify_one();
    }
    gone.swap(m_devices);
    m_cv.notify_all();
  }
  util::log_error("[Device bus] connection lost; every emulated device is removed\n");
  for (const auto& [id, device] : gone) report_removal(device);
  nlohmann::json closed{{"event", "closed"}};
  dispatch(watchers_where([](const watcher& w) { return w.what == watcher::type::handle; }),
           [&](watcher& w) {
             closed["handle"] = w.handle;
             w.on_event(closed);
           });
}

subscription_ptr client::watch_devices(std::string kind, device_callback arrival, device_callback removal) {
  auto w = std::make_shared<watcher>();
  w->what = watcher::type::devices;
  w->name = std::move(kind);
  w->arrival = std::move(arrival);
  w->removal = std::move(removal);
  return add_watcher(std::move(w));
}

subscription_ptr client::watch_handle(int handle, event_callback on_event) {
  auto w = std::make_shared<watcher>();
  w->what = watcher::type::handle;
  w->handle = handle;
  w->on_event = std::move(on_event);
  return add_watcher(std::move(w));
}

subscription_ptr client::watch_event(std::string name, event_callback on_event) {
  auto w = std::make_shared<watcher>();
  w->what = watcher::type::event;
  w->name = std::move(name);
  w->on_event = std::move(on_event);
  return add_watcher(std::move(w));
}

subscription_ptr client::add_watcher(std::shared_ptr<watcher> w) {
  {
    std::lock_guard lock(m_mutex);
    m_watchers.push_back(w);
  }
  std::weak_ptr<client> self = weak_from_this();
  return std::make_unique<watch_token>(std::move(w), [self](const std::shared_ptr<watcher>& gone) {
    if (auto c = self.lock()) {
      std::lock_guard lock(c->m_mutex);
      std::erase(c->m_watchers, gone);
    }
  });
}

std::vector<std::shared_ptr<client::watcher>> client::watchers_where(const std::function<bool(const watcher&)>& pick) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::shared_ptr<watcher>> result;
  for (const auto& w : m_watchers)
    if (pick(*w)) result.push_back(w);
  return result;
}

void client::dispatch(const std::vector<std::shared_ptr<watcher>>& targets, const std::function<void(watcher&)>& call) {
  for (const auto& w : targets) {
    std::lock_guard lock(w->call_mutex);
    if (!w->active) continue;
    try {
      call(*w);
    } catch (const std::exception& e) {
      util::log_error("[Device bus] callback failed: %s\n", e.what());
    } catch (...) {
      util::log_error("[Device bus] callback failed\n");
    }
  }
}

}  // namespace hvx::platform::bus
