// The dock device.
#include "agent/devices/receivers/dock/drosk_device.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include "agent/devices/receivers/dongle_messages_helpers.h"
#include "agent/devices/framework/core/packager/item_entries.h"
#include "agent/devices/framework/core/usb_auxiliary_chip.h"
#include "common/ipc/router.h"
#include "common/util/async_job.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::devices {
namespace {

constexpr const char* send_path = "/devices/%s/drosk/send";
constexpr const char* notification_path = "/devices/%s/drosk/notification";
constexpr const char* transfer_failed_text = "Drosk transfer failed";


// A line to the agent's log at the library's level.
void write_line(hvx::drosk::log_level level, const std::string& line) {
  switch (level) {
    case hvx::drosk::log_level::error: hvx::util::log_error("%s\n", line.c_str()); break;
    case hvx::drosk::log_level::warning: hvx::util::log_warn("%s\n", line.c_str()); break;
    case hvx::drosk::log_level::info: hvx::util::log_info("%s\n", line.c_str()); break;
    default:
      if (hvx::util::log_debug_enabled()) hvx::util::log_debug("%s\n", line.c_str());
  }
}

}  // namespace

// The library's log of one connection; the logger outlives the controller (the library keeps the
// last one it was given), so it holds this and not the device. A connection tried again while
// threads are refused is quiet: its lines go to the debug log only, the last `held_limit` of them
// held to be written at their own level should it fail for the dock's own cause.
struct drosk_connection_log {
  static constexpr std::size_t held_limit = 64;

  explicit drosk_connection_log(bool quiet_attempt) : quiet(quiet_attempt) {}

  // A line of the connection: to the log at its level, or held when the connection is quiet.
  void write(hvx::drosk::log_level level, const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!quiet) {
      write_line(level, line);
      return;
    }
    if (hvx::util::log_debug_enabled()) hvx::util::log_debug("%s\n", line.c_str());
    held.emplace_back(level, line);
    if (held.size() > held_limit) held.pop_front();
  }
  // The connection's lines from now on are those of a connection tried again.
  void hush() {
    std::lock_guard<std::mutex> guard(mutex);
    quiet = true;
  }
  // The connection's lines go to the log at their level from now on; those held are written
  // first when `write_held`, dropped otherwise.
  void speak(bool write_held) {
    std::lock_guard<std::mutex> guard(mutex);
    quiet = false;
    if (write_held)
      for (const auto& [level, line] : held) write_line(level, line);
    held.clear();
  }

  // A line told of a thread the system refused.
  std::atomic<bool> refused{false};
  std::mutex mutex;
  bool quiet;
  std::deque<std::pair<hvx::drosk::log_level, std::string>> held;
};

namespace {

// The library's lines to the connection's log; a line that tells of a thread the system refused
// is noted in the connection's log.
void library_log(drosk_connection_log& log, hvx::drosk::log_level level, const std::string& text) {
  if (std::string_view(text).starts_with(hvx::drosk::no_thread_text)) log.refused.store(true);
  log.write(level, "[Drosk Lib] " + text);
}

}  // namespace

bool drosk_dock_slot::take(const void* device, std::function<void()> resume) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (holder_ == nullptr || holder_ == device) {
    holder_ = device;
    return true;
  }
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& w) { return w.first == device; });
  if (it == waiting_.end()) waiting_.emplace_back(device, std::move(resume));
  return false;
}

void drosk_dock_slot::release(const void* device) {
  // Under the mutex: a waiting device that goes meanwhile waits here, so its thread still
  // takes the posted task.
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(waiting_, [&](const auto& w) { return w.first == device; });
  if (holder_ != device) return;
  holder_ = nullptr;
  if (waiting_.empty()) return;
  // The next dock holds the slot from now on; it connects on its own thread.
  holder_ = waiting_.front().first;
  auto next = std::move(waiting_.front().second);
  waiting_.erase(waiting_.begin());
  if (next) next();
}

drosk_device::drosk_device(const std::string& id, hvx::router::protobuf_linker& linker, drosk_packager& packager,
                           drosk_thread& thread, const drosk_catalog& catalog, fw_update_setup* setup,
                           std::shared_ptr<drosk_dock_slot> slot)
    : protobuf_responder(id, linker),
      packager_(packager),
      id_(id),
      thread_(thread),
      catalog_(catalog),
      setup_(setup),
      slot_(std::move(slot)) {}

