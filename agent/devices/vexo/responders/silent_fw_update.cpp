// The silent firmware update of Vexo devices.
#include "agent/devices/vexo/responders/silent_fw_update.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/async_job.h"
#include "common/util/files.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_debug;
using hvx::util::log_debug_enabled;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

namespace {

constexpr int request_timeout_ms = 2000;
constexpr std::uint8_t config_cookie = 1;
constexpr std::size_t packet_size = 16;
constexpr std::uint16_t idle_threshold_s = 30;
constexpr std::uint16_t monitoring_off_threshold = 0xFFFF;
constexpr std::size_t stored_size = 8;

namespace code {
constexpr std::uint8_t none = 0;
constexpr std::uint8_t not_started = 1;
constexpr std::uint8_t ready = 2;
constexpr std::uint8_t wait = 3;
constexpr std::uint8_t complete = 4;
constexpr std::uint8_t apply_pending = 5;
constexpr std::uint8_t packet_ack = 6;
}  // namespace code

const char* status_name(int status) {
  switch (status) {
    case 0: return "None";
    case 1: return "DFU not started";
    case 2: return "Data transfer ready";
    case 3: return "Data transfer wait";
    case 4: return "DFU transfer complete";
    case 5: return "DFU apply pending";
    case 6: return "DFU transfer packet acknowledgment";
    case 7: return "DFU abort";
    case 128: return "Invalid unique identifier";
    case 129: return "Invalid firmware entity";
    case 130: return "Device busy";
    case 131: return "Device operation failure";
    case 132: return "Not supported";
    case 133: return "DFU state error";
    case 134: return "Invalid block";
    case 255: return "Generic error";
    default: return "Unknown error";
  }
}

const char* owner_name(int owner) {
  switch (owner) {
    case 0: return "None";
    case 1: return "Quillet";
    case 2: return "Flexor Plus";
    case 3: return "Cadro";
    case 4: return "Sylmar";
    default: return "Unknown";
  }
}

const char* state_name(int state) {
  switch (state) {
    case 0: return "Inactive";
    case 1: return "In progress";
    case 2: return "Deferred DFU applied";
    default: return "Unknown";
  }
}

bool working(std::uint8_t status) { return status >= code::not_started && status <= code::packet_ack; }

class async_pending : public silent_update_clock::pending {
 public:
  async_pending(std::chrono::milliseconds delay, std::function<void()> run)
      : job_(hvx::util::start_async_job(std::move(run), delay)) {}

 private:
  std::unique_ptr<hvx::util::async_job> job_;
};

class steady_clock_impl : public silent_update_clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<pending> schedule(std::chrono::milliseconds delay, std::function<void()> run) override {
    return std::make_unique<async_pending>(delay, std::move(run));
  }
};

}  // namespace

std::vector<std::uint8_t> dfu_stored_config::encode() const {
  return {record_version,
          static_cast<std::uint8_t>((entity & 0x0F) << 4 | (owner & 0x0F)),
          state,
          static_cast<std::uint8_t>(version >> 8),
          static_cast<std::uint8_t>(version & 0xFF),
          build,
          attempt,
          status};
}

std::optional<dfu_stored_config> dfu_stored_config::decode(const std::vector<std::uint8_t>& cookie) {
  if (cookie.size() < stored_size || cookie[0] != record_version) return std::nullopt;
  dfu_stored_config out;
  out.entity = cookie[1] >> 4;
  out.owner = cookie[1] & 0x0F;
  out.state = cookie[2];
  out.version = static_cast<std::uint16_t>(cookie[3] << 8 | cookie[4]);
  out.build = cookie[5];
  out.attempt = cookie[6];
  out.status = cookie[7];
  return out;
}

