// The transport and its receive thread.
#include "transport.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "gaia_frame.h"
#include "quenzal/quenzal_ids.h"
#include "state.h"

namespace quenzal {
namespace {

// Never destroyed: a transport the version read leaves open goes with the process, as its
// threads do, instead of being closed by a static destructor while they still run.
std::mutex& transport_mutex = *new std::mutex;
std::shared_ptr<GaiaTransport>& the_transport = *new std::shared_ptr<GaiaTransport>;
std::atomic<int> empty_reads{0};

enum handler_kind { response = 0, notification = 1, error = 2 };

}  // namespace

std::shared_ptr<GaiaTransport> create_transport(const std::string& name, const std::string& address) {
  std::lock_guard lock(transport_mutex);
  if (!the_transport) the_transport = std::make_shared<GaiaTransport>(name, address);
  return the_transport;
}

std::shared_ptr<GaiaTransport> current_transport() {
  std::lock_guard lock(transport_mutex);
  return the_transport;
}

void release_transport() {
  std::shared_ptr<GaiaTransport> gone;
  {
    std::lock_guard lock(transport_mutex);
    gone = std::move(the_transport);
  }
  if (gone) debug_log(1, "Closing Transport");
}

GaiaTransport::GaiaTransport(std::string name, std::string address)
    : m_name(std::move(name)), m_address(std::move(address)) {
  m_receive_thread = std::thread([this] { receive_thread(); });
}

GaiaTransport::~GaiaTransport() { close(); }

int GaiaTransport::open(int type) {
  if (type == link_type::dongle) {
    m_type = link_type::dongle;
    m_dongle = std::make_unique<hid_dongle>();
    std::uint16_t vendor = 0, product = 0;
    std::optional<std::string> serial;
    if (!m_address.empty()) {
      const auto first = m_address.find(':');
      const auto second = first == std::string::npos ? std::string::npos : m_address.find(':', first + 1);
      auto hex = [](const std::string& text) -> std::uint16_t {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text.c_str(), &end, 16);
        return v <= 0xFFFF ? static_cast<std::uint16_t>(v) : 0;
      };
      vendor = hex(m_address.substr(0, first));
      if (first != std::string::npos) product = hex(m_address.substr(first + 1, second - first - 1));
      // Nothing after the second ':' leaves the serial absent: the ids alone open the dongle.
      if (second != std::string::npos && second + 1 < m_address.size()) serial = m_address.substr(second + 1);
    }
    if (!m_dongle->open(vendor, product, serial)) return 0;
  } else if (type == link_type::bluetooth) {
    m_type = link_type::bluetooth;
    m_link = std::make_unique<BluetoothLink>(m_name, m_address);
    if (!m_link->connect()) return -1;
  } else {
    std::lock_guard lock(m_start_mutex);
    m_started = true;
    m_start_condition.notify_all();
    return 0;
  }
  std::lock_guard lock(m_start_mutex);
  m_started = true;
  m_start_condition.notify_all();
  return 1;
}

void GaiaTransport::cancel_timers(bool command, bool inactivity, const char* command_text) {
  std::unique_ptr<repeating_timer> c, i;
  {
    std::lock_guard lock(m_timer_mutex);
    if (command && m_command_timer) {
      debug_log(5, command_text);
      c = std::move(m_command_timer);
    }
    if (inactivity && m_inactivity_timer) {
      debug_log(5, "Killing Inactivity Timer");
      i = std::move(m_inactivity_timer);
    }
  }
  if (c) c->cancel();
  if (i) i->cancel();
}

void GaiaTransport::timed_out(const char* what) {
  debug_log(1, what);
  debug_log(1, "Command Timed Out - Sending Error CB");
  call(error, nullptr, 0);
}

int GaiaTransport::send(const std::uint8_t* frame, std::size_t length, int timeout_seconds) {
  debug_dump(4, frame, length);
  cancel_timers(true, false, "Killing Command Timer - 2");
  if (timeout_seconds != -1) {
    auto timer = repeating_timer::start(timeout_seconds, [this] {
      timed_out("Command Timed Out");
      cancel_timers(true, false, "Killing Command Timer");
    });
    std::lock_guard lock(m_timer_mutex);
    m_command_timer = std::move(timer);
  }
  if (m_type == link_type::dongle && m_dongle) {
    m_dongle->write(frame, length);
    return 1;
  }
  if (m_type == link_type::bluetooth && m_link) return m_link->send(frame, length);
  return 0;
}