drosk_device::~drosk_device() {
  if (setup_ != nullptr) setup_->end_task(id_, false, {}, false);
  remove_all();
  close_controller();
  if (slot_) slot_->release(this);
}

void drosk_device::operator()(const drosk_arrival_message& message) {
  hvx::util::log_info("drosk arrival [%s]\n", id_.c_str());
  hid_ = message.hid;
  usb_serial_ = hid_.serial_number;
  hid_.serial_number.clear();
  topology_ = message.topology;
  present_ = true;
  // The library reads the dock's attributes through its TDE interface: without it the
  // connection fails, so the dock connects once that interface is there too.
  if (!message.tde_present) {
    hvx::util::log_info("drosk TDE interface not there yet [%s]\n", id_.c_str());
    return;
  }
  connect();
}

// The TDE interface came after the SOC interface, or left and came back alone: the library's
// connection lost it or never had it, so the dock connects again, keeping its box. A dock in its
// box keeps its routes meanwhile, as it stays listed: a send waits in the new controller's queue
// and goes out once it connects, or is answered as a failed transfer when it cannot.
void drosk_device::operator()(const drosk_tde_arrival_message&) {
  if (!present_) return;
  hvx::util::log_info("drosk TDE arrival [%s]\n", id_.c_str());
  if (!boxed_) remove_all();
  close_controller();
  connect();
}

void drosk_device::connect() {
  if (slot_ && !slot_->take(this, [this] {
        thread_.post_task(
            [this] {
              if (!waiting_for_slot_) return;
              hvx::util::log_info("the Drosk dock connected before is gone: connecting [%s]\n", id_.c_str());
              waiting_for_slot_ = false;
              connect();
            },
            this);
      })) {
    hvx::util::log_warn("another Drosk dock is connected; this one waits until that one is gone [%s]\n", id_.c_str());
    waiting_for_slot_ = true;
    return;
  }
  waiting_for_slot_ = false;
  connection_failed_ = false;
  // The first connection of a spell that lacks threads is told whole; those after it only to
  // the debug log while the spell lasts.
  auto log = std::make_shared<drosk_connection_log>(connecting_again_);
  log->write(hvx::drosk::log_level::info,
             "hvx_hid_library version: " + hvx::drosk::hid_controller::get_library_version());
  hvx::drosk::hid_controller_callbacks callbacks;
  callbacks.on_connect = [this](result_code code) { thread_.post_task([this, code] { on_connected(code); }, this); };
  callbacks.on_send_result = [this](std::uint32_t request_id, result_code code) {
    thread_.post_task([this, request_id, code] { on_send_result(request_id, code); }, this);
  };
  callbacks.on_receive = [this](const std::vector<std::uint8_t>& bytes) {
    thread_.post_task([this, bytes] { on_receive(bytes); }, this);
  };
  connection_log_ = log;
  callbacks.logger = [log](hvx::drosk::log_level level, const std::string& text) { library_log(*log, level, text); };
  auto controller = std::make_unique<hvx::drosk::hid_controller>(std::move(callbacks));
  std::swap(controller, controller_);
  controller.reset();
  controller_->connect();
}

std::string drosk_device::read_attribute(hvx::drosk::attribute_key key, const char* absent_text) {
  auto value = controller_->get_attribute(key);
  if (value && !hvx::util::validate_utf8(value->data(), value->size()).valid) {
    hvx::util::log_error("Drosk attribute %d is not UTF-8 text and is taken as absent [%s]\n", static_cast<int>(key),
                         id_.c_str());
    value.reset();
  }
  if (!value) {
    hvx::util::log_error("%s", absent_text);
    return "N/A";
  }
  return *value;
}