bool parse_hex_text(const std::string& text, std::vector<std::uint8_t>& out) {
  std::size_t at = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) at = 2;
  const std::size_t digits = text.size() - at;
  if (digits == 0 || digits % 2 != 0) return false;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits / 2);
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = at; i < text.size(); i += 2) {
    const int high = value(text[i]), low = value(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  out = std::move(bytes);
  return true;
}

bool parse_decimal_text(const std::string& text, long long& out) {
  std::size_t at = 0;
  while (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at])) && text[at] != '+' && text[at] != '-') {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
  long long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    if (value > 1'000'000'000'000LL) break;  // far beyond every range checked; stays large
    value = value * 10 + (text[at] - '0');
  }
  out = negative ? -value : value;
  return true;
}

std::shared_ptr<silent_update_clock> steady_update_clock() {
  static const auto clock = std::make_shared<steady_clock_impl>();
  return clock;
}

std::unique_ptr<vexo_silent_fw_update> make_vexo_silent_fw_update(vexo::IHidDevice& device, std::uint8_t entity,
                                                                  std::uint8_t auto_install, const std::string& device_id,
                                                                  action_fifo& fifo,
                                                                  std::shared_ptr<silent_update_clock> clock) {
  auto dfu = acquire_feature<vexo::Feature00D1ResumableDFU>(device);
  if (!dfu) {
    log_warn("[vexo_silent_fw_update] Missed Resumable DFU feature for Silent FWU [%s]\n", device_id.c_str());
    return nullptr;
  }
  auto activity = acquire_feature<vexo::Feature1701UserActivityMonitoring>(device);
  if (!activity) {
    log_warn("[vexo_silent_fw_update] Missed User Activity Monitoring feature for Silent FWU [%s]\n", device_id.c_str());
    return nullptr;
  }
  auto config = acquire_feature<vexo::Feature0020ConfigChange>(device);
  if (!config) {
    log_warn("[vexo_silent_fw_update] Missed User Config Change feature for Silent FWU [%s]\n", device_id.c_str());
    return nullptr;
  }
  return std::make_unique<vexo_silent_fw_update>(std::move(dfu), std::move(activity), std::move(config), entity,
                                                 auto_install, device_id, fifo,
                                                 clock ? std::move(clock) : steady_update_clock());
}

vexo_silent_fw_update::vexo_silent_fw_update(std::shared_ptr<vexo::Feature00D1ResumableDFU> dfu,
                                             std::shared_ptr<vexo::Feature1701UserActivityMonitoring> activity,
                                             std::shared_ptr<vexo::Feature0020ConfigChange> config, std::uint8_t entity,
                                             std::uint8_t auto_install, std::string device_id, action_fifo& fifo,
                                             std::shared_ptr<silent_update_clock> clock)
    : dfu_(std::move(dfu)),
      activity_(std::move(activity)),
      config_(std::move(config)),
      entity_(entity),
      auto_install_(auto_install),
      device_id_(std::move(device_id)),
      fifo_(fifo),
      clock_(std::move(clock)) {
  resume_time_ = last_progress_time_ = clock_->now();
}

vexo_silent_fw_update::~vexo_silent_fw_update() {
  ready_ = false;
  stop();
}

void vexo_silent_fw_update::run_step(void (vexo_silent_fw_update::*step)()) {
  lock held(step_mutex_);
  (this->*step)();
}

void vexo_silent_fw_update::post_step(void (vexo_silent_fw_update::*step)()) {
  fifo_.post_task([this, step] { run_step(step); }, this);
}

void vexo_silent_fw_update::init(std::function<void()> on_ready) {
  lock held(step_mutex_);
  on_ready_ = std::move(on_ready);
  timer_.reset();
  timer_ = clock_->schedule(init_delay, [this] { post_step(&vexo_silent_fw_update::initialise); });
}

void vexo_silent_fw_update::deinit() {
  ready_ = false;
  stop();
}

void vexo_silent_fw_update::start(const std::filesystem::path& description) {
  fifo_.post_task(
      [this, description] {
        lock held(step_mutex_);
        start_task(description);
      },
      this);
}