int GaiaTransport::write_raw(const std::uint8_t* data, std::size_t length) {
  if (m_type == link_type::dongle && m_dongle) m_dongle->write_raw(data, length);
  return 1;
}

void GaiaTransport::set_handlers(frame_handler* handler) {
  std::lock_guard lock(m_handler_mutex);
  m_handler = handler;
}

void GaiaTransport::call(int kind, const std::uint8_t* frame, int count) {
  std::lock_guard lock(m_handler_mutex);
  if (!m_handler) return;
  if (kind == response) m_handler->trans_data_callback(frame, count);
  else if (kind == notification) m_handler->trans_notif_callback(frame, count);
  else m_handler->trans_error_callback(frame, count);
}

void GaiaTransport::check_dongle_connection() {
  if (m_type != link_type::dongle) return;
  debug_log(2, "Checking connection status");
  static constexpr std::uint8_t status[] = {0x02, 0x01, 0x00};
  static constexpr std::uint8_t link[] = {0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
  write_raw(status, sizeof status);
  write_raw(link, sizeof link);
}

void GaiaTransport::pump_run_loop(bool long_slice) {
  if (m_type == link_type::bluetooth) pump_main_queue(long_slice ? 15 : 2);
}

int GaiaTransport::close() {
  cancel_timers(true, true, "Killing Command Timer");
  {
    std::lock_guard lock(m_start_mutex);
    m_closing = true;
    m_start_condition.notify_all();
  }
  m_stop_receiving = true;
  int result = 0;
  if (m_type == link_type::dongle && m_dongle) {
    m_dongle->stop();  // a read that waits ends within its 100 ms slice
    result = 1;
  } else if (m_type == link_type::bluetooth && m_link) {
    m_link->close();  // the reader sees the end of the data
    result = 1;
  }
  if (m_receive_thread.joinable() && m_receive_thread.get_id() != std::this_thread::get_id()) m_receive_thread.join();
  if (m_dongle) m_dongle->close();
  return result;
}

void GaiaTransport::receive_thread() {
  debug_log(1, "Starting Transport Receive Thread");
  {
    std::unique_lock lock(m_start_mutex);
    m_start_condition.wait(lock, [this] { return m_started || m_closing; });
    if (m_closing) {
      debug_log(1, "Exiting Transport Receive Thread");
      m_receive_ended = true;
      return;
    }
  }
  try {
    while (!m_stop_receiving) {
      const int r = receive_once();
      if (r == 2 || r == -1 || r == 0) break;
    }
  } catch (...) {
    // A handler that threw ends the thread, not the process.
  }
  debug_log(1, "Exiting Transport Receive Thread");
  m_receive_ended = true;
}

void GaiaTransport::restart_inactivity_timer() {
  cancel_timers(true, true, "Killing Command Timer");
  auto timer = repeating_timer::start(inactivity_seconds, [this] {
    timed_out("Inactivity Timed Out");
    cancel_timers(false, true, "");
  });
  std::lock_guard lock(m_timer_mutex);
  m_inactivity_timer = std::move(timer);
}

int GaiaTransport::receive_once() {
  if (m_type == link_type::dongle && m_dongle) {
    std::uint8_t report[hid_dongle::report_size] = {};
    const int n = m_dongle->read(report, sizeof report);
    if (n == hid_dongle::stopped) return 0;
    return take_dongle_report(report, n);
  }
  if (m_type == link_type::bluetooth && m_link) {
    int count = 0;
    const std::uint8_t* read = m_link->read(count);
    if (!read && m_stop_receiving) return 0;
    return take_link_read(read, count);
  }
  return -1;
}

int GaiaTransport::take_dongle_report(const std::uint8_t* report, int n) {
  if (n > static_cast<int>(hid_dongle::report_size)) n = static_cast<int>(hid_dongle::report_size);
  std::memset(m_frame_buffer, 0, sizeof m_frame_buffer);
  const std::uint8_t* data = nullptr;
  int count = 0;
  std::size_t begin = 0, limit = 0;
  if (n > 0) debug_dump(4, report, static_cast<std::size_t>(n));
  if (n >= 0 && n < 8) {
    if (gaia::is_earbuds_gone_report(report, static_cast<std::size_t>(n))) {
      debug_log(1, "Buds are disconnected");
      return 2;
    }
    count = 0;
  } else if (n < 0) {
    count = -1;
  } else {
    const std::size_t held = static_cast<std::size_t>(n) - 3;
    std::memcpy(m_frame_buffer, report + 3, held);
    data = m_frame_buffer;
    count = n;
    int prefix = -1;
    begin = gaia::gaia_start(m_frame_buffer, held, true, &prefix);
    if (prefix >= 0) avoid_vortel(prefix);
    if (begin == gaia::npos) count = 0;  // nothing of GAIA in it: an empty read
    limit = held;
  }
  return take(data, begin, limit, count);
}

int GaiaTransport::take_link_read(const std::uint8_t* read, int count) {
  const std::uint8_t* data = nullptr;
  std::size_t begin = 0, limit = 0;
  if (!read) {
    count = 0;
  } else {
    data = read;
    if (count > 0) {
      int prefix = -1;
      begin = gaia::gaia_start(read, static_cast<std::size_t>(count), false, &prefix);
      if (prefix >= 0) avoid_vortel(prefix);
      if (begin == gaia::npos) {
        // A Vortel prefix whose frame lies past the read: nothing to walk.
        if (read[0] == 0x13 && read[1] == 0xA0) count = 0;
        else begin = 0;
      }
      limit = static_cast<std::size_t>(count);
    }
  }
  return take(data, begin, limit, count);
}

int GaiaTransport::take(const std::uint8_t* data, std::size_t begin, std::size_t limit, int count) {
  if (count == 0) {
    if (m_stop_receiving) return 0;
    debug_log(1, "Zero Length Packet Received");
    const int previous = empty_reads.fetch_add(1);
    if (previous < 100) return 3;
    call(error, data, 0);
    empty_reads = 0;
    return -1;
  }
  if (count < 0) {
    call(error, data, -1);
    debug_log(1, "Null Packet Received");
    return -1;
  }
  debug_log(4, "Packet Data Received");
  debug_dump(4, data, static_cast<std::size_t>(count));
  empty_reads = 0;
  handle(data, begin, limit, count);
  return 1;
}

void GaiaTransport::avoid_vortel(int length) {
  if (m_type == link_type::dongle) debug_log(1, "Avoiding vortel packet\n");
  std::printf("vortel len %d\n", length);
}

void GaiaTransport::handle(const std::uint8_t* data, std::size_t begin, std::size_t limit, int count) {
  for (const auto& step : gaia::walk_frames(data, begin, limit, ids::gaia_vendor_id)) {
    using action = gaia::walk_step::action;
    switch (step.what) {
      case action::unknown_header:
        debug_log(5, "Unknown Packet Header");
        return;
      case action::skipped:
        continue;
      case action::vortel_prefix:
        avoid_vortel(step.vortel_length);
        continue;
      case action::maker_notification:
        debug_log(5, "Dropping Harvenix Packet");
        return;
      case action::start_stop:
        restart_inactivity_timer();
        debug_log(5, "Dropping Start/Stop Packet");
        return;
      case action::frame:
        break;
    }
    restart_inactivity_timer();
    const std::uint8_t* frame = data + step.offset;
    switch (step.type) {
      case gaia::packet_type::notification:
        if (step.ends_upgrade) m_stop_receiving = true;
        call(notification, frame, count);
        break;
      case gaia::packet_type::response:
        call(response, frame, count);
        break;
      case gaia::packet_type::error_response:
        call(error, frame, count);
        break;
      case gaia::packet_type::command:
        debug_log(5, "Unknown Packet Received");
        break;
    }
  }
}

}  // namespace quenzal
