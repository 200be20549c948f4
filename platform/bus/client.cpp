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

#include "common/util/async_job.h"
#include "common/util/asking_wait.h"
#include "common/util/log.h"
#include "common/util/strings.h"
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
  bool removed = false;  // its token is gone; under the client's mutex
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

// One devices watch of client_source on the process's connection: started on the connection
// it is attached to, or waiting for one.
struct process_watch {
  process_watch(std::string k, client_source::client_device_callback a, client_source::client_device_callback r)
      : kind(std::move(k)), arrival(std::move(a)), removal(std::move(r)) {}
  const std::string kind;
  const client_source::client_device_callback arrival;
  const client_source::client_device_callback removal;
  std::mutex mutex;  // over what follows
  bool stopped = false;
  const client* attached = nullptr;  // null while it waits
  subscription_ptr token;
};

// The process's watches. Those that wait are attached to the connection that shared() makes,
// tried again on the jobs' timer thread while some wait, and those of a connection that is lost
// wait again. Locks: this mutex, then a watch's, then the client's; never the other way round.
class process_watches {
 public:
  // Never destroyed: a connection may end while the process exits.
  static process_watches& get() {
    static auto* instance = new process_watches();
    return *instance;
  }

  void add(const std::shared_ptr<process_watch>& w) {
    auto c = client::shared();
    std::unique_ptr<util::timer_retry> spent;
    {
      std::lock_guard lock(m_mutex);
      std::erase_if(m_watches, [](const std::weak_ptr<process_watch>& p) { return p.expired(); });
      m_watches.push_back(w);
      std::lock_guard watch_lock(w->mutex);
      // Started at once: the caller lists what is present.
      if (c) w->token = c->watch_devices(w->kind, forward(w->arrival, c), forward(w->removal, c));
      if (c && c->connected()) {
        w->attached = c.get();
      } else {
        w->token.reset();
        spent = wait_locked();
      }
    }
  }

  // The waiting watches start on a connection just made (or made meanwhile by another caller),
  // each told of the devices present.
  void attach_waiting(const std::shared_ptr<client>& c) {
    std::lock_guard lock(m_mutex);
    bool waiting = false;
    each_locked([&](process_watch& w) {
      if (w.stopped || w.attached) return;
      w.token = c->watch_devices_listed(w.kind, forward(w.arrival, c), forward(w.removal, c));
      if (w.token)
        w.attached = c.get();
      else
        waiting = true;
    });
    if (!waiting && m_told) {
      m_told = false;
      util::log_info("[Device bus] the device watches have their connection: each is told of the devices present\n");
    }
  }

  // The watches of a connection that is lost (its devices reported removed) wait for the next.
  void lost(const client* c) {
    std::vector<subscription_ptr> ended;
    std::unique_ptr<util::timer_retry> spent;
    {
      std::lock_guard lock(m_mutex);
      bool waiting = false;
      each_locked([&](process_watch& w) {
        if (w.attached != c) return;
        w.attached = nullptr;
        ended.push_back(std::move(w.token));
        waiting = waiting || !w.stopped;
      });
      if (waiting) spent = wait_locked();
    }
    // Their watchers' ends outside the locks: each waits for a running callback.
    ended.clear();
  }

 private:
  process_watches() = default;

  static client::device_callback forward(const client_source::client_device_callback& call,
                                         const std::shared_ptr<client>& c) {
    if (!call) return nullptr;
    // Weak: the connection keeps its watchers, which must not keep it.
    return [call, weak = std::weak_ptr<client>(c)](const bus_device& d) {
      if (auto alive = weak.lock()) call(alive, d);
    };
  }

  // Under m_mutex: `call` with each watch alive, under the watch's mutex.
  template <class Call>
  void each_locked(Call&& call) {
    for (const auto& weak : m_watches) {
      auto w = weak.lock();
      if (!w) continue;
      std::lock_guard watch_lock(w->mutex);
      call(*w);
    }
  }

  bool waits_locked() {
    bool waits = false;
    each_locked([&](process_watch& w) { waits = waits || (!w.stopped && !w.attached); });
    return waits;
  }

  // A watch waits: said once until the watches have their connection, and tried again on the
  // timer while any waits. Gives the retry that ended before, to be destroyed outside the lock.
  std::unique_ptr<util::timer_retry> wait_locked() {
    if (!m_told) {
      m_told = true;
      util::log_info("[Device bus] no connection for the device watches: they wait for one\n");
    }
    if (m_retrying) return nullptr;
    m_retrying = true;
    auto spent = std::move(m_retry);
    m_retry = std::make_unique<util::timer_retry>(util::thread_retry_period, [this] { return retry(); });
    return spent;
  }

