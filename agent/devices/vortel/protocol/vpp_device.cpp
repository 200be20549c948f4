// The protocol device: its command queue, message handling, features, ping check and identity.
#include "agent/devices/vortel/protocol/vpp_device.h"

#include <algorithm>
#include <exception>
#include <string>

#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/identity_features.h"
#include "agent/devices/vortel/protocol/log.h"
#include "common/util/asking_wait.h"
#include "common/util/refused_start_retry.h"
#include "common/util/thread_start.h"
#include "hardware_device/log_manager.hpp"

namespace vortelpp {

namespace {

constexpr std::uint8_t error_index = 0xFF;
// What validation returns when the ping's echo is wrong or the identity cannot be read.
constexpr int validation_failed = 11;

bool has_ended(const Command& command) {
  const CommandStatus status = command.get_status();
  return status == CommandStatus::Completed || status == CommandStatus::Failed;
}

}  // namespace

bool FeatureEventReceiver::start() {
  std::lock_guard lock(m_mutex);
  if (m_thread.joinable()) return true;
  m_stop = false;
  std::string refusal;
  if (!hvx::util::try_start_thread(m_thread, [this] { run(); }, &refusal)) {
    // A retry of the opening meets the refusal that its first try told.
    if (!hvx::util::refused_start_retry::under_way())
      vpp_log_error("[Vortel++] Unable to start the event thread: %s\n", refusal.c_str());
    return false;
  }
  return true;
}

void FeatureEventReceiver::stop() {
  std::thread thread;
  {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) return;
    m_stop = true;
    thread = std::move(m_thread);
  }
  m_wakeup.notify_all();
  thread.join();
}

void FeatureEventReceiver::push(const FeatureEvent& event) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(event);
  }
  m_wakeup.notify_all();
}

void FeatureEventReceiver::run() {
  for (;;) {
    std::deque<FeatureEvent> events;
    {
      std::unique_lock lock(m_mutex);
      m_wakeup.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      events.swap(m_queue);
    }
    for (const auto& event : events) {
      try {
        m_handler(event.index, event.function, event.data);
      } catch (const std::exception& e) {
        vpp_log_error("[Vortel++] Event [%hhu][%hhu] failed: %s\n", event.index, event.function, e.what());
      } catch (...) {
        vpp_log_error("[Vortel++] Event [%hhu][%hhu] failed\n", event.index, event.function);
      }
    }
  }
}

#ifdef HVX_FWU_BUILD
VppDevice::VppDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t software_id,
                     std::uint16_t packet_tag, bool wait_for_peripheral_info, std::function<void()> on_disconnect)
    : VppDevice(std::move(transport), software_id, packet_tag, wait_for_peripheral_info, std::move(on_disconnect),
                Options{}) {}

VppDevice::VppDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t software_id,
                     std::uint16_t packet_tag, bool wait_for_peripheral_info, std::function<void()> on_disconnect,
                     Options options)
    : BaseDevice(std::move(transport)),
      m_on_disconnect(std::move(on_disconnect)),
#else
VppDevice::VppDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t software_id,
                     std::uint16_t packet_tag, bool wait_for_peripheral_info)
    : VppDevice(std::move(transport), software_id, packet_tag, wait_for_peripheral_info, Options{}) {}

VppDevice::VppDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport, std::uint8_t software_id,
                     std::uint16_t packet_tag, bool wait_for_peripheral_info, Options options)
    : BaseDevice(std::move(transport)),
#endif
      m_software_id(software_id),
      m_options(options),
      m_processor(PacketProcessorFactory::create(m_device->bus(), packet_tag)),
      m_events([this](std::uint8_t index, std::uint8_t function, const std::vector<std::uint8_t>& data) {
        dispatchEvent(index, function, data);
      }),
      m_reader(options.info_timeout, debug_id()),
      m_feed(std::make_unique<CommandFeed>()),
      m_peripherals(wait_for_peripheral_info) {}

VppDevice::~VppDevice() {
  vpp_log_info(VPP_DEVICE_LOG " Destroying VppDevice\n", debug_id().c_str());
  deinit();
}

