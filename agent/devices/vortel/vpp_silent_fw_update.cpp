// The silent firmware update of a Vortel headset.
#include "agent/devices/vortel/vpp_silent_fw_update.h"

#include <algorithm>

#include "common/util/crypto.h"
#include "common/util/files.h"
#include "common/util/log.h"

namespace hvx::devices {

namespace {

constexpr const char* installation_setting = "silent_fw_installation";
constexpr int timed_out = static_cast<int>(vortelpp::CommandError::Timeout);

}  // namespace

vpp_silent_fw_update::vpp_silent_fw_update(device_key key, bool install_automatically,
                                           vortelpp::Feature010AiGenericDFU& feature, action_fifo& fifo,
                                           std::chrono::milliseconds settle)
    : m_key(std::move(key)),
      m_install_automatically(install_automatically ? 1 : 0),
      m_feature(feature),
      m_fifo(fifo),
      m_settle(settle) {}

vpp_silent_fw_update::~vpp_silent_fw_update() { stop(); }

bool vpp_silent_fw_update::read_state() {
  return m_feature.getDFUState(m_state.state, m_state.offset, m_state.chunk_size, m_state.digest);
}

void vpp_silent_fw_update::post(std::function<void()> step) { m_fifo.post_task(std::move(step), this); }

void vpp_silent_fw_update::init(std::function<void()> may_start) {
  m_may_start = std::move(may_start);
  if (!read_state()) return;
  m_timer.reset();
  m_timer = hvx::util::start_async_job([this] { post([this] { finish_init(); }); }, m_settle);
}

void vpp_silent_fw_update::stop() {
  m_timer.reset();
  m_feature.unsubscribe();
  m_fifo.drop_tasks(this);
  m_image.clear();
  m_send_buffer.clear();
  m_file_digest.clear();
  m_last_progress = 0;
  m_state = dfu_state{};
  m_awaited = 0;
  m_ready = false;
  m_may_start = nullptr;
  m_abort = false;
}

void vpp_silent_fw_update::start(const std::filesystem::path& image) {
  post([this, image] { begin_upload(image); });
}

void vpp_silent_fw_update::set_installation(bool ongoing) {
  device_settings::set_bool(m_key, installation_setting, ongoing);
}

void vpp_silent_fw_update::finish_init() {
  const dfu_state previous = m_state;
  if (!read_state()) return;
  device_settings::setting_value stored;
  const bool ongoing = device_settings::get_value(m_key, installation_setting, stored) && stored.has_bool_value() &&
                       stored.bool_value();
  hvx::util::log_info("[vpp_silent_fw_update] Ongoing [%d] Previous [%d] Now [%d]", ongoing, previous.state,
                      m_state.state);
  if (!(previous == m_state)) {
    const auto advanced = static_cast<std::uint8_t>(m_state.state - 1);
    if (previous.state >= 3 && ongoing && advanced >= previous.state) {
      hvx::util::log_info("[vpp_silent_fw_update] Expected state change [%d] [%d]", previous.state, m_state.state);
    } else {
      hvx::util::log_info("[vpp_silent_fw_update] Another client detected [%d] [%d]", previous.state, m_state.state);
      return;
    }
  }
  m_feature.subscribe([this](std::uint8_t s) { post([this, s] { on_preparation_complete(s); }); },
                      [this](std::uint8_t s) { post([this, s] { on_verification_complete(s); }); },
                      [this](std::uint8_t s) { post([this, s] { on_installation_complete(s); }); },
                      [this](std::uint8_t a, std::uint8_t b) { post([this, a, b] { on_installation_opportunity(a, b); }); });
  if (ongoing) {
    if (m_state.state == 4) {
      m_awaited = 4;
    } else if (m_state.state == 5) {
      if (m_feature.confirm()) hvx::util::log_info("[vpp_silent_fw_update] Installation complete");
      set_installation(false);
    } else if (m_state.state < 4) {
      set_installation(false);
    }
    return;
  }
  if (m_state.state <= 3) {
    m_ready = true;
    if (m_may_start) m_may_start();
  }
}

void vpp_silent_fw_update::pad_send_buffer() {
  const std::size_t chunk = m_state.chunk_size;
  const std::size_t n = m_send_buffer.size();
  m_send_buffer.append(chunk - n % chunk, '\xFF');
}

void vpp_silent_fw_update::begin_upload(const std::filesystem::path& path) {
  if (m_abort || !m_ready) return;
  m_ready = false;
  const dfu_state kept = m_state;
  if (!read_state()) return;
  if (!(kept == m_state)) {
    hvx::util::log_info("[vpp_silent_fw_update] External state change [%d] [%d]", kept.state, m_state.state);
    return;
  }
  if (m_state.chunk_size == 0) {
    hvx::util::log_error("[vpp_silent_fw_update] Unknown chunk size");
    return;
  }
  m_image = hvx::util::bin_read(path);
  if (m_image.empty()) {
    hvx::util::log_error("[vpp_silent_fw_update] Unable to read firmware file");
    return;
  }
  m_send_buffer = m_image;
  m_file_digest = hvx::util::crypto::sha256_file(path);
  if (m_file_digest.size() != 32) {
    hvx::util::log_error("[vpp_silent_fw_update] Unable to calculate SHA256");
    return;
  }
  pad_send_buffer();
  const bool same = std::equal(m_file_digest.begin(), m_file_digest.end(), m_state.digest.begin());
  hvx::util::log_info("[vpp_silent_fw_update] State [%d] Offset [%u] FW size [%zu] SHA equal [%d]", m_state.state,
                      m_state.offset, m_send_buffer.size(), same ? 1 : 0);
  m_state.offset = 0;
  if (m_state.state < 3 || (m_state.state == 3 && !same)) {
    prepare();
  } else if (m_state.state == 3) {
    m_awaited = 3 * m_install_automatically;
  }
}

void vpp_silent_fw_update::abort_on_feature() { m_feature.abort(); }

void vpp_silent_fw_update::prepare() {
  std::array<std::uint8_t, 32> digest{};
  std::copy(m_file_digest.begin(), m_file_digest.end(), digest.begin());
  std::uint16_t chunk = 0;
  std::uint8_t preparation_time = 0;
  if (!m_feature.prepareDFU(digest, chunk, preparation_time)) {
    abort_on_feature();
    return;
  }
  m_state.chunk_size = chunk;
  m_awaited = 1;
}

void vpp_silent_fw_update::verify() {
  std::uint8_t status = 0;
  if (m_feature.verify(status)) m_awaited = 2;
}

void vpp_silent_fw_update::write_chunk(std::size_t position) {
  if (m_abort) return;
  const std::size_t size = std::min<std::size_t>(m_state.chunk_size, m_send_buffer.size() - position);
  const std::vector<std::uint8_t> chunk(m_send_buffer.begin() + static_cast<std::ptrdiff_t>(position),
                                        m_send_buffer.begin() + static_cast<std::ptrdiff_t>(position + size));
  const auto progress = static_cast<std::uint32_t>((position + m_state.offset) * 100 / m_image.size());
  if (progress != m_last_progress) {
    m_last_progress = progress;
    hvx::util::log_info("[vpp_silent_fw_update] Progress [%d]", static_cast<int>(progress));
  }
  const int result = m_feature.writeChunk(chunk);
  if (result == timed_out) {
    post([this] { resume_transfer(); });
    return;
  }
  if (result != 0) {
    abort_on_feature();
    return;
  }
  position += size;
  if (position == m_send_buffer.size()) {
    verify();
  } else {
    post([this, position] { write_chunk(position); });
  }
}

void vpp_silent_fw_update::resume_transfer() {
  if (m_abort) return;
  if (!read_state()) return;
  if (m_state.chunk_size == 0) {
    hvx::util::log_error("[vpp_silent_fw_update] Unexpected chunk size");
    return;
  }
  if (!std::equal(m_file_digest.begin(), m_file_digest.end(), m_state.digest.begin())) {
    hvx::util::log_error("[vpp_silent_fw_update] Unexpected SHA");
    return;
  }
  if (m_state.offset > m_image.size()) {
    hvx::util::log_error("[vpp_silent_fw_update] Unexpected offset [%u]", m_state.offset);
    return;
  }
  hvx::util::log_info("[vpp_silent_fw_update] Continuing upload from offset [%u]", m_state.offset);
  m_send_buffer = m_image.substr(m_state.offset);
  pad_send_buffer();
  if (!m_send_buffer.empty()) {
    post([this] { write_chunk(0); });
  } else {
    verify();
  }
}

void vpp_silent_fw_update::on_preparation_complete(std::uint8_t status) {
  if (m_abort || m_awaited != 1) return;
  m_awaited = 0;
  if (status != 0) {
    hvx::util::log_error("[vpp_silent_fw_update] Preparation failure [%d]", status);
    return;
  }
  hvx::util::log_info("[vpp_silent_fw_update] Preparation complete");
  write_chunk(0);
}

void vpp_silent_fw_update::on_verification_complete(std::uint8_t status) {
  if (m_abort || m_awaited != 2) return;
  m_awaited = 0;
  if (status != 0) {
    hvx::util::log_error("[vpp_silent_fw_update] Verification failure [%d]", status);
    abort_on_feature();
    return;
  }
  hvx::util::log_info("[vpp_silent_fw_update] Verification complete");
  m_awaited = 3 * m_install_automatically;
}

void vpp_silent_fw_update::on_installation_opportunity(std::uint8_t first, std::uint8_t second) {
  if (m_abort || m_awaited != 3) return;
  const bool taken = is_headset_family_kind(m_key.kind) ? (first == 1 || first == 2) : (first == 0 && second >= 5);
  if (!taken) return;
  m_awaited = 0;
  std::uint8_t status = 0;
  if (!m_feature.install(status)) {
    abort_on_feature();
    return;
  }
  hvx::util::log_info("[vpp_silent_fw_update] Installation started");
  m_awaited = 4;
  set_installation(true);
}

void vpp_silent_fw_update::on_installation_complete(std::uint8_t status) {
  if (m_abort) return;
  if (m_awaited != 4) {
    hvx::util::log_info("[vpp_silent_fw_update] Headset awaits confirmation");
    return;
  }
  m_awaited = 0;
  if (status != 0) {
    hvx::util::log_error("[vpp_silent_fw_update] Installation failure [%d]", status);
  } else {
    if (m_feature.confirm()) hvx::util::log_info("[vpp_silent_fw_update] Installation complete");
    set_installation(false);
  }
}

}  // namespace hvx::devices