  // On the timer thread: true once none waits.
  bool retry() {
    {
      std::lock_guard lock(m_mutex);
      if (!waits_locked()) {
        m_retrying = false;
        return true;
      }
    }
    // A connection that shared() makes takes the waiting watches itself; one made meanwhile by
    // another caller is taken here.
    if (auto c = client::shared()) attach_waiting(c);
    std::lock_guard lock(m_mutex);
    if (waits_locked()) return false;
    m_retrying = false;
    return true;
  }

  std::mutex m_mutex;
  std::vector<std::weak_ptr<process_watch>> m_watches;
  bool m_told = false;      // the waiting was said, and its end not yet
  bool m_retrying = false;  // m_retry tries
  std::unique_ptr<util::timer_retry> m_retry;
};

class process_subscription final : public subscription {
 public:
  explicit process_subscription(std::shared_ptr<process_watch> w) : m_watch(std::move(w)) {}
  ~process_subscription() override {
    subscription_ptr token;
    {
      std::lock_guard lock(m_watch->mutex);
      m_watch->stopped = true;
      token = std::move(m_watch->token);
    }
    token.reset();  // waits for a running callback
  }

 private:
  std::shared_ptr<process_watch> m_watch;
};

}  // namespace

std::shared_ptr<client> client::shared() {
  static std::mutex mutex;
  static std::shared_ptr<client> instance;
  static std::string instance_path;
  static std::optional<std::chrono::steady_clock::time_point> last_try;
  static failure::kind told = failure::kind::none;  // the failure said, while it lasts
  std::shared_ptr<client> made;
  std::shared_ptr<client> dropped;  // ended outside the lock
  {
    std::lock_guard lock(mutex);
    const std::string path = device_bus_socket_path();
    if (instance && instance->connected() && path == instance_path) return instance;
    if (path.empty()) {
      dropped = std::move(instance);
      instance_path.clear();
      return nullptr;
    }
    // A lost connection or another socket is tried at once; a bus that could not be reached
    // again a second later, so that a layer asking often does not retry at every call; a reader
    // thread that the system refused as soon as a refused start is tried again.
    const auto now = std::chrono::steady_clock::now();
    const bool lost = instance != nullptr;
    const std::chrono::milliseconds pause =
        told == failure::kind::no_reader ? util::thread_retry_period : std::chrono::milliseconds(1000);
    if (!lost && path == instance_path && last_try && now - *last_try < pause) return nullptr;
    last_try = now;
    instance_path = path;
    dropped = std::move(instance);
    failure why;
    instance = open_connection(path, hello_timeout, why);
    if (!instance) {
      if (why.what != told)
        util::log_error("%s", why.text.c_str());
      else
        util::log_debug("%s", why.text.c_str());
      told = why.what;
      return nullptr;
    }
    told = failure::kind::none;
    made = instance;
  }
  process_watches::get().attach_waiting(made);
  return made;
}

std::shared_ptr<client> client_source::get() const { return m_given ? m_given : client::shared(); }

subscription_ptr client_source::watch_devices(std::string kind, client::device_callback arrival,
                                              client::device_callback removal) const {
  auto with_client = [](client::device_callback call) -> client_device_callback {
    if (!call) return nullptr;
    return [call = std::move(call)](const std::shared_ptr<client>&, const bus_device& d) { call(d); };
  };
  return watch_devices_with_client(std::move(kind), with_client(std::move(arrival)), with_client(std::move(removal)));
}

subscription_ptr client_source::watch_devices_with_client(std::string kind, client_device_callback arrival,
                                                          client_device_callback removal) const {
  if (m_given) {
    std::weak_ptr<client> weak = m_given;
    auto bind = [&weak](client_device_callback call) -> client::device_callback {
      if (!call) return nullptr;
      return [call = std::move(call), weak](const bus_device& d) {
        if (auto c = weak.lock()) call(c, d);
      };
    };
    return m_given->watch_devices(std::move(kind), bind(std::move(arrival)), bind(std::move(removal)));
  }
  auto w = std::make_shared<process_watch>(std::move(kind), std::move(arrival), std::move(removal));
  process_watches::get().add(w);
  return std::make_unique<process_subscription>(std::move(w));
}

std::shared_ptr<client> client::given_or_shared(std::shared_ptr<client> given, const char* layer) {
  if (!given) given = shared();
  if (!given) util::log_error("[Device bus] no connection; the %s layer has no devices\n", layer);
  return given;
}