bool VppDevice::init() {
  const char* id = debug_id().c_str();
  if (m_initialized) {
    vpp_log_info(VPP_DEVICE_LOG " An init attempt has been already made!\n", id);
    return false;
  }
  vpp_log_info(VPP_DEVICE_LOG " Initing VppDevice\n", id);
  m_initialized = true;
  if (!m_processor) {
    vpp_log_error(VPP_DEVICE_LOG " No packet processor for bus [%d]\n", id, static_cast<int>(m_device->bus()));
    return false;
  }
  {
    std::lock_guard features(m_features_mutex);
    m_index_cache.emplace(Feature0000iRoot::feature_id, 0);
  }
  m_root = obtainFeature<Feature0000iRoot>(*this, default_timeout);
  if (!m_root) {
    vpp_log_error(VPP_TRACE("[Vortel++][%s][VppDevice::init] - Root feature cannot be initialized. Device initing is failed\n",
                            "[Vortel++] [%s] VppDevice::init - Root feature cannot be initialized. Device initing is failed\n"),
                  id);
    return false;
  }
  {
    std::lock_guard queue(m_queue_mutex);
    m_stop = false;
  }
  if (!m_events.start()) return false;
  BaseDevice::init();
  std::string refusal;
  if (!hvx::util::try_start_thread(m_queue_thread, [this] { commandQueueLoop(); }, &refusal)) {
    if (!hvx::util::refused_start_retry::under_way())
      vpp_log_error(VPP_DEVICE_LOG " Unable to start the command-queue thread: %s\n", id, refusal.c_str());
    std::lock_guard queue(m_queue_mutex);
    m_stop = true;
    return false;
  }
#ifdef HVX_FWU_BUILD
  constexpr int ping_timeouts[] = {300, 600, 900};
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (validate(ping_timeouts[attempt - 1])) {
      vpp_log_info("[Vortel++] [%s] Validation on init succeed! Attempt: %d\n", id, attempt);
      m_wakeup.notify_all();
      return true;
    }
    vpp_log_info("[Vortel++] [%s] Validation on init TIMEOUT! Attempt: %d\n", id, attempt);
  }
  vpp_log_error("[Vortel++] [%s] Device init failed!\n", id);
  return false;
#else
  return true;
#endif
}

void VppDevice::deinit() {
  if (!m_initialized) {
    BaseDevice::deinit();
    cleanup();
    return;
  }
  vpp_log_info(VPP_DEVICE_LOG " Deiniting VppDevice\n", debug_id().c_str());
  m_initialized = false;
  {
    std::lock_guard queue(m_queue_mutex);
    m_stop = true;
  }
  m_wakeup.notify_all();
  // The peripherals go with their bridge: the write under way of each is given up, and with it
  // this device's write that carries it, which would otherwise hold the join below, and the
  // peripherals' removals after it, until the device answered or its time-out ended it.
  m_peripherals.detach_all();
  // The queue thread's write and a caller's own write end before the transport stops: a write
  // cut short would fail its command in place of the cancel, and the transport frees what it uses.
  if (m_queue_thread.joinable()) m_queue_thread.join();
  {
    lock held(m_queue_mutex);
    m_wakeup.wait(held, [this] { return !m_sending; });
  }
  BaseDevice::deinit();
  m_events.stop();
  cleanup();
  resetCommands();
  m_peripherals.remove_all();
  m_reader.deinit();
  std::map<std::uint16_t, std::shared_ptr<Feature>> features;
  {
    std::lock_guard lock(m_features_mutex);
    features.swap(m_features);
    m_index_cache.clear();
  }
  // Features with threads of their own join them here, outside the device's locks.
  features.clear();
  m_root.reset();
  std::unique_ptr<CommandFeed> old_feed;
  {
    std::lock_guard queue(m_queue_mutex);
    old_feed = std::move(m_feed);
    m_feed = std::make_unique<CommandFeed>();
    old_feed.reset();
    m_current.reset();
  }
  m_ping = 0;
  m_waiting_for_ping = false;
}

hardware_device::ComponentsVersion VppDevice::componentsVersion() { return m_reader.getComponentsVersion(); }

std::string VppDevice::serialNumber() const { return m_reader.getSerialNumber(); }

HardwareInfo VppDevice::hardwareInfo() const { return m_reader.getHardwareInfo(); }

std::uint8_t VppDevice::model_id() const { return hardwareInfo().modelId; }

