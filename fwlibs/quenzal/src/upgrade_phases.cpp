// The upgrade phases and the abort sequence.
#include "upgrade_phases.h"

#include <cstring>
#include <iostream>

#include "state.h"

namespace quenzal {
namespace {

constexpr std::uint16_t upgrade_connect = 0x0C00;
constexpr std::uint16_t upgrade_disconnect = 0x0C01;
constexpr std::uint16_t upgrade_control = 0x0C02;

// The low-battery flag of the upgrade configuration phase, cleared when it starts.
std::atomic<bool> low_battery{false};

class GaiaOtauConfigurationBase final : public gaia_phase {
 public:
  using gaia_phase::gaia_phase;

 protected:
  const char* class_name() const override { return "GaiaOtauConfigurationBase"; }
  const char* end_line() const override { return "End of Gaia Otau Configuration Phase"; }
  void on_stop() override { state().upgrade_commit = false; }

  // Waits at most 45 s for each wake-up; silence completes the phase with 1016.
  void worker_loop() override {
    while (!m_stop) {
      if (!wait_wake(std::chrono::seconds(45))) {
        complete(result::silent);
        continue;
      }
      if (m_stop) break;
      if (m_state != done_state) step();
    }
  }

  void control(const gaia::bytes& message, const char* name) {
    debug_logf(2, "Send %s()", name);
    send(gaia::frame_kind::standard, upgrade_control, message, long_timeout);
  }

  void step() override {
    const int s = m_state.load();
    if (s == 0) {
      low_battery = false;
      m_state = 1;
      debug_log(2, "Send send_upgrade_connect_request()");
      send(gaia::frame_kind::standard, upgrade_connect, {}, long_timeout);
    } else if (s == 1 || s == 4) {
      m_state = 5;
      const auto& id = state().sync_id;
      debug_logf(2, "File Hash = %x %x %x %x", id[0], id[1], id[2], id[3]);
      control({0x13, 0x00, 0x04, id[0], id[1], id[2], id[3]}, "send_upgrade_sync_request");
    } else if (s == 2) {
      m_state = 3;
      control({0x1F, 0x00, 0x02, 0x00, 0x81}, "send_upgrade_overide_cfm");
    } else if (s == 3) {
      m_state = low_battery ? done_state : 4;
      control({0x07, 0x00, 0x00}, "send_upgrade_abort_request");
    } else if (s == 5) {
      if (state().upgrade_commit) {
        m_state = 6;
      } else {
        m_state = final_sent_state;
        debug_log(9, "Erasing SQIF");
      }
      control({0x01, 0x00, 0x00}, "send_upgrade_start_request");
    } else if (s == 6) {
      m_state = 7;
      control({0x0E, 0x00, 0x01, 0x00}, "send_upgrade_progress_request");
    } else if (s == 7) {
      m_state = 8;
      control({0x10, 0x00, 0x01, 0x00}, "send_upgrade_commit_response");
    } else if (s == 8) {
      m_state = done_state;
      debug_log(2, "Send send_upgrade_disconnect_req()");
      send(gaia::frame_kind::standard, upgrade_disconnect, {}, long_timeout);
      if (m_transport) m_transport->stop_receiving();
      complete();
    } else {
      m_state = done_state;
      complete();
    }
  }

  void on_response(const std::uint8_t* f, int) override {
    if (!f) return;
    if (f[7] == 0x00 || (f[7] == 0x02 && f[8] == 0x00 && m_state == 3)) wake();
  }

  void on_notification(const std::uint8_t* f, int count) override {
    if (!f) return;
    const bool commit = state().upgrade_commit;
    switch (f[8]) {
      case 0x02:
        if (count >= 13 && f[12] == 0 && f[13] <= 19 && !commit) {
          low_battery = true;
          m_state = 3;
          debug_log(2, "Received Low Battery");
        }
        wake();
        return;
      case 0x08:
        debug_log(2, "Received Abort cfm");
        if (low_battery) {
          complete(result::low_battery);
          stop();
          return;
        }
        wake();
        return;
      case 0x11:
        if (count == 13 && f[12] == 0x81 && !commit) {
          m_state = 2;
          wake();
          debug_log(2, "Received sync not ok");
          return;
        }
        debug_log(2, "Received Error");
        complete(result::phase_failed);
        return;
      case 0x14:
        if (f[11] == 2) state().resume = true;
        wake();
        return;
      default:
        wake();
        return;
    }
  }

  void on_error(const std::uint8_t* f, int count) override {
    dump_if_frame(f, count);
    if (f && count != -1 && f[8] == 6 && !state().upgrade_commit) {
      m_state = 3;
      debug_log(2, "Received State Machine Error");
      wake();
      return;
    }
    complete(result::phase_failed);
  }
};

class GaiaDataTransferBase final : public gaia_phase {
 public:
  static constexpr int resend_seconds = 60;

