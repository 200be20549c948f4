// Requests of the feature base.
#include "agent/devices/vortel/protocol/feature.h"

#include <utility>

#include "agent/devices/framework/core/interruption.h"
#include "agent/devices/vortel/protocol/log.h"
#include "common/util/async_job.h"
#include "common/util/thread_start.h"

namespace vortelpp {

namespace {
// Control byte, feature index, function and software id.
constexpr std::size_t message_header = 3;
// The USB packet header and the message header of a first fragment.
constexpr int first_fragment_overhead = 6;
// The USB packet header and the control byte of a continuation.
constexpr int continuation_overhead = 4;
}  // namespace

std::shared_ptr<Command> Feature::sendCommand(std::uint8_t function, const std::vector<std::uint8_t>& params, int timeout,
                                              std::uint8_t target, std::uint8_t control) {
  return send(function, params, timeout, target, control, false, nullptr);
}

std::shared_ptr<Command> Feature::sendCommandAndWait(std::uint8_t function, const std::vector<std::uint8_t>& params,
                                                     int timeout, std::uint8_t target, std::uint8_t control) {
  return send(function, params, timeout, target, control, true, nullptr);
}

std::shared_ptr<Command> Feature::send(std::uint8_t function, const std::vector<std::uint8_t>& params, int timeout,
                                       std::uint8_t target, std::uint8_t control, bool wait,
                                       Command::AbandonCheck abandoned) {
  if (timeout == 0 && m_device.bus() == hardware_device::DeviceBus::BRIDGE) timeout = default_timeout;
  const std::uint8_t software_id = m_device.getSWId() & 0x0F;
  std::vector<std::uint8_t> request;
  request.reserve(params.size() + message_header);
  request.push_back(control);
  if (control <= 1) {
    request.push_back(static_cast<std::uint8_t>(m_index));
    request.push_back(static_cast<std::uint8_t>((function << 4) | software_id));
  }
  request.insert(request.end(), params.begin(), params.end());
  const auto header = static_cast<std::uint16_t>(((m_index & 0xFF) << 8) | ((function << 4) & 0xFF) | software_id);
  auto parser = [](const std::vector<std::uint8_t>& message) {
    if (message.size() <= message_header) return std::vector<std::uint8_t>();
    return std::vector<std::uint8_t>(message.begin() + message_header, message.end());
  };
  return wait ? m_device.sendCommandAndWait(request, header, timeout, parser, target, std::move(abandoned))
              : m_device.sendCommand(request, header, timeout, parser, target, std::move(abandoned));
}

bool Feature::sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& params,
                              std::vector<std::uint8_t>& response, CommandError& error, int timeout, std::uint8_t target) {
  return sendFragments(function, params, response, error, timeout, target, nullptr);
}

bool Feature::sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& params,
                              std::vector<std::uint8_t>& response, CommandError& error, int timeout, std::uint8_t target,
                              Command::AbandonCheck abandoned) {
  if (!abandoned) return sendFragments(function, params, response, error, timeout, target, nullptr);
  // The device may still ask a fragment's check once the request has ended (the queue thread
  // writing a fragment of a request cancelled meanwhile, or timing one answered just now): the
  // commands ask a holder, which is emptied before this returns, once a question under way ends.
  auto holder = std::make_shared<hvx::devices::interruption>();
  holder->set(std::move(abandoned));
  const bool answered =
      sendFragments(function, params, response, error, timeout, target, [holder] { return holder->holds(); });
  holder->set(nullptr);
  return answered;
}

bool Feature::sendFragments(std::uint8_t function, const std::vector<std::uint8_t>& params,
                            std::vector<std::uint8_t>& response, CommandError& error, int timeout, std::uint8_t target,
                            const Command::AbandonCheck& abandoned) {
  const int write_length = m_device.maxWriteLen();
  if (write_length <= first_fragment_overhead) {
    // No fragment would carry a parameter byte: the request could never be cut up.
    vpp_log_error("[Vortel++] Write length [%d] too small for requests\n", write_length);
    error = CommandError::WriteFailed;
    return false;
  }
  std::size_t room = static_cast<std::size_t>(write_length - first_fragment_overhead);
  // The sequence number has seven bits: fragment 128 would read as a new first fragment.
  const std::size_t continuation_room = static_cast<std::size_t>(write_length - continuation_overhead);
  const std::size_t fragments =
      params.size() <= room ? 1 : 1 + (params.size() - room + continuation_room - 1) / continuation_room;
  if (fragments > max_fragments) {
    vpp_log_error("[Vortel++] Request of %zu bytes needs %zu fragments, more than %zu\n", params.size(), fragments,
                  max_fragments);
    error = CommandError::WriteFailed;
    return false;
  }
  std::uint8_t sequence = 0;
  std::size_t offset = 0;
  std::shared_ptr<Command> last;
  for (;;) {
    const std::size_t remaining = params.size() - offset;
    const std::size_t count = std::min(room, remaining);
    const bool more = remaining > room;
    std::vector<std::uint8_t> piece(params.begin() + static_cast<std::ptrdiff_t>(offset),
                                    params.begin() + static_cast<std::ptrdiff_t>(offset + count));
    const auto control = static_cast<std::uint8_t>((sequence << 1) | (more ? 1 : 0));
    // The device's own fragments are written by this thread while nothing else is under way
    // (a fragment that another follows ends as it is written); a peripheral's go to the queue,
    // and the last one's answer is waited for.
    last = send(function, piece, timeout, target, control, !more || target == device_target, abandoned);
    if (!more) break;
    room = continuation_room;
    ++sequence;
    offset += count;
  }
  if (last->get_status() == CommandStatus::Failed) {
    error = last->get_error();
    return false;
  }
  response = last->get_response();
  return true;
}

