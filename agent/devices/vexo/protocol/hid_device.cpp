// The Vexo connection: command queue and worker, the read path, initialisation and the
// feature table.
#include "agent/devices/vexo/protocol/hid_device.h"

#include <exception>
#include <string>

#include "agent/devices/vexo/protocol/feature.h"
#include "agent/devices/vexo/protocol/identity_features.h"
#include "agent/devices/vexo/protocol/log.h"
#include "common/util/asking_wait.h"
#include "common/util/refused_start_retry.h"
#include "common/util/thread_start.h"
#include "hardware_device/log_manager.hpp"

namespace vexo {

using plog::log_command_bytes;
using plog::log_debug;
using plog::log_error;
using plog::log_info;
using plog::log_received_bytes;
using plog::log_warn;

namespace {
constexpr std::uint8_t error_report_index = 0xFF;

std::string rendered(const std::vector<std::uint8_t>& bytes) { return hardware_device::LogManager::cmd2Str(bytes); }
}  // namespace

HidDevice::HidDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t sw_id, DeviceType type,
                     HidDeviceTimings timings)
    : BaseDevice(std::move(transport)), m_sw_id(sw_id), m_type(type), m_timings(timings) {
  m_packet_processor = PacketProcessorFactory::create(m_device->bus(), type);
}

HidDevice::~HidDevice() {
  log_info(VEXO_DEVICE_LOG " Destroying HidDevice\n", m_debug_id.c_str());
  deinit();
}

std::uint8_t HidDevice::next_ping(std::uint8_t previous) {
  const auto next = static_cast<std::uint8_t>(previous + 1);
  return next == 0 ? 1 : next;
}

bool HidDevice::init() {
  const char* id = m_debug_id.c_str();
  if (m_init_attempted) {
    log_info(VEXO_DEVICE_LOG " An init attempt has been already made!\n", id);
    return false;
  }
  log_info(VEXO_DEVICE_LOG " Initing HidDevice\n", id);
  m_init_attempted = true;
#ifndef HVX_FWU_BUILD
  const std::uint64_t reader_refusals = m_device->reader_refusals();
#endif
  {
    std::lock_guard held(m_features_mutex);
    m_index_cache.emplace(Feature0000Root::featureId, 0);
  }
  auto root = getOrCreateFeature<Feature0000Root>(*this, root_timeout_ms);
  if (!root) {
    log_error(VEXO_DEVICE_LOG " HidDevice::init - Root feature cannot be initialized. Device initing is failed\n", id);
    return false;
  }
  {
    std::lock_guard held(m_features_mutex);
    m_root = root;
  }
  // A transport of a bus without Vexo framing could neither be written nor read.
  if (!m_packet_processor) {
    log_error(VEXO_DEVICE_LOG " HidDevice::init - No packet framing for bus %d. Device initing is failed\n", id,
              static_cast<int>(m_device->bus()));
    return false;
  }
  {
    std::lock_guard held(m_queue_mutex);
    m_stop = false;
    m_worker_running = true;
  }
  BaseDevice::init();
  std::string refusal;
  if (!hvx::util::try_start_thread(m_worker, [this] { command_queue(); }, &refusal)) {
    {
      std::lock_guard held(m_queue_mutex);
      m_worker_running = false;
    }
    // A retry of the opening meets the refusal that its first try told.
    if (!hvx::util::refused_start_retry::under_way())
      log_error(VEXO_DEVICE_LOG " HidDevice::init - Command worker cannot be started: %s\n", id, refusal.c_str());
    return false;
  }
  for (int attempt = 1; attempt <= validation_attempts; ++attempt) {
    if (interrupted()) {
      log_info(VEXO_DEVICE_LOG " Device init interrupted\n", id);
      return false;
    }
    if (validate(m_timings.validation_base * attempt)) {
      log_info(VEXO_DEVICE_LOG " Validation on init succeed! Attempt: %d\n", id, attempt);
      m_queue_cv.notify_all();
      return true;
    }
#ifndef HVX_FWU_BUILD
    // The transport's reader found no thread meanwhile (a chunk's wake at a task limit; for a
    // paired device, its receiver's): what the device answered waits for it, so no further
    // validation could be answered either. The opening is tried again once one can be had.
    if (m_device->reader_refusals() != reader_refusals) {
      log_info(VEXO_DEVICE_LOG " Validation on init ended: its transport's reader found no thread (%s)\n", id,
               m_device->reader_refusal().c_str());
      return false;
    }
#endif
    log_info(VEXO_DEVICE_LOG " Validation on init TIMEOUT! Attempt: %d\n", id, attempt);
  }
  log_error(VEXO_DEVICE_LOG " Device init failed!\n", id);
  return false;
}