  explicit GaiaDataTransferBase(GaiaPhaseManager& manager) : gaia_phase(manager) {
    m_reader.size = manager.image_size();
  }

 protected:
  const char* class_name() const override { return "GaiaDataTransferBase"; }
  const char* end_line() const override { return "End of Data Transfer Phase"; }

  void on_stop() override {
    clear_resend();
    cancel_resend("Killing Data Transfer Timer");
  }

  void step() override {
    const int s = m_state.load();
    if (s == 0) {
      m_requested = 0;
      m_skip = 0;
      m_state = 1;
      debug_log(2, "Send send_upgrade_data_request()");
      send(gaia::frame_kind::standard, upgrade_control, {0x15, 0x00, 0x00}, long_timeout);
      debug_log(9, "Data Transfer Progress");
    } else if (s == 1) {
      send_next_chunk();
    } else {
      m_state = done_state;
      complete();
    }
  }

  void send_next_chunk() {
    if (m_requested == 0 && m_skip == 0) return;
    if (m_skip != 0) {
      m_reader.skip(m_skip);
      m_skip = 0;
    }
    const std::size_t chunk = std::min<std::size_t>(m_requested, state().chunk_limit);
    const bool big = chunk >= 255;
    debug_log(2, big ? "Big Packet" : "Small Packet");
    std::uint8_t bytes[1024] = {};
    m_reader.read(state().image.data(), chunk, bytes);
    const int percent = m_reader.percentage();
    if (percent != m_last_percent) {
      m_last_percent = percent;
      const char text[2] = {static_cast<char>(percent), 0};
      debug_log(8, std::string(text, 1));
    }
    bool last = false;
    if (m_reader.position == m_reader.size) {
      last = true;
      m_state = m_state + 1;
      debug_log(9, big ? "\n\n\tValidating Firmware" : "Validating Firmware");
    }
    const auto frame = data_chunk_frame(bytes, chunk, last);
    m_requested = m_requested - static_cast<std::uint32_t>(chunk);
    debug_log(2, "Send send_next_data_chunk()");
    {
      std::lock_guard lock(m_resend_mutex);
      m_resend.assign(frame.begin(), frame.end());
    }
    auto timer = repeating_timer::start(resend_seconds, [this] {
      gaia::bytes again;
      {
        std::lock_guard lock(m_resend_mutex);
        again = m_resend;
      }
      debug_log(2, "GaiaDataTransfer ... Resending Packet");
      if (!again.empty()) send_frame(again, long_timeout);
    });
    {
      std::lock_guard lock(m_resend_mutex);
      m_resend_timer = std::move(timer);
    }
    send_frame(frame, long_timeout);
  }

  void clear_resend() {
    std::lock_guard lock(m_resend_mutex);
    m_resend.clear();
  }
  void cancel_resend(const char* text) {
    std::unique_ptr<repeating_timer> timer;
    {
      std::lock_guard lock(m_resend_mutex);
      timer = std::move(m_resend_timer);
    }
    if (timer) {
      debug_log(5, text);
      timer->cancel();
    }
  }

  void on_notification(const std::uint8_t* f, int) override {
    if (!f) return;
    if (f[8] == 0x11) {
      complete(result::phase_failed);
      return;
    }
    if (f[8] == 0x03 && m_requested == 0) {
      debug_log(2, "Requested Bytes");
      m_requested = (static_cast<std::uint32_t>(f[12]) << 16) | (f[13] << 8) | f[14];
      m_skip = (static_cast<std::uint32_t>(f[16]) << 16) | (f[17] << 8) | f[18];
    } else if (f[6] == 0x0C && f[7] == 0xE4) {
      debug_log(2, "Keepalive during call");
      return;
    }
    clear_resend();
    cancel_resend("Killing Data Transfer Timer");
    wake();
  }

  void on_response(const std::uint8_t*, int) override {
    clear_resend();
    cancel_resend("Killing Command Timer - 2");
    if (m_requested > 0 || m_state > 1) wake();
  }

  void on_error(const std::uint8_t* f, int count) override {
    dump_if_frame(f, count);
    cancel_resend("Killing Data Transfer Timer");
    complete(result::phase_failed);
  }

 private:
  image_reader m_reader;
  int m_last_percent = -1;
  std::atomic<std::uint32_t> m_requested{0};
  std::atomic<std::uint32_t> m_skip{0};
  std::mutex m_resend_mutex;
  gaia::bytes m_resend;
  std::unique_ptr<repeating_timer> m_resend_timer;
};

class GaiaRebootBase final : public gaia_phase {
 public:
  using gaia_phase::gaia_phase;