void drosk_device::on_connected(result_code code) {
  if (!controller_) return;
  // The library told of a refused thread before it reported the failure: its line came first.
  if (code != result_code::connected && connection_log_ && connection_log_->refused.load()) {
    // The dock failed for want of a thread, not for its own cause: a new connection, once
    // threads can be had, lists it as if it had just come.
    if (!connecting_again_)
      hvx::util::log_error("Drosk connection failed for want of a thread: it is tried again until one can be had [%s]\n",
                           id_.c_str());
    connecting_again_ = true;
    answer_pending_sends();
    connection_failed_ = true;
    reconnect_ = std::make_unique<hvx::util::timer_retry>(hvx::util::thread_retry_period, [this] {
      thread_.post_task(
          [this] {
            if (!present_ || !connection_failed_) return;
            if (!boxed_) remove_all();
            // The failed connection's close, and what the next one tells before its logger is
            // the library's, belong to the connections tried again.
            if (connection_log_) connection_log_->hush();
            close_controller();
            connect();
          },
          this);
      return true;
    });
    return;
  }
  if (code != result_code::connected) {
    // The library never sends what waits in a controller that failed to connect: the sends a
    // listed dock took meanwhile are answered now, and those after them at once. A connection
    // tried again in a spell held its lines: they tell why it failed.
    if (connection_log_) connection_log_->speak(true);
    connection_failed_ = true;
    answer_pending_sends();
    return;
  }
  hid_.serial_number = read_attribute(hvx::drosk::attribute_key::serial_number, "Drosk serial number is not available\n");
  stm_fw_version_ =
      read_attribute(hvx::drosk::attribute_key::stm_fw_version, "Drosk STM firmware version is not available\n");
  soc_android_version_ =
      read_attribute(hvx::drosk::attribute_key::soc_android_version, "Android version is not available\n");
  service_provider_ =
      read_attribute(hvx::drosk::attribute_key::service_provider, "Drosk service provider is not available\n");
  auto color = controller_->get_attribute(hvx::drosk::attribute_key::color);
  if (!color) {
    hvx::util::log_error("Drosk color code is not available\n");
  } else if (hvx::util::log_debug_enabled()) {
    hvx::util::log_debug("Drosk color code: %s\n", color->c_str());
  }
  if (connection_log_) connection_log_->speak(false);
  if (std::exchange(connecting_again_, false))
    hvx::util::log_info("Drosk connection has its threads: the dock is connected [%s]\n", id_.c_str());
  hvx::util::log_info("Drosk library connected [%s]\n", id_.c_str());
  if (!boxed_) {
    const auto entry = item_entry();
    packager_.add_drosk_item(id_, entry);
    if (entry.nameplate.is_enabled()) {
      packager_.announce_arrival(id_, kinds::drosk_dock);
    } else {
      hvx::util::log_warn("Hidden device [%s] arrival not announced\n", id_.c_str());
    }
    boxed_ = true;
  }
  if (has_path(device_route(send_path, id_))) return;
  add_set(device_route(send_path, id_), [this](std::shared_ptr<hvx::router::request> r) { return on_send(r); },
          std::make_shared<google::protobuf::Struct>());
  add_broadcast(device_route(notification_path, id_));
}

hvx::router::request::status drosk_device::on_send(const std::shared_ptr<hvx::router::request>& request) {
  google::protobuf::Struct command;
  if (!request->get_payload(command)) return request->complete(hvx::protocol::Result::INVALID_ARG, "wrong format of send request");
  if (!controller_) return request->complete(hvx::protocol::Result::NOT_READY, "Drosk dock is not connected");
  if (connection_failed_) return request->complete(hvx::protocol::Result::FAULTED, transfer_failed_text);
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  options.always_print_primitive_fields = true;
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(command, &text, options).ok())
    return request->complete(hvx::protocol::Result::INVALID_ARG, "wrong format of send request");
  if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Payload [%s]: %s\n", id_.c_str(), text.c_str());
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const std::uint32_t request_id = controller_->send_command(bytes);
  if (hvx::util::log_debug_enabled())
    hvx::util::log_debug("Drosk library send [%s]: %zd %u\n", id_.c_str(), static_cast<ssize_t>(bytes.size()), request_id);
  auto& slot = pending_sends_[request_id];
  // Two refused commands share the id 0: the earlier one is answered now.
  if (slot && slot != request) slot->complete(hvx::protocol::Result::FAULTED, transfer_failed_text);
  slot = request;
  return 0;
}

void drosk_device::on_send_result(std::uint32_t request_id, result_code code) {
  if (hvx::util::log_debug_enabled())
    hvx::util::log_debug("Drosk library send result [%s]: %u - %d\n", id_.c_str(), request_id, static_cast<int>(code));
  auto it = pending_sends_.find(request_id);
  if (it == pending_sends_.end()) {
    hvx::util::log_error("Invalid transfer result ID [%s]: %u\n", id_.c_str(), request_id);
    return;
  }
  if (code == result_code::delivered) {
    it->second->complete_success();
  } else {
    it->second->complete(hvx::protocol::Result::FAULTED, transfer_failed_text);
  }
  pending_sends_.erase(it);
}