void vexo_silent_fw_update::stop() {
  // A step running on the worker finishes first; any step it posts afterwards is dropped
  // here or finds the transfer stopped. The transfer is marked stopped before the lock is
  // asked for: each step posts the next one, and a worker that takes the lock again at once
  // would otherwise keep it from this thread until the whole transfer had gone out.
  stopped_.store(true);
  lock held(step_mutex_);
  stop_locked();
}

void vexo_silent_fw_update::stop_locked() {
  stopped_.exchange(true);
  timer_.reset();
  dfu_->unsubscribe();
  activity_->unsubscribe();
  config_->unsubscribe();
  fifo_.drop_tasks(this);
}

bool vexo_silent_fw_update::read_stored_config(bool& read, std::optional<dfu_stored_config>& out) {
  std::vector<std::uint8_t> cookie;
  read = config_->getPersistentCookie(config_cookie, cookie, request_timeout_ms);
  if (!read) return false;
  out = dfu_stored_config::decode(cookie);
  if (!out && log_debug_enabled()) {
    if (cookie.size() < stored_size) {
      log_debug("[vexo_silent_fw_update] No DFU stored configuration or unsupported size: %zu [%s]\n", cookie.size(),
                device_id_.c_str());
    } else {
      log_debug("[vexo_silent_fw_update] No DFU stored configuration or unsupported version: %d [%s]\n", cookie[0],
                device_id_.c_str());
    }
  }
  if (out && log_debug_enabled()) {
    log_debug(
        "[vexo_silent_fw_update] Detected DFU configuration stored by: %s, entity: %d, version: %d, build: %d, attempt: "
        "%d, status: %s, error: %s [%s]\n",
        owner_name(out->owner), out->entity, out->version, out->build, out->attempt, state_name(out->state),
        status_name(out->status), device_id_.c_str());
  }
  return true;
}

bool vexo_silent_fw_update::write_stored_config(std::uint8_t state) {
  dfu_stored_config record;
  record.entity = entity_;
  record.state = state;
  record.version = version_;
  record.build = build_;
  record.attempt = attempt_;
  record.status = status_;
  return config_->setPersistentCookie(config_cookie, record.encode(), request_timeout_ms);
}

void vexo_silent_fw_update::initialise() {
  bool resumable = false, auto_install = false, third = false;
  if (!dfu_->getCapabilities(resumable, auto_install, third, request_timeout_ms)) {
    log_error("[vexo_silent_fw_update] Unable to get DFU capabilities [%s]\n", device_id_.c_str());
    return;
  }
  if (!resumable) {
    log_error("[vexo_silent_fw_update] Resumable DFU not supported [%s]\n", device_id_.c_str());
    return;
  }
  if (auto_install_ == 1 && !auto_install) {
    log_error("[vexo_silent_fw_update] Auto install not supported [%s]\n", device_id_.c_str());
    return;
  }
  bool read = false;
  std::optional<dfu_stored_config> stored;
  if (!read_stored_config(read, stored)) {
    log_error("[vexo_silent_fw_update] Unable to get DFU stored configuration [%s]\n", device_id_.c_str());
    return;
  }
  if (stored) {
    vexo::ResumableDfuStatus status;
    if (!dfu_->getDFUStatus(entity_, status, request_timeout_ms)) {
      log_error("[vexo_silent_fw_update] Unable to get initial DFU status [%s]\n", device_id_.c_str());
      return;
    }
    if (stored->state == dfu_stored_config::deferred_applied) {
      if (status.status == code::not_started) {
        if (!config_->setPersistentCookie(config_cookie, {0x00}, request_timeout_ms)) {
          log_error("[vexo_silent_fw_update] Unable to delete DFU stored configuration [%s]\n", device_id_.c_str());
          return;
        }
        log_info("[vexo_silent_fw_update] Delete DFU stored configuration [%s]\n", device_id_.c_str());
      } else if (stored->entity == entity_) {
        const std::uint8_t finished = auto_install_ == 1 ? code::apply_pending : code::complete;
        if (status.status != finished) {
          auto reset = *stored;
          reset.state = dfu_stored_config::inactive;
          if (!config_->setPersistentCookie(config_cookie, reset.encode(), request_timeout_ms)) {
            log_error("[vexo_silent_fw_update] Unable to reset state in DFU stored configuration [%s]\n",
                      device_id_.c_str());
            return;
          }
          log_info("[vexo_silent_fw_update] Reset state in DFU stored configuration [%s]\n", device_id_.c_str());
        }
      }
    }
  }
  ready_ = true;
  if (on_ready_) on_ready_();
  log_info("[vexo_silent_fw_update] Init done for entity: %d [%s]\n", entity_, device_id_.c_str());
}