#ifndef HVX_FWU_BUILD
hvx::packager::vortelpp_hardware_info VppDevice::hardware_info() const {
  const HardwareInfo info = hardwareInfo();
  hvx::packager::vortelpp_hardware_info view;
  view.value = info.modelId | (static_cast<std::uint32_t>(info.secondByte) << 8) | (static_cast<std::uint32_t>(info.word) << 16);
  view.orientation = info.rightPrimary ? 1 : 0;
  return view;
}
#endif

std::shared_ptr<Command> VppDevice::sendCommand(const std::vector<std::uint8_t>& request, std::uint16_t feature_header,
                                                int timeout, Command::Parser parser, std::uint8_t target,
                                                Command::AbandonCheck abandoned) {
  auto command = std::make_shared<Command>(request, feature_header, timeout, std::move(parser), target, std::move(abandoned));
  {
    std::lock_guard queue(m_queue_mutex);
    if (m_stop) {
      command->set_status(CommandStatus::Failed, CommandError::Canceled);
      return command;
    }
    vpp_log_command_bytes(VPP_TRACE("[Vortel++] Command added: %s\n", "Command added: %s\n"), request);
    m_feed->push_command(command, target);
  }
  m_wakeup.notify_all();
  return command;
}

std::shared_ptr<Command> VppDevice::sendCommandAndWait(const std::vector<std::uint8_t>& request,
                                                      std::uint16_t feature_header, int timeout, Command::Parser parser,
                                                      std::uint8_t target, Command::AbandonCheck abandoned) {
  if (target != device_target) {
    return IVppDevice::sendCommandAndWait(request, feature_header, timeout, std::move(parser), target, std::move(abandoned));
  }
  auto command = std::make_shared<Command>(request, feature_header, timeout, std::move(parser), target, std::move(abandoned));
  lock held(m_queue_mutex);
  if (m_stop) {
    command->set_status(CommandStatus::Failed, CommandError::Canceled);
    return command;
  }
  vpp_log_command_bytes(VPP_TRACE("[Vortel++] Command added: %s\n", "Command added: %s\n"), request);
  const bool idle = !m_sending && !m_feed->is_ready_for_transmission() &&
                    !(m_current && m_current->get_status() == CommandStatus::Processing);
  m_feed->push_command(command, target);
  if (!idle) {
    held.unlock();
    m_wakeup.notify_all();
    command->wait_until_complete();
    return command;
  }
  // Nothing else waits in the feed: the command taken from it is this one.
  m_current = m_feed->pop_command();
  startCurrent(held);
  // The queue thread times a command whose answer has not come by the write's end, and writes
  // what was queued meanwhile.
  const bool worker_needed = m_stop || m_feed->is_ready_for_transmission() || command->get_status() == CommandStatus::Processing;
  held.unlock();
  if (worker_needed) m_wakeup.notify_all();
  command->wait_until_complete();
  return command;
}

void VppDevice::commandQueueLoop() {
  lock held(m_queue_mutex);
  for (;;) {
    if (m_current && !m_sending && m_current->get_status() == CommandStatus::Processing) {
      if (waitForAnswer(held)) break;
      // The answer came, or the time ran out; or a caller's command is now the current one.
      continue;
    }
    if (m_stop) break;
    // Nothing to send, or a command is being written: the next command, a caller's command
    // left without its answer, or the stop wakes this thread.
    if (m_sending || !m_feed->is_ready_for_transmission()) {
      m_wakeup.wait(held);
      continue;
    }
    m_current = m_feed->pop_command();
    if (!m_current) continue;
    startCurrent(held);
  }
  held.unlock();
  resetCommands();
}

void VppDevice::startCurrent(lock& held) {
#ifdef HVX_FWU_BUILD
  vpp_log_device_command(debug_id(), " command starting processing: %s\n", m_current->get_request());
#else
  if (vpp_traffic_logging_enabled()) {
    vpp_log_debug("[Vortel++][%s] command starting processing: %s\n", debug_id().c_str(),
                  hardware_device::LogManager::cmd2Str(m_current->get_request()).c_str());
  }
#endif
  // Nothing answers a fragment that another one follows.
  m_current->set_status(m_current->is_end_of_sequence() ? CommandStatus::Processing : CommandStatus::Completed,
                        CommandError::NoError);
  // One write at a time: the answer may end the command before its write returns, and nobody
  // starts the next one until then.
  m_sending = true;
  writeCurrent(held);
  m_sending = false;
}

