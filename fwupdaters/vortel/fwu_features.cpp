// The updater's firmware-update features.
#include "fwupdaters/vortel/fwu_features.h"

#include <algorithm>

#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {

constexpr int request_timeout = 5000;
constexpr int ota_data_timeout = 40000;
// Code of a reply too short to read.
constexpr int short_reply = 3;

void call(std::mutex& mutex, const std::function<void(std::uint8_t)>& handler, std::uint8_t value) {
  std::lock_guard lock(mutex);
  if (handler) handler(value);
}

}  // namespace

bool Feature010AiGenericDFU::request(std::uint8_t function, const std::vector<std::uint8_t>& params,
                                     std::vector<std::uint8_t>& reply, int& error) {
  CommandError failure = CommandError::NoError;
  if (sendRequestSync(function, params, reply, failure, request_timeout, device_target)) return true;
  error = static_cast<int>(failure);
  return false;
}

bool Feature010AiGenericDFU::prepareDFU(const std::array<std::uint8_t, 32>& sha, std::uint16_t& chunk_size,
                                        std::uint8_t& timeout, int& error) {
  std::vector<std::uint8_t> params;
  params.reserve(1 + sha.size());
  params.push_back(0x00);
  params.insert(params.end(), sha.begin(), sha.end());
  std::vector<std::uint8_t> reply;
  if (!request(0, params, reply, error)) return false;
  if (reply.size() > 2) {
    timeout = reply[0];
    chunk_size = be16(reply, 1);
  }
  return true;
}

bool Feature010AiGenericDFU::writeChunk(const std::vector<std::uint8_t>& chunk, int& error) {
  std::vector<std::uint8_t> reply;
  return request(1, chunk, reply, error);
}

bool Feature010AiGenericDFU::verify(std::uint8_t& timeout, int& error) {
  std::vector<std::uint8_t> reply;
  if (!request(2, {}, reply, error)) return false;
  if (!reply.empty()) timeout = reply[0];
  return true;
}

bool Feature010AiGenericDFU::install(std::uint8_t& timeout, int& error) {
  std::vector<std::uint8_t> reply;
  if (!request(3, {}, reply, error)) return false;
  if (!reply.empty()) timeout = reply[0];
  return true;
}

bool Feature010AiGenericDFU::confirm(int& error) {
  std::vector<std::uint8_t> reply;
  return request(4, {}, reply, error);
}

bool Feature010AiGenericDFU::abort(int& error) {
  std::vector<std::uint8_t> reply;
  return request(5, {}, reply, error);
}

bool Feature010AiGenericDFU::getDFUState(std::uint8_t& state, std::uint32_t& offset, std::uint16_t& chunk_size,
                                         std::array<std::uint8_t, 32>& sha, int& error) {
  std::vector<std::uint8_t> reply;
  if (!request(7, {}, reply, error)) return false;
  if (reply.size() < 39) {
    error = short_reply;
    return false;
  }
  state = reply[0];
  offset = (static_cast<std::uint32_t>(reply[1]) << 24) | (static_cast<std::uint32_t>(reply[2]) << 16) |
           (static_cast<std::uint32_t>(reply[3]) << 8) | reply[4];
  chunk_size = be16(reply, 5);
  std::copy(reply.begin() + 7, reply.begin() + 39, sha.begin());
  return true;
}

void Feature010AiGenericDFU::setCallback(Handler handler, std::uint8_t event) {
  std::lock_guard lock(m_mutex);
  switch (event) {
    case 0: m_prepared = std::move(handler); break;
    case 1: m_verified = std::move(handler); break;
    case 3: m_installed = std::move(handler); break;
    default: break;
  }
}

void Feature010AiGenericDFU::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  vpp_log_info("[Vortel++] Feature010AiGenericDFU event %d %zu\n", function, payload.size());
  if (payload.empty()) return;
  std::lock_guard lock(m_mutex);
  const Handler* handler = function == 0 ? &m_prepared : function == 1 ? &m_verified : function == 3 ? &m_installed : nullptr;
  if (handler && *handler) (*handler)(payload[0]);
}