bool vexo_silent_fw_update::parse_dfu_data(const std::string& text) {
  unique_id_.clear();
  blocks_.clear();
  build_ = 0;
  version_ = 0;
  const char* id = device_id_.c_str();
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    log_error("[vexo_silent_fw_update] Failed to parse DFU data: %s [%s]\n", e.what(), id);
    return false;
  }
  if (!document.is_object() || !document.contains("contents") || !document["contents"].is_array()) {
    log_error("[vexo_silent_fw_update] No 'contents' key to parse DFU data [%s]\n", id);
    return false;
  }
  const std::string own_entity = std::to_string(entity_);
  std::string payload;
  bool matched = false;
  const auto text_of = [](const nlohmann::json& item, const char* key, std::string& out) {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  for (const auto& item : document["contents"]) {
    std::string entity;
    if (!item.is_object() || !text_of(item, "entity", entity)) {
      log_warn("[vexo_silent_fw_update] No 'entity' key in the 'content' item [%s]\n", id);
      continue;
    }
    if (entity != own_entity) continue;
    matched = true;
    if (!text_of(item, "payload", payload)) {
      log_error("[vexo_silent_fw_update] No 'payload' key in the 'content' item [%s]\n", id);
      return false;
    }
    std::string magic;
    if (!text_of(item, "magicStr", magic)) {
      log_error("[vexo_silent_fw_update] No 'magicStr' key in the 'content' item [%s]\n", id);
      return false;
    }
    if (!parse_hex_text(magic, unique_id_)) {
      log_error("[vexo_silent_fw_update] Failed to parse 'magicStr' data: %s [%s]\n", magic.c_str(), id);
      return false;
    }
    std::string build, name;
    long long number = 0;
    if (!text_of(item, "build", build)) {
      log_error("[vexo_silent_fw_update] No 'build' key in the 'content' item [%s]\n", id);
      return false;
    }
    if (!parse_decimal_text(build, number)) {
      log_error("[vexo_silent_fw_update] Failed to parse 'build' data: %s [%s]\n", build.c_str(), id);
      return false;
    }
    // A negative number would wrap into the range.
    if (number < 0 || number > 0xFF) {
      log_error("[vexo_silent_fw_update] Failed to validate 'build' data: %s [%s]\n", build.c_str(), id);
      return false;
    }
    build_ = static_cast<std::uint8_t>(number);
    if (!text_of(item, "name", name)) {
      log_error("[vexo_silent_fw_update] No 'name' key in the 'content' item [%s]\n", id);
      return false;
    }
    if (!parse_decimal_text(name, number)) {
      log_error("[vexo_silent_fw_update] Failed to parse 'name' data: %s [%s]\n", name.c_str(), id);
      return false;
    }
    if (number < 0 || number > 0xFFFF) {
      log_error("[vexo_silent_fw_update] Failed to validate 'name' data: %s [%s]\n", name.c_str(), id);
      return false;
    }
    version_ = static_cast<std::uint16_t>(number);
    break;
  }
  if (!matched) {
    log_error("[vexo_silent_fw_update] No 'payload' found for entity: %s [%s]\n", own_entity.c_str(), id);
    return false;
  }
  if (!document.contains("payloads") || !document["payloads"].is_object()) {
    log_error("[vexo_silent_fw_update] No 'payloads' key to parse DFU data [%s]\n", id);
    return false;
  }
  const auto& payloads = document["payloads"];
  if (!payloads.contains(payload) || !payloads[payload].is_object()) {
    log_error("[vexo_silent_fw_update] No '%s' key in the 'payloads' items [%s]\n", payload.c_str(), id);
    return false;
  }
  const auto& chosen = payloads[payload];
  if (!chosen.contains("blocks") || !chosen["blocks"].is_array()) {
    log_error("[vexo_silent_fw_update] No 'blocks' key in the '%s' item [%s]\n", payload.c_str(), id);
    return false;
  }
  for (const auto& block : chosen["blocks"]) {
    std::string data;
    if (!block.is_object() || !text_of(block, "data", data)) {
      log_error("[vexo_silent_fw_update] No 'data' key in the 'blocks' item [%s]\n", id);
      return false;
    }
    std::vector<std::uint8_t> bytes;
    if (!parse_hex_text(data, bytes)) {
      log_error("[vexo_silent_fw_update] Failed to parse 'data': %s [%s]\n", data.c_str(), id);
      return false;
    }
    blocks_.push_back(std::move(bytes));
  }
  return true;
}