void VppDevice::writeCurrent(lock& held) {
  const std::shared_ptr<Command> current = m_current;
#ifndef HVX_FWU_BUILD
  m_reader_refusals_at_write = m_device->reader_refusals();
#endif
  std::vector<std::uint8_t> packet = current->get_request();
  m_processor->format_message(packet);
  // The write waits for the transport, and the answer may come before it returns: the read path
  // must not wait for the queue meanwhile. Nobody starts another write until this one ends.
  // A write that waits for its device is given up once the owner ends what the device runs, or
  // once the command's caller gives it up (a peripheral's request that this bridge carries).
  hardware_device::IHardwareDevice::abandon_check caller_gives_up;
  if (current->may_be_abandoned()) caller_gives_up = [&current] { return current->abandoned(); };
  auto write = [&] {
    held.unlock();
    const bool sent = m_interruption.write(*m_device, packet, caller_gives_up);
    held.lock();
    return sent;
  };
  // The owner's question takes its worker's lock: never asked under the queue lock.
  auto ending = [&] {
    held.unlock();
    const bool holds = interrupted() || current->abandoned();
    held.lock();
    return holds;
  };
  bool given_up = ending();
  bool written = false;
  if (!given_up) {
    written = write();
    for (int attempt = 1; !written; ++attempt) {
      given_up = ending();
      if (given_up) break;
      vpp_log_warn("[Vortel++] Failed to send packet, attempt [%d]\n", attempt);
      if (attempt == 3) break;
      // The device's stop and the owner's end the pause and the attempts.
      const auto pause = hvx::util::wait_asking(m_wakeup, held, std::chrono::steady_clock::now() + m_options.write_retry_pause,
                                                hvx::util::asking_period, [this] { return m_stop; },
                                                [&] { return interrupted() || current->abandoned(); });
      given_up = pause == hvx::util::asking_wait_end::given_up;
      if (pause != hvx::util::asking_wait_end::timed_out) break;
      written = write();
      if (written) vpp_log_info("[Vortel++] Packet sent successfully on attempt [%d]\n", attempt + 1);
    }
  }
  if (given_up) {
    // Not written, given up, or not tried again: the owner ends what the device runs (its
    // removal or its worker's stop comes next), and nothing more goes out to it; or the
    // command's caller no longer waits for it.
    if (current->get_status() != CommandStatus::Failed) current->set_status(CommandStatus::Failed, CommandError::Canceled);
    return;
  }
  if (!written) {
    vpp_log_error(VPP_TRACE("[Vortel++] Error writing request: %s\n", "[Vortel++] Error writing device. Request: %s\n"),
                         hardware_device::LogManager::cmd2Str(current->get_request()).c_str());
    // A reset while the write was under way has failed the command already.
    if (current->get_status() != CommandStatus::Failed) current->set_status(CommandStatus::Failed, CommandError::WriteFailed);
    return;
  }
#ifdef HVX_FWU_BUILD
  vpp_log_device_command(debug_id(), " command sent\n");
#else
  if (vpp_traffic_logging_enabled()) vpp_log_debug("[Vortel++][%s] command sent", debug_id().c_str());
#endif
}

bool VppDevice::waitForAnswer(lock& held) {
  // The time-out is this command's: when a caller has sent another one meanwhile, that one gets
  // its own.
  const std::shared_ptr<Command> timed = m_current;
  auto wait = std::chrono::milliseconds(std::max(0, timed->get_timeout()));
  if (m_options.longest_wait.count() > 0) wait = std::min(wait, m_options.longest_wait);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  m_worker_timing = true;
  // The owner that ends what the device runs ends the wait as well, and so does a caller that
  // gives its command up: the answer of a device that takes the request but never answers it
  // holds nobody then.
  const auto end = hvx::util::wait_asking(
      m_wakeup, held, deadline, hvx::util::asking_period,
      [&] { return m_stop || m_current != timed || timed->get_status() != CommandStatus::Processing; },
      [&] { return interrupted() || timed->abandoned(); });
  m_worker_timing = false;
  if (!m_stop && m_current == timed && timed->get_status() == CommandStatus::Processing) {
    if (end == hvx::util::asking_wait_end::given_up) {
      vpp_log_info(VPP_DEVICE_LOG " Command given up: its owner no longer waits for the device. Request: %s\n",
                   debug_id().c_str(), hardware_device::LogManager::cmd2Str(timed->get_request()).c_str());
      timed->set_status(CommandStatus::Failed, CommandError::Canceled);
    } else {
#ifndef HVX_FWU_BUILD
      // The answer may have come and wait for a reader that the system refused: the refusal is
      // told by the transport, and by the opening it ends, not at each of its requests.
      if (m_device->reader_refusals() != m_reader_refusals_at_write) {
        if (vpp_log_debug_enabled())
          vpp_log_debug(VPP_DEVICE_LOG " Command unanswered while its transport's reader found no thread. Request: %s\n",
                        debug_id().c_str(), hardware_device::LogManager::cmd2Str(timed->get_request()).c_str());
      } else
#endif
        vpp_log_error(VPP_DEVICE_LOG " Command timeout. Request: %s\n", debug_id().c_str(),
                      hardware_device::LogManager::cmd2Str(timed->get_request()).c_str());
      timed->set_status(CommandStatus::Failed, CommandError::Timeout);
    }
    m_processor->reset();
  }
  return m_stop;
}

