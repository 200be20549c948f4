// Firmware updates: the generic transfer of a firmware image in chunks (0x010A), which the
// device keeps while it works on, and the update of a companion chip (0x0112).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

class Feature010AiGenericDFU final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x010A;
  using StatusCallback = std::function<void(std::uint8_t)>;
  using OpportunityCallback = std::function<void(std::uint8_t, std::uint8_t)>;
  using Feature::Feature;

  bool prepareDFU(const std::array<std::uint8_t, 32>& digest, std::uint16_t& chunkSize, std::uint8_t& preparationTime);
  // The request's error: 0 when the device took the chunk, Timeout (-3) when it did not answer
  // within 2000 ms, a positive code when it refused.
  int writeChunk(const std::vector<std::uint8_t>& chunk);
  bool verify(std::uint8_t& status);
  bool install(std::uint8_t& status);
  bool confirm();
  bool abort();
  bool getInfo(std::uint8_t& signatureType);
  bool getDFUState(std::uint8_t& state, std::uint32_t& offset, std::uint16_t& chunkSize, std::array<std::uint8_t, 32>& digest);
  void subscribe(StatusCallback prepareComplete, StatusCallback verifyComplete, StatusCallback installComplete,
                 OpportunityCallback installOpportunity) {
    m_callbacks.subscribe(std::move(prepareComplete), std::move(verifyComplete), std::move(installComplete),
                          std::move(installOpportunity));
  }
  void unsubscribe() { m_callbacks.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  // A request without parameters whose failure is logged with the text.
  bool simple(std::uint8_t function, std::vector<std::uint8_t>& answer, const char* failure);

  // Prepare, verify and install complete, and the install opportunity.
  GuardedCallbacks<StatusCallback, StatusCallback, StatusCallback, OpportunityCallback> m_callbacks;
};

class Feature0112iCompanionChipDFU final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0112;
  using Callback = std::function<void(std::uint8_t)>;
  using Feature::Feature;

  bool isCompanionChipDFUAvailable(std::uint8_t& available) { return getByte(0, available); }
  bool initiateCompanionChipDFU() { return actionSimple(1); }
  void subscribe(Callback inProgress, Callback complete) { m_callbacks.subscribe(std::move(inProgress), std::move(complete)); }
  void unsubscribe() { m_callbacks.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallbacks<Callback, Callback> m_callbacks;  // in progress, complete
};

}  // namespace vortelpp