bool vexo_silent_fw_update::check_stored_config(check_result& out) {
  bool read = false;
  std::optional<dfu_stored_config> stored;
  if (!read_stored_config(read, stored)) return false;
  const char* id = device_id_.c_str();
  out = {};
  if (!stored) {
    if (log_debug_enabled()) log_debug("[vexo_silent_fw_update] DFU stored configuration not detected [%s]\n", id);
    attempt_ = 0;
    out.restart = true;
    return true;
  }
  const auto& s = *stored;
  if (s.entity != entity_) {
    log_info("[vexo_silent_fw_update] DFU stored configuration differ FW entity: %d:%d [%s]\n", s.entity, entity_, id);
    attempt_ = 0;
    out.restart = true;
  } else if (s.build < build_) {
    log_info("[vexo_silent_fw_update] DFU stored configuration has older FW build: %d:%d [%s]\n", s.build, build_, id);
    attempt_ = 0;
    out.restart = true;
  } else if (s.build > build_) {
    log_info("[vexo_silent_fw_update] DFU stored configuration has newer FW build: %d:%d [%s]\n", s.build, build_, id);
    attempt_ = s.attempt;
    out.wait = true;
  } else if (s.version < version_) {
    log_info("[vexo_silent_fw_update] DFU stored configuration has older FW version: %d:%d [%s]\n", s.version, version_,
             id);
    attempt_ = 0;
    out.restart = true;
  } else if (s.version > version_) {
    log_info("[vexo_silent_fw_update] DFU stored configuration has newer FW version: %d:%d [%s]\n", s.version, version_,
             id);
    attempt_ = s.attempt;
    out.wait = true;
  } else if (s.state == dfu_stored_config::deferred_applied) {
    attempt_ = s.attempt;
    log_info("[vexo_silent_fw_update] Defer process by DFU stored configuration on attempt: %d [%s]\n", attempt_, id);
    out.wait = true;
  } else if (s.state > dfu_stored_config::deferred_applied) {
    log_warn("[vexo_silent_fw_update] Unexpected state in DFU stored configuration [%s]\n", id);
    attempt_ = s.attempt;
    out.restart = true;
  } else if (s.attempt <= 2) {
    attempt_ = s.attempt;
    log_info("[vexo_silent_fw_update] Resume process by DFU stored configuration on attempt: %d [%s]\n", attempt_, id);
  } else if (s.attempt <= 4) {
    attempt_ = s.attempt;
    log_info("[vexo_silent_fw_update] Restart process by DFU stored configuration on attempt: %d [%s]\n", attempt_, id);
    out.restart = true;
  } else {
    attempt_ = s.attempt;
    log_info("[vexo_silent_fw_update] Cancel process by DFU stored configuration on attempt: %d [%s]\n", attempt_, id);
    out.wait = true;
  }
  return true;
}

