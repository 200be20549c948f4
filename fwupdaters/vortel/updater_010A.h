// The generic DFU update (feature 0x010A): the plain sequence of the hubs and the resumable
// sequence of every other target, the reboot wait and the confirmation.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fwupdaters/vortel/fwu_features.h"
#include "fwupdaters/vortel/ota_updater.h"

namespace hvx {

struct ProgressTracker {
  int phase_end = 0;
  int current = 0;
  int phase_begin = 0;
  int last_reported = -1;
  std::function<void(int)> report;

  void start_phase(int end) {
    phase_begin = current;
    phase_end = end;
  }
  void step(int k) {
    current = phase_begin + k * (phase_end - phase_begin) / 500;
    publish();
  }
  void publish() {
    if (report && current != last_reported) {
      report(current);
      last_reported = current;
    }
  }
};

class updater_010A final : public ota_updater {
 public:
  // Resumptions after missing answers that leave the device's offset where it was, before the
  // upload is given up.
  static constexpr int stalled_resumption_limit = 5;

  using ota_updater::ota_updater;
  ~updater_010A() override;

  bool init(bool reopen) override;
  bool run_fw_update(const std::string& firmware, std::function<void(int)> progress) override;
  bool read_fw_version(std::string& version) override;

 private:
  using feature = vortelpp::Feature010AiGenericDFU;
  using digest = std::array<std::uint8_t, 32>;

  bool v1_fw_update(ProgressTracker& tracker, feature& dfu, const std::vector<std::uint8_t>& image);
  bool v7_fw_update(ProgressTracker& tracker, feature& dfu, const std::vector<std::uint8_t>& image);
  // The first status byte of one event.
  struct one_shot {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::uint8_t> value;
  };
  // Catches the event from now on: armed before the request whose answer the device may follow
  // with its event at once.
  std::shared_ptr<one_shot> arm_event(feature& dfu, std::uint8_t event);
  // Counted in int: the device's longest time-out of 255 seconds plus one is a wait of 256.
  bool wait_for_event(feature& dfu, std::uint8_t event, int seconds, ProgressTracker& tracker, int& status,
                      std::shared_ptr<one_shot> armed = nullptr);
  bool prepare_dfu(feature& dfu, ProgressTracker& tracker, const digest& sha, std::uint16_t& chunk_size, int& error);
  bool upload_image(feature& dfu, ProgressTracker& tracker, const std::vector<std::uint8_t>& image, std::uint16_t chunk_size,
                    int& error);
  bool verify_image(feature& dfu, ProgressTracker& tracker, int& error);
  bool install_image(feature& dfu, ProgressTracker& tracker, device_detector* detector, std::uint64_t duration, int& error);
  void abort_dfu(feature& dfu);

  std::shared_ptr<vortelpp::IVppDevice> device;
};

}  // namespace hvx