void VppDevice::resetCommands() {
  std::lock_guard queue(m_queue_mutex);
  resetCommandsLocked();
}

void VppDevice::resetCommandsLocked() {
  if (m_current && !has_ended(*m_current)) m_current->set_status(CommandStatus::Failed, CommandError::Canceled);
  m_feed->cancel_commands();
  if (m_processor) m_processor->reset();
}

bool VppDevice::onRead(const std::vector<std::uint8_t>& chunk) {
  if (!m_processor) return false;
  bool taken = false;
  for (const auto& message : m_processor->assemble_messages(chunk)) {
    if (handleMessage(message)) taken = true;
  }
  return taken;
}

bool VppDevice::handleMessage(const std::vector<std::uint8_t>& m) {
  vpp_log_received_bytes(VPP_TRACE("[Vortel++] Parse_message: %s\n", "parse_message: %s\n"), m);
  // Too short to tell a response from an event.
  if (m.size() < 3) return false;
  const std::uint8_t software_id = m_software_id & 0x0F;
  if (m.size() >= 5 && (m[3] & 0x0F) == software_id && m[1] == error_index) {
    vpp_log_received_bytes(VPP_TRACE("[Vortel++] Parse_message, error response: %s\n", "parse_message, error response: %s\n"), m);
    {
      std::lock_guard queue(m_queue_mutex);
      // Only the request that waits for its answer takes an error: a late one would fail a
      // request that completed, or free a bridged channel that is busy again.
      if (m_current && m_current->get_status() == CommandStatus::Processing) {
        m_current->set_response(m);
        m_current->set_status(CommandStatus::Failed, static_cast<CommandError>(m[4]));
      } else {
        vpp_log_warn(VPP_DEVICE_LOG " Error response [%d] without a request waiting, dropped\n", debug_id().c_str(),
                            m[4]);
      }
    }
    m_wakeup.notify_all();
    return true;
  }
  if ((m[2] & 0x0F) != 0) {
    bool wake = false;
    {
      std::lock_guard queue(m_queue_mutex);
      if (m_waiting_for_ping) {
        const bool ping_answer = m.size() >= 6 && m[1] == 0 && (m[2] & 0x0F) == software_id && (m[2] >> 4) == 1 &&
                                 m[5] == m_ping.load();
        if (!ping_answer) {
          vpp_log_received_bytes(VPP_TRACE("[Vortel++] Parse_message, bad ping: %s\n", "parse_message, bad ping: %s\n"), m);
          return true;
        }
        m_waiting_for_ping = false;
      }
      if (m_current && m_current->get_status() == CommandStatus::Processing) {
        const auto header = static_cast<std::uint16_t>((m[1] << 8) | m[2]);
        if (header != m_current->get_feature_header()) {
          vpp_log_received_bytes(
              VPP_TRACE("[Vortel++] Processing command has a different SW ID: %s\n", "processing command has a different SW ID: %s\n"), m);
          return false;
        }
        try {
          const auto& parser = m_current->get_parser();
          m_current->set_response(parser ? parser(m) : m);
          vpp_log_received_bytes(
              VPP_TRACE("[Vortel++] Parse_message, marking as completed: %s\n", "parse_message, marking as completed: %s\n"), m);
          m_current->set_status(CommandStatus::Completed, CommandError::NoError);
        } catch (...) {
          vpp_log_received_bytes(VPP_TRACE("[Vortel++] Parse_message, processing response failed: %s\n",
                                           "parse_message, processing response failed: %s\n"),
                                 m);
          m_current->set_status(CommandStatus::Failed, CommandError::ResponseParseFailed);
        }
      } else {
        vpp_log_received_bytes(VPP_TRACE("[Vortel++] Processing command was canceled: %s\n", "processing command was canceled: %s\n"), m);
      }
      // The sender waits on the command itself; the queue thread is woken when it times this
      // command or has commands to write.
      wake = m_worker_timing || m_feed->is_ready_for_transmission();
    }
    if (wake) m_wakeup.notify_all();
    return true;
  }
  vpp_log_received_bytes(VPP_TRACE("[Vortel++] Parse_message, event: %s\n", "parse_message, event: %s\n"), m);
  m_events.push({m[1], static_cast<std::uint8_t>(m[2] >> 4), std::vector<std::uint8_t>(m.begin() + 3, m.end())});
  return false;
}