void vexo_silent_fw_update::start_task(const std::filesystem::path& description) {
  const char* id = device_id_.c_str();
  if (!ready_) {
    log_error("[vexo_silent_fw_update] Not ready to start DFU [%s]\n", id);
    return;
  }
  if (!stopped_) {
    log_error("[vexo_silent_fw_update] DFU is already running [%s]\n", id);
    return;
  }
  const std::string text = hvx::util::bin_read(description);
  if (text.empty()) {
    log_error("[vexo_silent_fw_update] Unable to read firmware file [%s]\n", id);
    return;
  }
  if (!parse_dfu_data(text)) {
    log_error("[vexo_silent_fw_update] Unable to parse firmware file [%s]\n", id);
    return;
  }
  packets_per_block_.clear();
  total_packets_ = 0;
  for (const auto& block : blocks_) {
    packets_per_block_.push_back(static_cast<std::uint32_t>((block.size() + packet_size - 1) / packet_size));
    total_packets_ += packets_per_block_.back();
  }
  if (total_packets_ == 0) {
    log_error("[vexo_silent_fw_update] No data to start DFU [%s]\n", id);
    return;
  }
  check_result check;
  if (!check_stored_config(check)) {
    log_error("[vexo_silent_fw_update] Unable to check DFU stored configuration [%s]\n", id);
    return;
  }
  if (check.wait) {
    log_info("[vexo_silent_fw_update] Waiting for apply DFU [%s]\n", id);
    return;
  }
  status_ = 0;
  if (!write_stored_config(dfu_stored_config::in_progress)) {
    log_error("[vexo_silent_fw_update] Unable to set DFU stored configuration [%s]\n", id);
    return;
  }
  if (!start_dfu(check.restart)) {
    stop_dfu(false);
    log_error("[vexo_silent_fw_update] Unable to start DFU [%s]\n", id);
    return;
  }
  stopped_ = false;
  timer_.reset();
  log_info("[vexo_silent_fw_update] Start DFU on entity: %d [%s]\n", entity_, id);
}

void vexo_silent_fw_update::reset_transfer() {
  transfer_allowed_ = 0;
  block_ = packet_ = progress_ = 0;
  status_ = 0;
  resume_time_ = last_progress_time_ = clock_->now();
}

bool vexo_silent_fw_update::start_dfu(bool restart) {
  const char* id = device_id_.c_str();
  reset_transfer();
  config_->subscribe([this] {
    post_step_external("[vexo_silent_fw_update] Detected external Config change [%s]\n");
  });
  activity_->subscribe(
      [this](std::uint16_t activity) {
        fifo_.post_task(
            [this, activity] {
              lock held(step_mutex_);
              on_user_activity(activity);
            },
            this);
      },
      [this] { post_step_external("[vexo_silent_fw_update] Detected external Activity Monitoring change [%s]\n"); });
  dfu_->subscribe(
      [this](const vexo::ResumableDfuStatus& status) {
        fifo_.post_task(
            [this, status] {
              lock held(step_mutex_);
              if (!stopped_) update_status(status);
            },
            this);
      },
      [this] { post_step_external("[vexo_silent_fw_update] Detected external DFU change [%s]\n"); });
  std::uint16_t applied = 0;
  if (!activity_->setUserIdleThreshold(1, idle_threshold_s, applied, request_timeout_ms)) {
    log_error("[vexo_silent_fw_update] Unable turn on Activity Monitoring [%s]\n", id);
    return false;
  }
  if (applied != idle_threshold_s) {
    log_warn("[vexo_silent_fw_update] Effective Activity Monitoring threshold: %d seconds [%s]\n", applied, id);
  }
  bool monitoring = false;
  std::uint16_t activity = 0;
  if (!activity_->getUserActivityStatus(monitoring, activity, request_timeout_ms)) {
    log_error("[vexo_silent_fw_update] Unable to get Activity Monitoring status [%s]\n", id);
    return false;
  }
  if (!monitoring) {
    log_error("[vexo_silent_fw_update] Activity Monitoring is not turned on [%s]\n", id);
    return false;
  }
  vexo::ResumableDfuStatus status;
  if (restart) {
    if (!dfu_->startDFU(entity_, unique_id_, status, request_timeout_ms)) {
      log_error("[vexo_silent_fw_update] Unable to set start DFU [%s]\n", id);
      return false;
    }
  } else if (!dfu_->getDFUStatus(entity_, status, request_timeout_ms)) {
    log_error("[vexo_silent_fw_update] Unable to get DFU status [%s]\n", id);
    return false;
  }
  update_status(status);
  if (activity != 0) {
    transfer_allowed_ = 1;
    last_progress_time_ = clock_->now();
    post_step(&vexo_silent_fw_update::process_dfu);
  }
  return true;
}