bool HidDevice::validate(std::chrono::milliseconds timeout) {
  const char* id = m_debug_id.c_str();
  const int timeout_ms = static_cast<int>(timeout.count());
#ifndef HVX_FWU_BUILD
  const std::uint64_t reader_refusals = m_device->reader_refusals();
#endif
  resetCommands();
  std::uint8_t ping = 0;
  {
    std::lock_guard held(m_queue_mutex);
    m_ping = next_ping(m_ping);
    ping = m_ping;
    m_waiting_for_ping = true;
  }
  log_info(VEXO_DEVICE_LOG "[Device init] Waiting for the ping...\n", id);
  std::shared_ptr<Feature0000Root> root;
  {
    std::lock_guard held(m_features_mutex);
    root = m_root;
  }
  std::uint8_t echo = 0;
  const bool answered = root && root->getProtocolVersion(ping, echo, timeout_ms);
  m_waiting_for_ping = false;
  if (!answered || echo != ping) {
#ifndef HVX_FWU_BUILD
    // No echo could be read: init tells its transport's refused reader.
    if (!answered && m_device->reader_refusals() != reader_refusals) return false;
#endif
    log_error(VEXO_DEVICE_LOG "[Device init] Waiting for the ping FAILED! expected ping value: %hhu; received ping: %hhu\n", id,
              ping, echo);
    return false;
  }
  log_info(VEXO_DEVICE_LOG "[Device init] Ping received!\n", id);

  auto info = getOrCreateFeature<Feature0003FirmwareInfo>(*this, identity_timeout_ms);
  if (!info) {
    log_error(VEXO_DEVICE_LOG "[Device init] Error while receiving Info feature instance!\n", id);
    return false;
  }
  std::uint8_t entity_count = 0;
  bool serial_supported = true;
  if (!info->getDeviceInfo(entity_count, m_unit_id, m_extended_model_id, serial_supported, identity_timeout_ms,
                           &m_model_id))
    log_error(VEXO_DEVICE_LOG "[Device init] Color code fetching is failed!\n", id);
  if (serial_supported) {
    if (info->getSerialNumber(m_serial_number, identity_timeout_ms))
      log_info(VEXO_DEVICE_LOG "[Device init] Serial number is received successfully: %s\n", id, m_serial_number.c_str());
    else
      log_error(VEXO_DEVICE_LOG "[Device init] Serial number fetching is failed!\n", id);
  }
  m_versions.clear();
#ifdef HVX_FWU_BUILD
  hardware_device::FirmwareVersion main_version(0, 0, 0, 0, 0);
#else
  hardware_device::FirmwareVersion main_version;
#endif
  if (!info->getFirmwareVersion(main_version, identity_timeout_ms)) {
    log_error(VEXO_DEVICE_LOG "[Device init] Firmware version receiving is failed!\n", id);
    return false;
  }
  m_versions.push_back(main_version);
#ifdef HVX_FWU_BUILD
  // The updater reads no second version, no name and no DFU mark: a bootloader that offers
  // only Root and FirmwareInfo initialises.
  return true;
#else
  hardware_device::FirmwareVersion soft_device;
  if (info->getSoftDeviceVersion(soft_device, identity_timeout_ms))
    m_versions.push_back(soft_device);
  else
    log_info(VEXO_DEVICE_LOG "[Device init] SoftDevice version not available\n", id);

  auto name = getOrCreateFeature<Feature0005DeviceNameType>(*this, identity_timeout_ms);
  if (!name) {
    log_error(VEXO_DEVICE_LOG "[Device init] Error while receiving NameType feature instance!\n", id);
    return false;
  }
  if (!name->getDeviceName(m_device_name, identity_timeout_ms)) {
    log_error(VEXO_DEVICE_LOG "[Device init] Device name receiving is failed!\n", id);
    return false;
  }
  std::uint8_t dfu_index = 0;
  if (getFeatureIndexById(dfu_feature_id, dfu_index, identity_timeout_ms)) {
    log_info(VEXO_DEVICE_LOG "[Device init] Device detected in DFU mode\n", id);
    m_dfu_mode = true;
  }
  return true;
#endif
}