std::shared_ptr<client> client::connect(const std::string& socket_path, std::chrono::milliseconds wait_for_hello) {
  failure why;
  auto c = open_connection(socket_path, wait_for_hello, why);
  if (!c) util::log_error("%s", why.text.c_str());
  return c;
}

std::shared_ptr<client> client::open_connection(const std::string& socket_path, std::chrono::milliseconds wait_for_hello,
                                                failure& why) {
  const auto fail = [&why](failure::kind what, std::string text) {
    why.what = what;
    why.text = std::move(text);
    return nullptr;
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path)
    return fail(failure::kind::unreachable, util::format("[Device bus] socket path too long [%s]\n", socket_path.c_str()));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(failure::kind::unreachable, util::format("[Device bus] socket failed [%s]\n", std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(failure::kind::unreachable,
                util::format("[Device bus] cannot connect to [%s]: %s\n", socket_path.c_str(), std::strerror(error)));
  }
  std::shared_ptr<client> c(new client(fd));
  if (!c->m_reader.joinable()) {
    return fail(failure::kind::no_reader,
                util::format("[Device bus] no thread for the reader of [%s] (%s): no connection meanwhile\n",
                             socket_path.c_str(), c->m_reader_refusal.c_str()));
  }
  if (!c->wait_for_hello(wait_for_hello))
    return fail(failure::kind::no_hello, util::format("[Device bus] no hello from [%s]\n", socket_path.c_str()));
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
  // A connection ended while it held (CADRO_DEVICE_BUS named another): its watches wait again.
  if (m_connected) process_watches::get().lost(this);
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
    std::vector<std::shared_ptr<watcher>> joining;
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
        if (m_closing || !m_backlog.empty() || !m_joining.empty()) break;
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
      joining.swap(m_joining);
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
    // Between the events handed out, so that what each joining watcher is told of first is the
    // table as those events left it.
    for (const auto& w : joining) join(w);
    if (broken) break;
    if (!may_read) continue;
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
    // Without the eventfd nothing takes it out of its poll: it looks up for a joining watcher
    // now and then.
    const int polled = ::poll(fds, m_wake_fd >= 0 ? 2 : 1, m_wake_fd >= 0 ? -1 : static_cast<int>(util::asking_period.count()));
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
  // The process's watches that were here wait for the next connection.
  process_watches::get().lost(this);
}

namespace {
std::shared_ptr<client::watcher> devices_watcher(std::string kind, client::device_callback arrival,
                                                 client::device_callback removal) {
  auto w = std::make_shared<client::watcher>();
  w->what = client::watcher::type::devices;
  w->name = std::move(kind);
  w->arrival = std::move(arrival);
  w->removal = std::move(removal);
  return w;
}
}  // namespace

subscription_ptr client::watch_devices(std::string kind, device_callback arrival, device_callback removal) {
  return add_watcher(devices_watcher(std::move(kind), std::move(arrival), std::move(removal)));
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

subscription_ptr client::watch_devices_listed(std::string kind, device_callback arrival, device_callback removal) {
  auto w = devices_watcher(std::move(kind), std::move(arrival), std::move(removal));
  bool kick;
  {
    std::lock_guard lock(m_mutex);
    if (!m_connected || m_closing) return nullptr;
    m_joining.push_back(w);
    kick = m_reader_reading && m_wake_fd >= 0;
  }
  if (kick) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake_fd, &one, sizeof one);
  }
  m_reader_cv.notify_one();
  return token_for(std::move(w));
}

void client::join(const std::shared_ptr<watcher>& w) {
  std::vector<bus_device> present;
  {
    // Every device the events handed out so far left in the table, those whose removal a
    // caller has read among them: the watcher hears of that removal next.
    std::lock_guard lock(m_mutex);
    if (w->removed) return;
    m_watchers.push_back(w);
    for (const auto& [id, device] : m_devices)
      if (w->name.empty() || device.kind == w->name) present.push_back(device);
  }
  for (const auto& device : present) {
    dispatch({w}, [&](watcher& x) {
      if (x.arrival) x.arrival(device);
    });
  }
}

subscription_ptr client::add_watcher(std::shared_ptr<watcher> w) {
  {
    std::lock_guard lock(m_mutex);
    m_watchers.push_back(w);
  }
  return token_for(std::move(w));
}

subscription_ptr client::token_for(std::shared_ptr<watcher> w) {
  std::weak_ptr<client> self = weak_from_this();
  return std::make_unique<watch_token>(std::move(w), [self](const std::shared_ptr<watcher>& gone) {
    if (auto c = self.lock()) {
      std::lock_guard lock(c->m_mutex);
      gone->removed = true;
      std::erase(c->m_watchers, gone);
      std::erase(c->m_joining, gone);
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