void VppDevice::dispatchEvent(std::uint8_t index, std::uint8_t function, const std::vector<std::uint8_t>& data) {
  std::shared_ptr<Feature> target;
  {
    std::lock_guard lock(m_features_mutex);
    for (const auto& [id, feature] : m_features) {
      if (feature->index() == index) {
        target = feature;
        break;
      }
    }
  }
  if (target) target->onEvent(function, data);
}

void VppDevice::onReadFail() {
  vpp_log_warn(VPP_DEVICE_LOG " Device read failed. Seems we lost connection with the device\n", debug_id().c_str());
#ifdef HVX_FWU_BUILD
  if (m_on_disconnect) m_on_disconnect();
#endif
  {
    std::lock_guard queue(m_queue_mutex);
    m_stop = true;
  }
  m_wakeup.notify_all();
  for (const auto& peripheral : m_peripherals.get_all_vpp_devices()) peripheral->onReadFail();
}

void VppDevice::stopCommandQueue() {
  {
    std::lock_guard queue(m_queue_mutex);
    m_stop = true;
  }
  m_wakeup.notify_all();
}

#ifdef HVX_FWU_BUILD
bool VppDevice::validate(int timeout) { return pingAndRead(timeout) == 0; }

int VppDevice::pingAndRead(int timeout) {
#else
int VppDevice::validate(int timeout) {
#endif
  const char* id = debug_id().c_str();
#ifndef HVX_FWU_BUILD
  const std::uint64_t reader_refusals = m_device->reader_refusals();
#endif
  resetCommands();
  std::uint8_t ping = static_cast<std::uint8_t>(m_ping.load() + 1);
  if (ping == 0) ping = 1;
  m_ping = ping;
  m_waiting_for_ping = true;
  vpp_log_info(VPP_PING_LOG " Waiting for the ping...\n", id);
  auto root = m_root;
  if (!root) {
    m_waiting_for_ping = false;
    ping_failed(id, ping, 0, CommandError::Canceled);
    return static_cast<int>(CommandError::Canceled);
  }
  std::uint8_t echoed = 0;
  const CommandError error = root->getProtocolVersion(ping, echoed, timeout);
  m_waiting_for_ping = false;
  if (error != CommandError::NoError) {
#ifndef HVX_FWU_BUILD
    // No echo could be read: the transport's reader found no thread meanwhile (a chunk's wake
    // at a task limit), which is no silence of the device's.
    if (m_device->reader_refusals() != reader_refusals) {
      vpp_log_info(VPP_DEVICE_LOG " Validation ended: its transport's reader found no thread (%s)\n", id,
                   m_device->reader_refusal().c_str());
      return static_cast<int>(error);
    }
#endif
    // No echo arrived.
    ping_failed(id, ping, 0, error);
    return static_cast<int>(error);
  }
  if (echoed != ping) {
    ping_failed(id, ping, echoed, error);
    return validation_failed;
  }
  vpp_log_info(VPP_PING_LOG " Ping received!\n", id);
  auto info = obtainFeature<Feature0100iDeviceInfo>(*this, default_timeout);
  m_reader.init(info.get());
  if (!m_reader.acquireFromHardware()) return validation_failed;
#ifndef HVX_FWU_BUILD
  vpp_log_info("[Vortel++][%s] Validation successful!\n", id);
#endif
  m_wakeup.notify_all();
  return 0;
}

void VppDevice::ping_failed(const char* id, std::uint8_t ping, std::uint8_t echoed, CommandError error) {
#ifdef HVX_FWU_BUILD
  // One line for a missing echo and a wrong one: the echo is 0 when none arrived.
  (void)error;
  vpp_log_error(VPP_PING_LOG " Waiting for the ping FAILED! expected ping value: %hhu; received ping: %hhu\n", id, ping,
                echoed);
#else
  if (error != CommandError::NoError)
    vpp_log_error("[Vortel++][%s] Waiting for the ping FAILED! [%d]\n", id, static_cast<int>(error));
  else
    vpp_log_error("[Vortel++][%s] Waiting for the ping FAILED! Expected [%hhu], received [%hhu].\n", id, ping, echoed);
#endif
}

bool VppDevice::handleRoleSwitch(TwsInfo& info) {
  if (!m_reader.acquireFromHardware()) return false;
  info.primary = m_reader.getDeviceInfo();
  auto peripherals = m_peripherals.get_all();
  if (peripherals.size() == 1) {
    vpp_log_info(VPP_DEVICE_LOG " Reading device info of the secondary earbud.\n", debug_id().c_str());
    TwsInfo other;
    if (peripherals.front()->handleRoleSwitch(other)) info.secondary = other.primary;
  }
  return true;
}

std::shared_ptr<Feature> VppDevice::fetchExistingFeature(std::uint16_t feature_id) {
  std::lock_guard lock(m_features_mutex);
  auto it = m_features.find(feature_id);
  return it == m_features.end() ? nullptr : it->second;
}

void VppDevice::markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) {
  std::lock_guard lock(m_features_mutex);
  m_features.emplace(feature_id, std::move(feature));
}