#ifdef HVX_FWU_BUILD
hardware_device::FirmwareVersion HidDevice::firmwareVersion() {
  return m_versions.empty() ? hardware_device::FirmwareVersion(0, 0, 0, 0, 0) : m_versions.front();
}
#else
hardware_device::ComponentsVersion HidDevice::componentsVersion() { return hardware_device::ComponentsVersion(m_versions); }
#endif

std::shared_ptr<Command> HidDevice::sendCommand(const std::vector<std::uint8_t>& request, int timeout_ms,
                                                ResponseParser parser) {
  auto command = std::make_shared<Command>(request, timeout_ms, std::move(parser));
  {
    std::lock_guard held(m_queue_mutex);
    if (m_stop || !m_worker_running) {
      command->set_status(CommandStatus::Failed, command_error::Cancelled);
      return command;
    }
    log_command_bytes(VEXO_TRACE("[VEXO] Command added: %s\n", "Command added: %s\n"), request);
    m_queue.push_back(command);
  }
  // The worker is the only one who waits on the queue.
  m_queue_cv.notify_one();
  return command;
}

std::shared_ptr<Command> HidDevice::sendCommandAndWait(const std::vector<std::uint8_t>& request, int timeout_ms,
                                                       ResponseParser parser) {
  auto command = std::make_shared<Command>(request, timeout_ms, std::move(parser));
  lock held(m_queue_mutex);
  if (m_stop || !m_worker_running) {
    command->set_status(CommandStatus::Failed, command_error::Cancelled);
    return command;
  }
  log_command_bytes(VEXO_TRACE("[VEXO] Command added: %s\n", "Command added: %s\n"), request);
  const bool idle = m_queue.empty() && !m_sending && !(m_current && m_current->get_status() == CommandStatus::Processing);
  if (!idle) {
    m_queue.push_back(command);
    held.unlock();
    m_queue_cv.notify_one();
  } else {
    // This thread writes it as the worker would and then waits, so the reply wakes only the
    // one who waits for it. The worker times it when no reply has come by the write's end.
    m_current = command;
    m_sending = true;
    transmit(command, held);
    m_sending = false;
    const bool worker_needed =
        m_stop || !m_queue.empty() || command->get_status() == CommandStatus::Processing;
    held.unlock();
    if (worker_needed) m_queue_cv.notify_all();
  }
  command->wait_until_complete();
  return command;
}

void HidDevice::transmit(const std::shared_ptr<Command>& command, lock& held) {
  const std::vector<std::uint8_t>& request = command->get_request();
#ifndef HVX_FWU_BUILD
  m_reader_refusals_at_write = m_device->reader_refusals();
#endif
  log_received_bytes(VEXO_TRACE("[VEXO] Command starting processing: %s\n", "Command starting processing: %s\n"), request);
  command->set_status(CommandStatus::Processing);
  std::vector<std::uint8_t> framed = request;
  m_packet_processor->format_message(framed);
  // The write waits for the transport, and the reply may come before it returns: the read path
  // must not wait for the queue meanwhile.
  held.unlock();
  if (interrupted()) {
    // Nothing more goes out to a device whose owner is ending its opening.
    held.lock();
    if (command->get_status() == CommandStatus::Processing)
      command->set_status(CommandStatus::Failed, command_error::Cancelled);
    return;
  }
  // While the owner may end the opening, a write that waits for its device is given up then.
  const bool written = m_interruption.write(*m_device, framed);
  const bool given_up = !written && interrupted();
  held.lock();
  if (!written) {
    // A reset while the write was under way has ended the command already.
    if (command->get_status() == CommandStatus::Processing)
      command->set_status(CommandStatus::Failed, given_up ? command_error::Cancelled : command_error::WriteFailed);
    if (!given_up)
      log_error(VEXO_DEVICE_LOG " Error writing device. Request: %s\n", m_debug_id.c_str(), rendered(request).c_str());
  }
}

