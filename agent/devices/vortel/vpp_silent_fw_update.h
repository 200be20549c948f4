// The background firmware transfer of one Vortel headset over its generic firmware-update
// feature: uploads the image in chunks while the headset stays in use, has it verified, and
// installs it when the headset offers a moment for it. It keeps no thread: every step is a task
// on the headset's worker, and the feature's events are posted there too.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vortel/protocol/dfu_features.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/async_job.h"

namespace hvx::devices {

class vpp_silent_fw_update : public silent_fw_update {
 public:
  // install_automatically: install on the headset's opportunity (else stop after verifying).
  // settle: how long after init the state is read again before the update may start.
  vpp_silent_fw_update(device_key key, bool install_automatically, vortelpp::Feature010AiGenericDFU& feature,
                       action_fifo& fifo, std::chrono::milliseconds settle = std::chrono::seconds(10));
  ~vpp_silent_fw_update() override;

  // Reads the transfer's state and looks again after the settling time.
  void init(std::function<void()> may_start) override;
  // Back to the state after construction: nothing pending, nothing subscribed.
  void stop() override;
  void start(const std::filesystem::path& image) override;
  // Freezes the update until the next stop; safe from any thread.
  void abort() override { m_abort.exchange(true); }

  // What the tests look at (on the worker).
  int awaited_event() const { return m_awaited; }
  bool ready() const { return m_ready; }

 private:
  struct dfu_state {
    std::uint8_t state = 0;
    std::uint32_t offset = 0;
    std::uint16_t chunk_size = 0;
    std::array<std::uint8_t, 32> digest{};
    bool operator==(const dfu_state&) const = default;
  };

  bool read_state();
  void post(std::function<void()> step);
  void finish_init();
  void begin_upload(const std::filesystem::path& path);
  void prepare();
  void write_chunk(std::size_t position);
  void resume_transfer();
  void verify();
  void pad_send_buffer();
  void abort_on_feature();
  void set_installation(bool ongoing);
  void on_preparation_complete(std::uint8_t status);
  void on_verification_complete(std::uint8_t status);
  void on_installation_opportunity(std::uint8_t first, std::uint8_t second);
  void on_installation_complete(std::uint8_t status);

  const device_key m_key;
  const std::uint8_t m_install_automatically;
  vortelpp::Feature010AiGenericDFU& m_feature;
  action_fifo& m_fifo;
  const std::chrono::milliseconds m_settle;
  std::string m_image;
  std::string m_send_buffer;
  std::uint32_t m_last_progress = 0;
  dfu_state m_state;
  std::vector<std::uint8_t> m_file_digest;
  int m_awaited = 0;  // 1 prepare complete, 2 verify complete, 3 install opportunity, 4 install complete
  std::unique_ptr<hvx::util::async_job> m_timer;
  bool m_ready = false;
  std::function<void()> m_may_start;
  std::atomic<bool> m_abort{false};
};

}  // namespace hvx::devices
