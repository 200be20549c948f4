// The firmware-update features as the updater uses them: the generic DFU (0x010A), the
// companion-chip DFU (0x0112) and the headset OTA (0x0503). Requests fail with the command's
// error: -3 no answer in time, -4 not sent, -2 cancelled, a positive value the device's code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

// The text the headsets require with the end of an OTA image.
inline constexpr std::array<std::uint8_t, 4> ota_eof_marker = {'V', 'E', 'O', 'F'};

class Feature010AiGenericDFU final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x010A;
  using Handler = std::function<void(std::uint8_t)>;
  using Feature::Feature;

  bool prepareDFU(const std::array<std::uint8_t, 32>& sha, std::uint16_t& chunk_size, std::uint8_t& timeout, int& error);
  bool writeChunk(const std::vector<std::uint8_t>& chunk, int& error);
  bool verify(std::uint8_t& timeout, int& error);
  bool install(std::uint8_t& timeout, int& error);
  bool confirm(int& error);
  bool abort(int& error);
  bool getDFUState(std::uint8_t& state, std::uint32_t& offset, std::uint16_t& chunk_size, std::array<std::uint8_t, 32>& sha,
                   int& error);
  // For event 0, 1 or 3; an empty handler removes it, other events are ignored.
  void setCallback(Handler handler, std::uint8_t event);
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  bool request(std::uint8_t function, const std::vector<std::uint8_t>& params, std::vector<std::uint8_t>& reply, int& error);

  std::mutex m_mutex;
  Handler m_prepared, m_verified, m_installed;
};

class Feature0112iCompanionChipDFU final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0112;
  using Handler = std::function<void(std::uint8_t)>;
  using Feature::Feature;

  bool isCompanionChipDFUAvailable(std::uint8_t& availability);
  bool initiateCompanionChipDFU();
  void subscribe(Handler progress, Handler completion);
  void unsubscribe();
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  std::mutex m_mutex;
  Handler m_progress, m_completion;
};

class Feature0503iHeadsetOTA final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0503;
  using Handler = std::function<void(std::uint8_t)>;
  using Feature::Feature;

  bool startOTA(bool& busy);
  bool sendFileHeader(std::uint8_t first, std::uint8_t second, const std::vector<std::uint8_t>& data, bool& accepted,
                      std::uint16_t& max_chunk);
  // The request's bytes: sequence, offset (4), length (2), data.
  static std::vector<std::uint8_t> imageDataRequest(std::uint8_t sequence, std::uint32_t offset,
                                                    const std::vector<std::uint8_t>& data);
  std::shared_ptr<Command> downloadImgDataAsync(std::uint8_t sequence, std::uint32_t offset,
                                                const std::vector<std::uint8_t>& data);
  bool downloadImgData(std::uint8_t sequence, std::uint32_t offset, const std::vector<std::uint8_t>& data,
                       std::uint8_t& echoed);
  bool sendEOF(std::uint8_t& seconds);
  bool abortOTA();
  void subscribe(Handler confirmation);
  void unsubscribe();
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  std::mutex m_mutex;
  Handler m_confirmation;
};

}  // namespace vortelpp