void HidDevice::command_queue() {
  lock held(m_queue_mutex);
  while (!m_stop) {
    if (m_current && !m_sending && m_current->get_status() == CommandStatus::Processing) {
      if (!await_command_response(held)) break;
      continue;
    }
    // Nothing to send, or a caller is writing its own command: the next command, a caller's
    // command left without its reply, or the stop wakes the worker.
    if (m_queue.empty() || m_sending) {
      m_queue_cv.wait(held);
      continue;
    }
    m_current = m_queue.front();
    m_queue.pop_front();
    const std::shared_ptr<Command> current = m_current;
    transmit(current, held);
  }
  held.unlock();
  resetCommands();
}

bool HidDevice::await_command_response(lock& held) {
  // The time-out is this command's: when a caller has sent another one meanwhile (this one
  // ended without waking the worker), that one gets its own.
  const std::shared_ptr<Command> timed = m_current;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timed->get_timeout());
  // The owner that ends what the device runs ends the wait as well: the reply of a device that
  // takes the request but never answers it holds nobody then.
  const auto end = hvx::util::wait_asking(
      m_queue_cv, held, deadline, hvx::util::asking_period,
      [&] { return m_stop || m_current != timed || timed->get_status() != CommandStatus::Processing; },
      [this] { return interrupted(); });
  if (!m_stop && m_current == timed && timed->get_status() == CommandStatus::Processing) {
    if (end == hvx::util::asking_wait_end::given_up) {
      log_info(VEXO_DEVICE_LOG " Command given up: its owner no longer waits for the device. Request: %s\n",
               m_debug_id.c_str(), rendered(timed->get_request()).c_str());
      timed->set_status(CommandStatus::Failed, command_error::Cancelled);
    } else {
#ifndef HVX_FWU_BUILD
      // The answer may have come and wait for a reader that the system refused: the refusal is
      // told by the transport, and by the opening it ends, not at each of its requests.
      if (m_device->reader_refusals() != m_reader_refusals_at_write) {
        if (hvx::util::log_debug_enabled())
          log_debug(VEXO_DEVICE_LOG " Command unanswered while its transport's reader found no thread. Request: %s\n",
                    m_debug_id.c_str(), rendered(timed->get_request()).c_str());
      } else
#endif
        log_error(VEXO_DEVICE_LOG " Command timeout. Request: %s\n", m_debug_id.c_str(),
                  rendered(timed->get_request()).c_str());
      timed->set_status(CommandStatus::Failed, command_error::Timeout);
    }
    m_packet_processor->reset();
  }
  return !m_stop;
}

bool HidDevice::onRead(const std::vector<std::uint8_t>& chunk) {
  if (!m_packet_processor) return false;
  bool taken = false;
  for (const auto& message : m_packet_processor->assemble_messages(chunk)) taken = parse_message(message) || taken;
  return taken;
}

bool HidDevice::is_our_error(const std::vector<std::uint8_t>& message) const {
  return message.size() >= 4 && message[0] == error_report_index && (message[2] & 0x0F) == m_sw_id;
}

bool HidDevice::is_event(const std::vector<std::uint8_t>& message) { return message.size() >= 2 && (message[1] & 0x0F) == 0; }

bool HidDevice::is_external_response(const std::vector<std::uint8_t>& message) const {
  return message.size() >= 2 && message[0] != 0 && (message[1] & 0x0F) != m_sw_id;
}

bool HidDevice::is_right_ping(const std::vector<std::uint8_t>& message) const {
  return message.size() >= 5 && (message[1] & 0x0F) == m_sw_id && (message[1] >> 4) == 1 && message[4] == m_ping;
}

bool HidDevice::check_same_source(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& message) const {
  if (request.size() < 2 || message.size() < 2) {
    log_error(VEXO_DEVICE_LOG " Error while checking sources of byte arrays. Invalid arrays sizes.\n", m_debug_id.c_str());
    return false;
  }
  return request[0] == message[0] && request[1] == message[1];
}