 protected:
  const char* class_name() const override { return "GaiaRebootBase"; }
  const char* end_line() const override { return "End of Gaia Reboot Phase"; }

  void control(const gaia::bytes& message, const char* name) {
    debug_logf(2, "Send %s()", name);
    send(gaia::frame_kind::standard, upgrade_control, message, long_timeout);
  }

  void reboot_confirm(int next) {
    m_state = next;
    control({0x0C, 0x00, 0x01, 0x00}, "send_reboot_confirm");
    step();
    if (m_transport) m_transport->stop_receiving();
  }

  void step() override {
    const int s = m_state.load();
    if (s == 0 && !state().resume) {
      m_state = 1;
      control({0x16, 0x00, 0x00}, "send_csr_valid_request");
    } else if (s == 0) {
      reboot_confirm(final_sent_state);
    } else if (s == 1) {
      m_state = 2;
      control({0x20, 0x00, 0x00}, "send_silent_confirm");
    } else if (s == 2) {
      reboot_confirm(3);
    } else {
      m_state = done_state;
      debug_log(2, "default case");
      complete();
    }
  }

  void on_response(const std::uint8_t*, int) override {}
  void on_notification(const std::uint8_t* f, int) override {
    if (!f) return;
    if (f[8] == 0x0B || f[8] == 0x21) wake();
    else if (f[8] == 0x11) complete(result::phase_failed);
  }
  void on_error(const std::uint8_t* f, int count) override {
    dump_if_frame(f, count);
    complete(result::phase_failed);
  }
};

class GaiaAbortBase final : public frame_handler {
 public:
  void run() {
    auto transport = current_transport();
    if (transport) transport->set_handlers(this);
    send(transport, {0x07, 0x00, 0x00}, upgrade_control, "Send send_abort_request()");
    send(transport, {}, upgrade_disconnect, "Send send_disconnect_request()");
    if (transport) transport->set_handlers(nullptr);
  }

  void trans_data_callback(const std::uint8_t* f, int) override {
    debug_log(2, "In GaiaAbortBase::trans_data_callback()");
    if (f && f[6] == 0x0D && f[7] == 0x01)
      if (auto t = current_transport()) t->stop_receiving();
    signal();
  }
  void trans_notif_callback(const std::uint8_t* f, int) override {
    debug_log(2, "In GaiaAbortBase::trans_notif_callback()");
    if (f && f[7] == 0x80) {
      if (f[8] == 0x08) debug_log(2, "Abort Confirmed");
      else if (f[8] == 0x11) debug_log(2, "Abort Request Failed !!!!");
    }
    signal();
  }
  void trans_error_callback(const std::uint8_t*, int) override {
    debug_log(2, "In GaiaAbortBase::trans_error_callback()");
    signal();
  }

 private:
  static void send(const std::shared_ptr<GaiaTransport>& t, const gaia::bytes& payload, std::uint16_t command,
                   const char* line) {
    debug_log(2, line);
    if (!t) return;
    const auto frame = gaia::build_frame(gaia::frame_kind::standard, command, payload);
    t->send(frame.data(), frame.size(), gaia_phase::long_timeout);
  }
  void signal() {
    std::lock_guard lock(m_mutex);
    m_condition.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_condition;
};

}  // namespace

std::size_t image_reader::read(const std::uint8_t* image, std::size_t chunk, std::uint8_t* out) {
  const std::uint64_t left = size - std::min(position, size);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk));
  if (n) std::memcpy(out, image + position, n);
  position += n;
  return n;
}

gaia::bytes data_chunk_frame(const std::uint8_t* chunk, std::size_t size, bool last) {
  gaia::bytes message;
  message.reserve(4 + size);
  message.insert(message.end(), {0x04, static_cast<std::uint8_t>((size + 1) >> 8), static_cast<std::uint8_t>(size + 1),
                                 static_cast<std::uint8_t>(last ? 1 : 0)});
  message.insert(message.end(), chunk, chunk + size);
  return gaia::build_frame(gaia::frame_kind::standard, upgrade_control, message);
}

void run_abort_sequence() {
  // No handler of the abort may run once this returns: the transport's slots are cleared.
  static GaiaAbortBase* abort = new GaiaAbortBase;
  abort->run();
}

std::unique_ptr<gaia_phase> make_upgrade_configuration_phase(GaiaPhaseManager& manager) {
  return std::make_unique<GaiaOtauConfigurationBase>(manager);
}
std::unique_ptr<gaia_phase> make_data_transfer_phase(GaiaPhaseManager& manager) {
  return std::make_unique<GaiaDataTransferBase>(manager);
}
std::unique_ptr<gaia_phase> make_reboot_phase(GaiaPhaseManager& manager) {
  return std::make_unique<GaiaRebootBase>(manager);
}

}  // namespace quenzal