bool read_dock_message(const std::vector<std::uint8_t>& bytes, const std::string& id, google::protobuf::Struct& message) {
  const auto checked = hvx::util::validate_utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!checked.valid) {
    hvx::util::log_error("Non UTF-8 data received from Drosk [%s]", id.c_str());
    return false;
  }
  if (hvx::util::log_debug_enabled()) hvx::util::log_debug("Drosk library receive [%s]: %s\n", id.c_str(), checked.text.c_str());
  const auto parsed = google::protobuf::util::JsonStringToMessage(checked.text, &message);
  if (!parsed.ok()) {
    hvx::util::log_error("Drosk message is not a JSON object and is dropped [%s]: %s\n", id.c_str(),
                         std::string(parsed.message()).c_str());
    return false;
  }
  return true;
}

void drosk_device::on_receive(const std::vector<std::uint8_t>& bytes) {
  google::protobuf::Struct message;
  if (read_dock_message(bytes, id_, message)) hvx::router::broadcast(device_route(notification_path, id_), message);
}

void drosk_device::close_controller() {
  // Its try may be posting its task: gone before the tasks are dropped.
  reconnect_.reset();
  if (controller_) {
    controller_.reset();
    thread_.drop_tasks(this);
  }
  waiting_for_slot_ = false;
  answer_pending_sends();
}

void drosk_device::answer_pending_sends() {
  auto pending = std::move(pending_sends_);
  pending_sends_.clear();
  for (auto& [request_id, request] : pending) request->complete(hvx::protocol::Result::FAULTED, transfer_failed_text);
}

hvx::packager::drosk_item_entry drosk_device::item_entry() const {
  hvx::packager::drosk_item_entry entry;
  entry.parent_id = topology_.hub_id();
  entry.parent_kind = topology_.hub_kind();
  entry.managed = true;
  drosk_nameplate plate;
  catalog_.find_nameplate(hid_.vendor_id, hid_.product_id, plate);
  entry.nameplate = plate;
  entry.capability_flags.handshake = plate.handshake;
  entry.hid = hid_;
  entry.system_serial = usb_serial_;
  entry.hub_version = stm_fw_version_;
  entry.main_version = soc_android_version_;
  entry.service_provider = service_provider_;
  return entry;
}

void drosk_device::operator()(const drosk_removal_message&) {
  hvx::util::log_info("drosk removal [%s]: device present [%d], boxed [%d]\n", id_.c_str(), controller_ ? 1 : 0,
                      boxed_ ? 1 : 0);
  remove_all();
  present_ = false;
  const bool connected = controller_ != nullptr;
  close_controller();
  if (slot_) slot_->release(this);
  if (!connected) return;
  if (boxed_) {
    packager_.remove_item(id_, kinds::drosk_dock);
    boxed_ = false;
  }
}

void drosk_device::operator()(const request_message& message) { message.handler(message.request); }

void drosk_device::operator()(const primary_hub_message& message) {
  if (topology_.update_hub(message.hub_id, message.hub_kind) && controller_ && boxed_)
    packager_.update_drosk_item(id_, item_entry());
}

void drosk_device::operator()(const task_message& message) { message.task(); }

void drosk_device::operator()(const enter_fwu_message& message) {
  hvx::util::log_info("drosk_device enter FWU mode [%s]\n", id_.c_str());
  enter_fwu_message copy = message;
  copy.on_done = [thread = &thread_](bool result) { thread->exit_fwu(result, true); };
  remove_all();
  close_controller();
  if (slot_) slot_->release(this);
  if (setup_ != nullptr) setup_->prepare_for_fwu(copy, {});
}

void drosk_device::operator()(const exit_fwu_message& message) {
  hvx::util::log_info("drosk_device exit FWU mode [%s]\n", id_.c_str());
  if (setup_ != nullptr) setup_->end_task(id_, message.result, {}, false);
  if (boxed_) {
    packager_.remove_item(id_, kinds::drosk_dock);
    boxed_ = false;
  }
}

}  // namespace hvx::devices