bool HidDevice::parse_message(const std::vector<std::uint8_t>& message) {
  log_received_bytes(VEXO_TRACE("[VEXO] Parse_message: %s\n", "parse_message: %s\n"), message);
  if (message.size() < 2) return false;
  if (is_our_error(message)) {
    log_received_bytes(VEXO_TRACE("[VEXO] Parse_message, error response: %s\n", "parse_message, error response: %s\n"), message);
    on_error(message);
    return true;
  }
  if (is_event(message)) {
    log_received_bytes(VEXO_TRACE("[VEXO] Parse_message, event: %s\n", "parse_message, event: %s\n"), message);
    dispatch_event(message[0], static_cast<std::uint8_t>(message[1] >> 4),
                   std::vector<std::uint8_t>(message.begin() + 2, message.end()));
    return false;
  }
#ifndef HVX_FWU_BUILD
  // The updater's build has no path for another program's replies: they meet the current
  // command, whose source check drops them.
  if (is_external_response(message)) {
    log_received_bytes("[VEXO] Parse_message, external response: %s\n", message);
    dispatch_external_response(message[0], static_cast<std::uint8_t>(message[1] >> 4));
    return false;
  }
#endif
  bool queued = false;
  {
    lock held(m_queue_mutex);
    if (m_waiting_for_ping) {
      if (!is_right_ping(message)) {
        log_received_bytes(VEXO_TRACE("[VEXO] Parse_message, bad ping: %s\n", "parse_message, bad ping: %s\n"), message);
        return true;
      }
      m_waiting_for_ping = false;
    }
    if (m_current && m_current->get_status() == CommandStatus::Processing) {
      if (!check_same_source(m_current->get_request(), message)) {
        log_received_bytes(VEXO_TRACE("[VEXO] Processing command has a different SW ID: %s\n", "processing command has a different SW ID: %s\n"), message);
        return false;
      }
      try {
        const auto& parser = m_current->get_parser();
        m_current->set_response(parser ? parser(message) : message);
        log_received_bytes(VEXO_TRACE("[VEXO] Parse_message, marking as completed: %s\n", "parse_message, marking as completed: %s\n"), message);
        m_current->set_status(CommandStatus::Completed);
      } catch (...) {
        log_received_bytes(VEXO_TRACE("[VEXO] Parse_message, processing response failed: %s\n", "parse_message, processing response failed: %s\n"), message);
        m_current->set_status(CommandStatus::Failed, command_error::ParseFailed);
      }
    } else {
      log_received_bytes(VEXO_TRACE("[VEXO] Processing command was canceled: %s\n", "processing command was canceled: %s\n"), message);
    }
    queued = !m_queue.empty();
  }
  // The sender waits on the command itself. The worker is woken only when commands wait behind
  // this one: otherwise the next command's arrival wakes it.
  if (queued) m_queue_cv.notify_one();
  return true;
}

void HidDevice::on_error(const std::vector<std::uint8_t>& message) {
  bool queued = false;
  {
    std::lock_guard held(m_queue_mutex);
    if (m_current && m_current->get_status() == CommandStatus::Processing) {
      m_current->set_response(message);
      m_current->set_status(CommandStatus::Failed, message[3]);
    }
    queued = !m_queue.empty();
  }
  if (queued) m_queue_cv.notify_one();
}

void HidDevice::dispatch_event(std::uint8_t index, std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  auto feature = getActiveFeatureByIndex(index);
  if (!feature) return;
  // The read thread must survive a subscriber's failure.
  try {
    feature->onEvent(function, payload);
  } catch (const std::exception& e) {
    log_error(VEXO_DEVICE_LOG " Event handling failed: %s\n", m_debug_id.c_str(), e.what());
  } catch (...) {
    log_error(VEXO_DEVICE_LOG " Event handling failed\n", m_debug_id.c_str());
  }
}