bool VppDevice::getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int timeout) {
  {
    std::lock_guard lock(m_features_mutex);
    auto cached = m_index_cache.find(feature_id);
    if (cached != m_index_cache.end()) {
      index = cached->second;
      return true;
    }
  }
  auto root = m_root;
  if (!root) return false;
  FeatureInfo info;
  if (!root->getFeature(feature_id, info, timeout)) return false;
  {
    std::lock_guard lock(m_features_mutex);
    m_index_cache[feature_id] = info.index;
  }
  index = info.index;
  return true;
}

void VppDevice::addPeripheral(std::uint8_t index, PeripheralWrite write) {
  m_peripherals.add_device(index, *this, std::move(write), m_device);
}

void VppDevice::removePeripheral(std::uint8_t index) {
  m_peripherals.remove_device(index);
  std::lock_guard queue(m_queue_mutex);
  m_feed->cancel_commands(index);
}

void VppDevice::handlePeripheralMessage(std::uint8_t index, std::vector<std::uint8_t> message) {
  auto peripheral = m_peripherals.get_vpp_device(index);
  if (!peripheral) {
    vpp_log_warn(VPP_DEVICE_LOG " Message for non-existing peripheral.\n", debug_id().c_str());
    return;
  }
  if (!peripheral->onRead(message)) return;
  {
    std::lock_guard queue(m_queue_mutex);
    m_feed->finish_transmission(index);
  }
  m_wakeup.notify_all();
}

#ifdef HVX_FWU_BUILD
std::shared_ptr<IVppDevice> VppDeviceFactory::create(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                                                     std::uint8_t software_id, std::uint16_t packet_tag,
                                                     bool wait_for_peripheral_info, std::function<void()> on_disconnect) {
  return std::make_shared<VppDevice>(std::move(transport), software_id, packet_tag, wait_for_peripheral_info,
                                     std::move(on_disconnect));
}
#else
std::shared_ptr<IVppDevice> VppDeviceFactory::create(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                                                     std::uint8_t software_id, std::uint16_t packet_tag,
                                                     bool wait_for_peripheral_info) {
  return std::make_shared<VppDevice>(std::move(transport), software_id, packet_tag, wait_for_peripheral_info);
}
#endif

void VppDevice::set_interruption(std::function<bool()> interrupted) { m_interruption.set(std::move(interrupted)); }

}  // namespace vortelpp
