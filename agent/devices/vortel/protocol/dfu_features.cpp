// The firmware update features.
#include "agent/devices/vortel/protocol/dfu_features.h"

#include <algorithm>

#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {
constexpr std::size_t state_answer = 39;
}

bool Feature010AiGenericDFU::simple(std::uint8_t function, std::vector<std::uint8_t>& answer, const char* failure) {
  CommandError error = CommandError::NoError;
  if (sendRequestSync(function, {}, answer, error, default_timeout, device_target)) return true;
  vpp_log_error(failure, static_cast<int>(error));
  return false;
}

bool Feature010AiGenericDFU::prepareDFU(const std::array<std::uint8_t, 32>& digest, std::uint16_t& chunkSize,
                                        std::uint8_t& preparationTime) {
  std::vector<std::uint8_t> params;
  params.reserve(1 + digest.size());
  params.push_back(0x00);
  for (auto byte : digest) params.push_back(byte);
  std::vector<std::uint8_t> answer;
  CommandError error = CommandError::NoError;
  if (!sendRequestSync(0, params, answer, error, default_timeout, device_target)) {
    vpp_log_error("PrepareDFU failed: [%d]\n", static_cast<int>(error));
    return false;
  }
  if (answer.size() >= 3) {
    preparationTime = answer[0];
    chunkSize = be16(answer, 1);
  }
  return true;
}

int Feature010AiGenericDFU::writeChunk(const std::vector<std::uint8_t>& chunk) {
  std::vector<std::uint8_t> answer;
  CommandError error = CommandError::NoError;
  if (!sendRequestSync(1, chunk, answer, error, bridge_timeout, device_target)) {
    vpp_log_error("WriteChunk failed: [%d]\n", static_cast<int>(error));
    return static_cast<int>(error);
  }
  return 0;
}

bool Feature010AiGenericDFU::verify(std::uint8_t& status) {
  std::vector<std::uint8_t> answer;
  if (!simple(2, answer, "Verify failed: [%d]\n")) return false;
  if (!answer.empty()) status = answer[0];
  return true;
}

bool Feature010AiGenericDFU::install(std::uint8_t& status) {
  std::vector<std::uint8_t> answer;
  if (!simple(3, answer, "Install failed: [%d]\n")) return false;
  if (!answer.empty()) status = answer[0];
  return true;
}

bool Feature010AiGenericDFU::confirm() {
  std::vector<std::uint8_t> answer;
  return simple(4, answer, "Confirm failed: [%d]\n");
}

bool Feature010AiGenericDFU::abort() {
  std::vector<std::uint8_t> answer;
  return simple(5, answer, "Abort failed: [%d]\n");
}

bool Feature010AiGenericDFU::getInfo(std::uint8_t& signatureType) {
  std::vector<std::uint8_t> answer;
  if (!simple(6, answer, "GetInfo failed: [%d]\n")) return false;
  if (answer.size() < 3) {
    vpp_log_info("GetInfo signature type unknown\n");
    return false;
  }
  signatureType = answer[2];
  return true;
}

bool Feature010AiGenericDFU::getDFUState(std::uint8_t& state, std::uint32_t& offset, std::uint16_t& chunkSize,
                                         std::array<std::uint8_t, 32>& digest) {
  std::vector<std::uint8_t> answer;
  if (!simple(7, answer, "GetDFUState failed: [%d]\n")) return false;
  if (answer.size() < state_answer) {
    vpp_log_error("GetDFUState invalid response size: [%d]\n", static_cast<int>(answer.size()));
    return false;
  }
  state = answer[0];
  offset = be32(answer, 1);
  chunkSize = be16(answer, 5);
  std::copy(answer.begin() + 7, answer.begin() + 39, digest.begin());
  return true;
}

void Feature010AiGenericDFU::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callbacks.mutex());
  auto status_event = [&](const StatusCallback& callback, const char* empty) {
    if (payload.empty()) {
      vpp_log_error("%s", empty);
      return;
    }
    if (callback) callback(payload[0]);
  };
  switch (function) {
    case 0: status_event(m_callbacks.get<0>(), "PrepareCompleteEvent no payload\n"); break;
    case 1: status_event(m_callbacks.get<1>(), "VerifyCompleteEvent no payload\n"); break;
    case 3: status_event(m_callbacks.get<2>(), "InstallCompleteEvent no payload\n"); break;
    case 5:
      if (payload.size() < 2) {
        vpp_log_error("InstallOpportunity wrong size [%zu]\n", payload.size());
        break;
      }
      if (const auto& opportunity = m_callbacks.get<3>()) opportunity(payload[0], payload[1]);
      break;
    default: break;
  }
}

void Feature0112iCompanionChipDFU::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callbacks.mutex());
  const Callback* callback = nullptr;
  const char* malformed = nullptr;
  if (function == 0) {
    callback = &m_callbacks.get<0>();
    malformed = "[Feature0112iCompanionChipDFU] malformed CompanionChipDFUInProgress event\n";
  } else if (function == 1) {
    callback = &m_callbacks.get<1>();
    malformed = "[Feature0112iCompanionChipDFU] malformed CompanionChipDFUComplete event\n";
  } else {
    return;
  }
  if (payload.empty()) {
    vpp_log_error("%s", malformed);
    return;
  }
  if (*callback) (*callback)(payload[0]);
}

}  // namespace vortelpp