void vexo_silent_fw_update::update_status(const vexo::ResumableDfuStatus& status) {
  status_ = status.status;
  switch (status.status) {
    case code::ready:
      packet_ = 0;
      block_ = status.value;
      break;
    case code::wait: resume_time_ = clock_->now() + std::chrono::milliseconds(status.value); break;
    case code::packet_ack: packet_ = status.value; break;
    default: break;
  }
}

void vexo_silent_fw_update::retry_after(std::chrono::milliseconds delay) {
  // Time spent waiting does not count toward the no-progress limit.
  last_progress_time_ += delay;
  schedule_step(delay);
}

void vexo_silent_fw_update::schedule_step(std::chrono::milliseconds delay) {
  timer_.reset();
  timer_ = clock_->schedule(delay, [this] { post_step(&vexo_silent_fw_update::process_dfu); });
}

void vexo_silent_fw_update::process_dfu() {
  if (transfer_allowed_ != 1 || stopped_) return;
  const char* id = device_id_.c_str();
  if (block_ >= blocks_.size()) {
    stop_dfu(false);
    log_error("[vexo_silent_fw_update] Block id out of the range [%s]\n", id);
    return;
  }
  if (packet_ >= packets_per_block_[block_]) {
    const auto block = block_;
    stop_dfu(false);
    log_error("[vexo_silent_fw_update] Packet number out of the range for block: %d [%s]\n", block, id);
    return;
  }
  std::uint64_t done = packet_;
  for (std::uint32_t b = 0; b < block_; ++b) done += packets_per_block_[b];
  const auto percent = static_cast<std::uint32_t>(done * 100 / total_packets_);
  const auto now = clock_->now();
  if (percent > progress_) {
    progress_ = percent;
    last_progress_time_ = now;
    log_info("[vexo_silent_fw_update] DFU progress: %d%% [%s]\n", percent, id);
  } else if (now - last_progress_time_ >= progress_limit) {
    const auto block = block_, packet = packet_;
    stop_dfu(false);
    log_info("[vexo_silent_fw_update] DFU transfer timeout on block: %d, packet: %d [%s]\n", block, packet, id);
    return;
  }
  vexo::ResumableDfuStatus answer;
  const auto read_status = [&]() -> bool {
    if (!dfu_->getDFUStatus(entity_, answer, request_timeout_ms)) {
      log_error("[vexo_silent_fw_update] Unable to get DFU status [%s]\n", id);
      retry_after(retry_delay);
      return false;
    }
    return true;
  };
  switch (status_) {
    case code::not_started:
      if (!dfu_->startDFU(entity_, unique_id_, answer, request_timeout_ms)) {
        log_error("[vexo_silent_fw_update] Unable to set start DFU [%s]\n", id);
        retry_after(retry_delay);
        return;
      }
      update_status(answer);
      break;
    case code::wait: {
      if (resume_time_ > now) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(resume_time_ - now);
        if (log_debug_enabled()) {
          log_debug("[vexo_silent_fw_update] Postpone data transfer for: %d ms [%s]\n", static_cast<int>(left.count()), id);
        }
        if (left.count() >= 1) {
          retry_after(left);
          return;
        }
        break;
      }
      if (!read_status()) return;
      update_status(answer);
      break;
    }
    case code::complete:
      if (auto_install_ == 1) {
        if (!dfu_->applyDFU(entity_, true, false, answer, request_timeout_ms)) {
          log_error("[vexo_silent_fw_update] Unable to set apply DFU [%s]\n", id);
          retry_after(retry_delay);
          return;
        }
        update_status(answer);
        break;
      }
      stop_dfu(true);
      log_info("[vexo_silent_fw_update] DFU completed, ready for forced applying [%s]\n", id);
      return;
    case code::apply_pending:
      stop_dfu(true);
      log_info("[vexo_silent_fw_update] DFU completed, ready for deferred applying [%s]\n", id);
      return;
    case code::ready:
    case code::packet_ack: {
      const auto& block = blocks_[block_];
      const std::size_t from = static_cast<std::size_t>(packet_) * packet_size;
      const std::vector<std::uint8_t> data(block.begin() + static_cast<std::ptrdiff_t>(from),
                                           block.begin() + static_cast<std::ptrdiff_t>(std::min(block.size(), from + packet_size)));
      if (!dfu_->transferDFUData(data, answer, request_timeout_ms)) {
        log_error("[vexo_silent_fw_update] Unable to transfer DFU data packet: %d in block: %d [%s]\n", packet_, block_,
                  id);
        retry_after(retry_delay);
        return;
      }
      update_status(answer);
      break;
    }
    default: {
      const std::uint8_t before = status_;
      if (!read_status()) return;
      if (!working(answer.status)) {
        stop_dfu(false);
        log_error("[vexo_silent_fw_update] Running DFU failed with status: %s [%s]\n", status_name(answer.status), id);
        return;
      }
      if (log_debug_enabled()) {
        log_debug("[vexo_silent_fw_update] Update DFU status from: %s to: %s [%s]\n", status_name(before),
                  status_name(answer.status), id);
      }
      update_status(answer);
      break;
    }
  }
  post_step(&vexo_silent_fw_update::process_dfu);
}

