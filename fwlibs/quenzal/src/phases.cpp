// The phase manager, the common shape of a phase, and the configuration, transport
// configuration and version phases.
#include "phases.h"

#include <cstdio>
#include <iostream>

#include "common/util/fwu_clock.h"
#include "state.h"
#include "upgrade_phases.h"

namespace quenzal {

namespace {
std::mutex& manager_mutex = *new std::mutex;
std::unique_ptr<GaiaPhaseManager>& the_manager = *new std::unique_ptr<GaiaPhaseManager>;
}  // namespace

GaiaPhaseManager& phase_manager() {
  std::lock_guard lock(manager_mutex);
  if (!the_manager) the_manager = std::make_unique<GaiaPhaseManager>();
  return *the_manager;
}

void release_phase_manager() {
  std::unique_ptr<GaiaPhaseManager> gone;
  std::lock_guard lock(manager_mutex);
  gone = std::move(the_manager);
}

// ---- phases in common

gaia_phase::~gaia_phase() { stop(); }

void gaia_phase::start() {
  m_state = 0;
  m_stop = false;
  m_transport = current_transport();
  m_worker = std::thread([this] {
    try {
      worker_loop();
    } catch (...) {
      complete(result::phase_failed);
    }
  });
  if (m_transport) m_transport->set_handlers(this);
  step();
}

void gaia_phase::stop() {
  // Waits for a handler of this phase that runs on another thread.
  if (m_transport) m_transport->set_handlers(nullptr);
  if (m_stopped.exchange(true)) return;
  m_stop = true;
  on_stop();
  wake();
  if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
  else if (m_worker.joinable()) m_worker.detach();
  debug_log(2, end_line());
}

void gaia_phase::worker_loop() {
  wait_wake();
  while (!m_stop) {
    if (m_state != done_state) step();
    if (m_stop) break;
    wait_wake();
  }
}

void gaia_phase::wake() {
  std::lock_guard lock(m_wake_mutex);
  m_woken = true;
  m_wake_condition.notify_all();
}

bool gaia_phase::wait_wake(std::optional<std::chrono::seconds> timeout) {
  std::unique_lock lock(m_wake_mutex);
  bool woken;
  if (timeout) {
    woken = hvx::fwu::clock::wait_for(m_wake_condition, lock, *timeout, [this] { return m_woken || m_stop.load(); });
  } else {
    m_wake_condition.wait(lock, [this] { return m_woken || m_stop.load(); });
    woken = true;
  }
  m_woken = false;
  return woken;
}

void gaia_phase::complete(std::optional<int> code) { m_manager.complete_phase(code); }

void gaia_phase::send_frame(const gaia::bytes& frame, int timeout) {
  if (m_transport) m_transport->send(frame.data(), frame.size(), timeout);
}

void gaia_phase::send(gaia::frame_kind kind, std::uint16_t command, const gaia::bytes& payload, int timeout) {
  send_frame(gaia::build_frame(kind, command, payload), timeout);
}

void gaia_phase::dump_if_frame(const std::uint8_t* frame, int count) {
  if (frame && count != -1) debug_dump(4, frame, count > 0 ? static_cast<std::size_t>(count) : 0);
}

void gaia_phase::trans_data_callback(const std::uint8_t* frame, int count) {
  debug_logf(2, "In %s::trans_data_callback()", class_name());
  on_response(frame, count);
}
void gaia_phase::trans_notif_callback(const std::uint8_t* frame, int count) {
  debug_logf(2, "In %s::trans_notif_callback()", class_name());
  on_notification(frame, count);
}
void gaia_phase::trans_error_callback(const std::uint8_t* frame, int count) {
  if (std::string(class_name()) == "GaiaConfigurationBase") debug_log(2, "In GaiaConfigurationBase::trans_error_callback() : ");
  else debug_logf(2, "In %s::trans_error_callback()", class_name());
  on_error(frame, count);
}

// ---- the manager

void GaiaPhaseManager::set_data_buffer(std::uint64_t image_size) {
  debug_log(1, "Configurtion :: Set Data Buffer");
  m_image_size = image_size;
}

bool GaiaPhaseManager::start_phase(int number) {
  m_current = number;
  m_result = 0;
  {
    std::lock_guard lock(m_mutex);
    m_completion = false;
  }
  m_phase = make_phase(number, *this);
  if (!m_phase) return false;
  m_phase->start();
  return true;
}

void GaiaPhaseManager::wait_phase() {
  std::unique_lock lock(m_mutex);
  m_completed.wait(lock, [this] { return m_completion; });
  debug_log(3, "Completed Phase !!!");
}

void GaiaPhaseManager::end_phase() {
  if (m_phase) {
    m_phase->stop();
    m_phase.reset();
  }
  m_current = 0;
}

int GaiaPhaseManager::run_phase(int number) {
  if (start_phase(number)) wait_phase();
  end_phase();
  return m_result;
}

void GaiaPhaseManager::complete_phase(std::optional<int> code) {
  std::lock_guard lock(m_mutex);
  if (m_completion) return;  // a phase completes once
  if (code) m_result = *code;
  m_completion = true;
  m_completed.notify_all();
}

// ---- version line

std::string version_line(const std::uint8_t* f, int count) {
  char text[64];
  const char* format = count >= 16                      ? "Headset :: v%.02d.%.02d.%.02d.%.02d"
                       : (f[10] == 0x10 || f[10] == 0x14) ? "Headset :: %.02d.%.02d.%.02d.%.02d"
                                                        : "Headset  :: v%.02d.%.02d.%.02d.%.02d";
  std::snprintf(text, sizeof text, format, f[15], f[16], f[17], f[18]);
  return text;
}

// ---- configuration phase (1)

namespace {

class GaiaConfigurationBase final : public gaia_phase {
 public:
  using gaia_phase::gaia_phase;