void HidDevice::dispatch_external_response(std::uint8_t index, std::uint8_t function) {
  auto feature = getActiveFeatureByIndex(index);
  if (!feature) return;
  try {
    feature->onExternalResponse(function);
  } catch (const std::exception& e) {
    log_error(VEXO_DEVICE_LOG " External response handling failed: %s\n", m_debug_id.c_str(), e.what());
  } catch (...) {
    log_error(VEXO_DEVICE_LOG " External response handling failed\n", m_debug_id.c_str());
  }
}

void HidDevice::resetCommands() {
  {
    std::lock_guard held(m_queue_mutex);
    if (m_current) {
      const auto status = m_current->get_status();
      if (status != CommandStatus::Completed && status != CommandStatus::Failed)
        m_current->set_status(CommandStatus::Failed, command_error::Cancelled);
    }
    for (auto& command : m_queue) command->set_status(CommandStatus::Failed, command_error::Cancelled);
    m_queue.clear();
    if (m_packet_processor) m_packet_processor->reset();
  }
  m_queue_cv.notify_all();
}

void HidDevice::onReadFail() {
  log_warn(VEXO_DEVICE_LOG " Device read failed. Seems we lost connection with the device\n", m_debug_id.c_str());
  {
    std::lock_guard held(m_queue_mutex);
    m_stop = true;
  }
  m_queue_cv.notify_all();
}

void HidDevice::deinit() {
  if (!m_init_attempted) {
    BaseDevice::deinit();
    return;
  }
  log_info(VEXO_DEVICE_LOG " Deiniting HidDevice\n", m_debug_id.c_str());
  m_init_attempted = false;
  {
    std::lock_guard held(m_queue_mutex);
    m_stop = true;
    m_worker_running = false;
  }
  m_queue_cv.notify_all();
  // The worker's write and a caller's own write end before the transport stops: a write cut
  // short would fail its command in place of the cancel, and the transport frees what it uses.
  if (m_worker.joinable()) m_worker.join();
  {
    lock held(m_queue_mutex);
    m_queue_cv.wait(held, [this] { return !m_sending; });
  }
  BaseDevice::deinit();
  resetCommands();
  {
    std::lock_guard held(m_features_mutex);
    m_features.clear();
    m_index_cache.clear();
    m_root.reset();
  }
  {
    std::lock_guard held(m_queue_mutex);
    m_current.reset();
    m_stop = false;
    m_ping = 0;
  }
  m_waiting_for_ping = false;
  m_device_name.clear();
  m_friendly_name.clear();
  m_serial_number.clear();
  m_versions.clear();
  m_extended_model_id = 0;
  m_model_id = 0;
}

void HidDevice::set_interruption(std::function<bool()> interrupted) { m_interruption.set(std::move(interrupted)); }

std::shared_ptr<Feature> HidDevice::fetchExistingFeature(std::uint16_t feature_id) {
  std::lock_guard held(m_features_mutex);
  auto it = m_features.find(feature_id);
  return it == m_features.end() ? nullptr : it->second;
}

void HidDevice::markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) {
  std::lock_guard held(m_features_mutex);
  m_features.emplace(feature_id, std::move(feature));
}

std::shared_ptr<Feature> HidDevice::getActiveFeatureByIndex(std::uint8_t index) {
  std::lock_guard held(m_features_mutex);
  for (const auto& [id, feature] : m_features)
    if (feature && feature->index() == index) return feature;
  return nullptr;
}

bool HidDevice::getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int timeout_ms) {
  std::shared_ptr<Feature0000Root> root;
  {
    std::lock_guard held(m_features_mutex);
    if (auto it = m_index_cache.find(feature_id); it != m_index_cache.end()) {
      index = it->second;
      return true;
    }
    root = m_root;
  }
  FeatureInfo info;
  if (!root || !root->getFeature(feature_id, info, timeout_ms)) return false;
  if (info.index == 0 && info.type == 0 && info.version == 0) return false;
  {
    std::lock_guard held(m_features_mutex);
    m_index_cache.emplace(feature_id, info.index);
  }
  index = info.index;
  return true;
}

std::shared_ptr<IHidDevice> HidDeviceFactory::create(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                                                     std::uint8_t sw_id, DeviceType type, HidDeviceTimings timings) {
  return std::make_shared<HidDevice>(std::move(transport), sw_id, type, timings);
}

}  // namespace vexo