void vexo_silent_fw_update::stop_dfu(bool deferred) {
  const char* id = device_id_.c_str();
  std::uint16_t applied = 0;
  if (!activity_->setUserIdleThreshold(0, monitoring_off_threshold, applied, request_timeout_ms)) {
    log_error("[vexo_silent_fw_update] Unable turn off Activity Monitoring [%s]\n", id);
  }
  ++attempt_;
  if (!write_stored_config(deferred ? dfu_stored_config::deferred_applied : dfu_stored_config::inactive)) {
    log_error("[vexo_silent_fw_update] Unable to set DFU stored configuration [%s]\n", id);
  }
  reset_transfer();
  stop_locked();
}

void vexo_silent_fw_update::on_user_activity(std::uint16_t activity) {
  if (stopped_) return;
  if (log_debug_enabled()) {
    log_debug("[vexo_silent_fw_update] User activity change: %s [%s]\n", activity != 0 ? "inactive" : "active",
              device_id_.c_str());
  }
  if (activity == 0) {
    timer_.reset();
    transfer_allowed_ = 0;
    return;
  }
  if (transfer_allowed_ != 0) return;
  transfer_allowed_ = 1;
  const auto now = clock_->now();
  if (status_ == code::wait && resume_time_ > now) {
    last_progress_time_ = resume_time_;
    schedule_step(std::chrono::duration_cast<std::chrono::milliseconds>(resume_time_ - now));
    return;
  }
  last_progress_time_ = now;
  post_step(&vexo_silent_fw_update::process_dfu);
}

void vexo_silent_fw_update::post_step_external(const char* text) {
  fifo_.post_task(
      [this, text] {
        lock held(step_mutex_);
        if (!ready_) return;
        ready_ = false;
        stop_locked();
        log_error(text, device_id_.c_str());
      },
      this);
}

}  // namespace hvx::devices