 protected:
  const char* class_name() const override { return "GaiaConfigurationBase"; }
  const char* end_line() const override { return "End of Gaia Configuration Phase"; }
  void on_stop() override { state().commit = false; }

  void step() override {
    using gaia::frame_kind;
    switch (m_state.load()) {
      case 0:
        m_state = 1;
        debug_log(2, "Send Version Request");
        send(frame_kind::legacy_version, 0x0300, {}, 20);
        return;
      case 1:
        m_state = 2;
        debug_log(2, "Send FW Get Version Req");
        send(frame_kind::maker, 0x2005, {}, long_timeout);
        return;
      case 2:
        if (!state().commit && (m_third > 4 || (m_third == 4 && m_fourth >= 15))) {
          m_state = 3;
          std::cout << "\n\tPreparing for OTA Update\n" << std::flush;
          debug_log(2, "Send Prepare Request");
          send(frame_kind::standard, 0x0010, {}, long_timeout);
          return;
        }
        [[fallthrough]];
      case 3:
        m_state = 4;
        debug_log(2, "Send Feature Request");
        send(frame_kind::standard, 0x0001, {}, long_timeout);
        return;
      case 4:
        m_state = 5;
        debug_log(2, "Send Notification Request 4");
        send(frame_kind::standard, 0x0007, {0x06}, long_timeout);
        return;
      case 5:
        m_state = 6;
        debug_log(2, "Send send_version_v4_request()");
        send(frame_kind::standard, 0x000D, {0x07, 0x00, 0x00, 0x00, 0x04}, long_timeout);
        return;
      default:
        m_state = done_state;
        complete();
        return;
    }
  }

  void on_response(const std::uint8_t* f, int count) override {
    if (f && f[6] == 0x21) {
      debug_log(9, "Headset Versions");
      debug_log(7, version_line(f, count));
      m_third = f[17];
      m_fourth = f[18];
    }
    wake();
  }
  void on_notification(const std::uint8_t* f, int count) override {
    if (f && f[8] == 0x11) {
      dump_if_frame(f, count);
      complete(result::phase_failed);
      return;
    }
    wake();
  }
  void on_error(const std::uint8_t* f, int count) override {
    dump_if_frame(f, count);
    complete(result::phase_failed);
  }