bool Feature0112iCompanionChipDFU::isCompanionChipDFUAvailable(std::uint8_t& availability) {
  std::vector<std::uint8_t> reply;
  if (!sendRequestSync(0, {}, reply, request_timeout, device_target) || reply.empty()) return false;
  availability = reply[0];
  return true;
}

bool Feature0112iCompanionChipDFU::initiateCompanionChipDFU() { return actionSimple(1); }

void Feature0112iCompanionChipDFU::subscribe(Handler progress, Handler completion) {
  std::lock_guard lock(m_mutex);
  m_progress = std::move(progress);
  m_completion = std::move(completion);
}

void Feature0112iCompanionChipDFU::unsubscribe() { subscribe(nullptr, nullptr); }

void Feature0112iCompanionChipDFU::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (payload.empty()) return;
  if (function == 0) call(m_mutex, m_progress, payload[0]);
  if (function == 1) call(m_mutex, m_completion, payload[0]);
}

bool Feature0503iHeadsetOTA::startOTA(bool& busy) {
  CommandError error = CommandError::NoError;
  if (actionSimple(0, error)) return true;
  busy = static_cast<int>(error) == 9;
  return false;
}

bool Feature0503iHeadsetOTA::sendFileHeader(std::uint8_t first, std::uint8_t second, const std::vector<std::uint8_t>& data,
                                            bool& accepted, std::uint16_t& max_chunk) {
  std::vector<std::uint8_t> params{first, second, static_cast<std::uint8_t>(data.size())};
  params.insert(params.end(), data.begin(), data.end());
  std::vector<std::uint8_t> reply;
  if (!sendRequestSync(1, params, reply, ota_data_timeout, device_target) || reply.empty()) return false;
  accepted = reply[0] == 1;
  if (accepted) max_chunk = reply.size() >= 3 ? be16(reply, 1) : 0;
  return true;
}

std::vector<std::uint8_t> Feature0503iHeadsetOTA::imageDataRequest(std::uint8_t sequence, std::uint32_t offset,
                                                                  const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> params{sequence,
                                   static_cast<std::uint8_t>(offset >> 24),
                                   static_cast<std::uint8_t>(offset >> 16),
                                   static_cast<std::uint8_t>(offset >> 8),
                                   static_cast<std::uint8_t>(offset),
                                   static_cast<std::uint8_t>(data.size() >> 8),
                                   static_cast<std::uint8_t>(data.size())};
  params.insert(params.end(), data.begin(), data.end());
  return params;
}

std::shared_ptr<Command> Feature0503iHeadsetOTA::downloadImgDataAsync(std::uint8_t sequence, std::uint32_t offset,
                                                                      const std::vector<std::uint8_t>& data) {
  return sendCommand(2, imageDataRequest(sequence, offset, data), ota_data_timeout, device_target, 0);
}

bool Feature0503iHeadsetOTA::downloadImgData(std::uint8_t sequence, std::uint32_t offset,
                                             const std::vector<std::uint8_t>& data, std::uint8_t& echoed) {
  auto command = sendCommandAndWait(2, imageDataRequest(sequence, offset, data), ota_data_timeout, device_target, 0);
  if (command->get_status() != CommandStatus::Completed) return false;
  const auto reply = command->get_response();
  if (reply.empty()) return false;
  echoed = reply[0];
  return true;
}

bool Feature0503iHeadsetOTA::sendEOF(std::uint8_t& seconds) {
  std::vector<std::uint8_t> reply;
  if (!sendRequestSync(3, {ota_eof_marker.begin(), ota_eof_marker.end()}, reply, request_timeout, device_target) ||
      reply.empty()) {
    return false;
  }
  seconds = reply[0];
  return true;
}

bool Feature0503iHeadsetOTA::abortOTA() { return actionSimple(4); }

void Feature0503iHeadsetOTA::subscribe(Handler confirmation) {
  std::lock_guard lock(m_mutex);
  m_confirmation = std::move(confirmation);
}

void Feature0503iHeadsetOTA::unsubscribe() { subscribe(nullptr); }

void Feature0503iHeadsetOTA::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (payload.empty() || function != 0) return;
  call(m_mutex, m_confirmation, payload[0]);
}

}  // namespace vortelpp