bool Feature::sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& params,
                              std::vector<std::uint8_t>& response, int timeout, std::uint8_t target) {
  CommandError error = CommandError::NoError;
  return sendRequestSync(function, params, response, error, timeout, target);
}

bool Feature::actionSimple(std::uint8_t function, CommandError& error) {
  std::vector<std::uint8_t> response;
  return sendRequestSync(function, {}, response, error, default_timeout, device_target);
}

bool Feature::actionSimple(std::uint8_t function) {
  CommandError error = CommandError::NoError;
  return actionSimple(function, error);
}

bool Feature::getByte(std::uint8_t function, std::uint8_t& value, CommandError& error) {
  std::vector<std::uint8_t> response;
  if (!sendRequestSync(function, {}, response, error, default_timeout, device_target) || response.empty()) return false;
  value = response[0];
  return true;
}

bool Feature::setByte(std::uint8_t function, std::uint8_t value, CommandError& error) {
  std::vector<std::uint8_t> response;
  return sendRequestSync(function, {value}, response, error, default_timeout, device_target);
}

bool Feature::getInt(std::uint8_t function, int& value, CommandError& error) {
  std::uint8_t byte = 0;
  if (!getByte(function, byte, error)) return false;
  value = byte;
  return true;
}

bool Feature::getBool(std::uint8_t function, bool& value, CommandError& error) {
  std::uint8_t byte = 0;
  if (!getByte(function, byte, error)) return false;
  value = byte != 0;
  return true;
}

bool Feature::setBool(std::uint8_t function, bool value, CommandError& error) {
  return setByte(function, value ? 1 : 0, error);
}

bool Feature::getByte(std::uint8_t function, std::uint8_t& value) {
  CommandError error = CommandError::NoError;
  return getByte(function, value, error);
}

bool Feature::setByte(std::uint8_t function, std::uint8_t value) {
  CommandError error = CommandError::NoError;
  return setByte(function, value, error);
}

bool Feature::getBool(std::uint8_t function, bool& value) {
  CommandError error = CommandError::NoError;
  return getBool(function, value, error);
}

bool Feature::setBool(std::uint8_t function, bool value) {
  CommandError error = CommandError::NoError;
  return setBool(function, value, error);
}

struct FeatureLoop::Retry {
  hvx::util::timer_retry tries;
};

FeatureLoop::FeatureLoop(std::mutex& mutex, const bool& stopping, std::string feature, std::string loop,
                         std::string waiting)
    : m_mutex(mutex),
      m_stopping(stopping),
      m_feature(std::move(feature)),
      m_loop(std::move(loop)),
      m_waiting(std::move(waiting)) {}

FeatureLoop::~FeatureLoop() { join(); }

void FeatureLoop::start(std::function<void()> body) {
  if (m_stopping || m_thread.joinable() || m_retry) return;
  m_body = std::move(body);
  if (try_start()) return;
  m_retry.reset(new Retry{{hvx::util::thread_retry_period, [this] {
                             std::lock_guard lock(m_mutex);
                             return m_stopping || try_start();
                           }}});
}

bool FeatureLoop::try_start() {
  std::string refusal;
  if (hvx::util::try_start_thread(m_thread, m_body, &refusal)) {
    if (std::exchange(m_refused, false))
      vpp_log_info("[Vortel++][%s] The %s has its thread\n", m_feature.c_str(), m_loop.c_str());
    return true;
  }
  if (!std::exchange(m_refused, true))
    vpp_log_error("[Vortel++][%s] No thread for the %s (%s): the %s wait for one\n", m_feature.c_str(), m_loop.c_str(),
                  refusal.c_str(), m_waiting.c_str());
  return false;
}

void FeatureLoop::join() {
  m_retry.reset();
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace vortelpp