 private:
  std::atomic<int> m_third{0};
  std::atomic<int> m_fourth{0};
};

// ---- transport configuration phase (2)

class GaiaRfcommConfigurationBase final : public gaia_phase {
 public:
  using gaia_phase::gaia_phase;

 protected:
  const char* class_name() const override { return "GaiaRfcommConfigurationBase"; }
  const char* end_line() const override { return "End of Gaia Rfcomm Configuration Phase"; }

  void step() override {
    using gaia::frame_kind;
    switch (m_state.load()) {
      case 0:
        m_state = 1;
        debug_log(2, "Send send_conf_max_value_request()");
        send(frame_kind::standard, 0x000D, {0x01, 0x00, 0x01, 0x00, 0x09}, long_timeout);
        return;
      case 1:
        m_state = 2;
        debug_log(2, "Send send_conf_actual_value_request()");
        send(frame_kind::standard, 0x000D, {0x04, 0x00, 0x01, 0x00, 0x0D}, long_timeout);
        return;
      case 2:
        m_state = 3;
        debug_log(2, "Send send_conf_min_value_request()");
        send(frame_kind::standard, 0x000C, {0x03}, long_timeout);
        return;
      default:
        m_state = done_state;
        complete();
        return;
    }
  }
  void on_response(const std::uint8_t*, int) override { wake(); }
  void on_notification(const std::uint8_t* f, int count) override {
    if (f && f[8] == 0x11) {
      dump_if_frame(f, count);
      complete(result::phase_failed);
      return;
    }
    wake();
  }
  void on_error(const std::uint8_t* f, int count) override {
    dump_if_frame(f, count);
    complete(result::phase_failed);
  }
};

// ---- version phase (9)

class GaiaVersionBase final : public gaia_phase {
 public:
  using gaia_phase::gaia_phase;

 protected:
  const char* class_name() const override { return "GaiaConfigurationBase"; }
  const char* end_line() const override { return "End of Gaia Configuration Phase"; }

  void step() override {
    if (m_state == 0) {
      m_state = 1;
      debug_log(2, "Send FW Get Version Req");
      send(gaia::frame_kind::maker, 0x2005, {}, long_timeout);
      return;
    }
    m_state = done_state;
    complete();
  }
  void on_response(const std::uint8_t* f, int count) override {
    if (f && f[6] == 0x21) {
      debug_log(9, "Earbud Versions");
      debug_log(7, version_line(f, count));
    }
    wake();
  }
  void on_notification(const std::uint8_t* f, int) override {
    if (f && f[8] == 0x11) {
      complete(f[12]);
      stop();
      return;
    }
    wake();
  }
  void on_error(const std::uint8_t* f, int count) override {
    if (f && count != -1) {
      dump_if_frame(f, count);
      complete(result::version_error);
      stop();
      return;
    }
    complete(result::phase_failed);
  }
};

}  // namespace

std::unique_ptr<gaia_phase> make_phase(int number, GaiaPhaseManager& manager) {
  switch (number) {
    case 1:
      debug_log(3, "Starting Gaia Configuration Phase");
      return std::make_unique<GaiaConfigurationBase>(manager);
    case 2:
      debug_log(3, "Starting Gaia Rfcomm Configuration Phase");
      return std::make_unique<GaiaRfcommConfigurationBase>(manager);
    case 3:
      debug_log(3, "Starting Gaia Otau Configuration Phase");
      return make_upgrade_configuration_phase(manager);
    case 4:
      debug_log(3, "Starting Gaia Data Transfer Phase");
      return make_data_transfer_phase(manager);
    case 5:
      debug_log(3, "Starting Gaia Reboot Phase");
      return make_reboot_phase(manager);
    case 9:
      debug_log(3, "Starting Gaia Version Phase");
      return std::make_unique<GaiaVersionBase>(manager);
    default:
      return nullptr;
  }
}

}  // namespace quenzal
