// The background transfer of a firmware image into a Vexo device while nobody uses it
// (features 0x00D1 resumable transfer, 0x1701 user activity, 0x0020 configuration change).
// The device paces the transfer through the status each request answers with; the state of
// the update is kept on the device (persistent cookie 1), so that any application on any
// host can see and resume it. Every step runs as a task on the device's worker; stop may
// come from another thread and waits for a running step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/vexo/protocol/firmware_transfer_features.h"
#include "agent/devices/vexo/protocol/shared_settings_features.h"
#include "agent/updates/silent_fw_update.h"

namespace hvx::devices {

// The record of an update that the device keeps for every application that updates it.
struct dfu_stored_config {
  static constexpr std::uint8_t record_version = 1;
  static constexpr std::uint8_t cadro_owner = 3;
  enum state_value : std::uint8_t { inactive = 0, in_progress = 1, deferred_applied = 2 };

  std::uint8_t entity = 0;
  std::uint8_t owner = cadro_owner;
  std::uint8_t state = inactive;
  std::uint16_t version = 0;
  std::uint8_t build = 0;
  std::uint8_t attempt = 0;
  std::uint8_t status = 0;

  std::vector<std::uint8_t> encode() const;
  // None for fewer than 8 bytes or another record version.
  static std::optional<dfu_stored_config> decode(const std::vector<std::uint8_t>& cookie);
};

// The image description's numbers and hex texts.
bool parse_hex_text(const std::string& text, std::vector<std::uint8_t>& out);
// Leading characters up to the first digit or sign are skipped; false without digits.
bool parse_decimal_text(const std::string& text, long long& out);

// The delays of the transfer, and the clock it measures progress with. Tests give their own.
class silent_update_clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  // A scheduled run; destroying it cancels the run and waits for one in progress.
  class pending {
   public:
    virtual ~pending() = default;
  };
  virtual ~silent_update_clock() = default;
  virtual time_point now() = 0;
  // Runs the function once after the delay, on a thread of the clock's own.
  virtual std::unique_ptr<pending> schedule(std::chrono::milliseconds delay, std::function<void()> run) = 0;
};
std::shared_ptr<silent_update_clock> steady_update_clock();

class vexo_silent_fw_update : public silent_fw_update {
 public:
  static constexpr std::chrono::seconds init_delay{10};
  static constexpr std::chrono::milliseconds retry_delay{1000};
  static constexpr std::chrono::seconds progress_limit{11};

  vexo_silent_fw_update(std::shared_ptr<vexo::Feature00D1ResumableDFU> dfu,
                        std::shared_ptr<vexo::Feature1701UserActivityMonitoring> activity,
                        std::shared_ptr<vexo::Feature0020ConfigChange> config, std::uint8_t entity,
                        std::uint8_t auto_install, std::string device_id, action_fifo& fifo,
                        std::shared_ptr<silent_update_clock> clock);
  ~vexo_silent_fw_update() override;
  vexo_silent_fw_update(const vexo_silent_fw_update&) = delete;
  vexo_silent_fw_update& operator=(const vexo_silent_fw_update&) = delete;

  // Initialises 10 s later; on_ready runs once that succeeded.
  void init(std::function<void()> on_ready) override;
  void deinit();
  // Transfers the image the description names (a JSON file).
  void start(const std::filesystem::path& description) override;
  // From any thread: no transfer step runs afterwards.
  void stop() override;
  // The controller's end of a transfer in progress is the same stop; disabling the update
  // (its stop) stops it too, which is all the controller asks.
  void abort() override { stop(); }

  bool ready() const { return ready_; }
  bool running() const { return !stopped_; }

 private:
  using lock = std::unique_lock<std::recursive_mutex>;
  struct check_result {
    bool restart = false;
    bool wait = false;
  };

  void run_step(void (vexo_silent_fw_update::*step)());
  void post_step(void (vexo_silent_fw_update::*step)());
  void schedule_step(std::chrono::milliseconds delay);
  void stop_locked();
  void initialise();
  void start_task(const std::filesystem::path& description);
  bool parse_dfu_data(const std::string& text);
  bool read_stored_config(bool& read, std::optional<dfu_stored_config>& out);
  bool write_stored_config(std::uint8_t state);
  bool check_stored_config(check_result& out);
  bool start_dfu(bool restart);
  void update_status(const vexo::ResumableDfuStatus& status);
  void process_dfu();
  void retry_after(std::chrono::milliseconds delay);
  void stop_dfu(bool deferred);
  void reset_transfer();
  void on_user_activity(std::uint16_t activity);
  // Another program wrote to one of the features: the update gives up until the next init.
  void post_step_external(const char* text);

  std::shared_ptr<vexo::Feature00D1ResumableDFU> dfu_;
  std::shared_ptr<vexo::Feature1701UserActivityMonitoring> activity_;
  std::shared_ptr<vexo::Feature0020ConfigChange> config_;
  const std::uint8_t entity_;
  const std::uint8_t auto_install_;
  const std::string device_id_;
  action_fifo& fifo_;
  std::shared_ptr<silent_update_clock> clock_;
  std::function<void()> on_ready_;

  // Held by every step and by stop, so that a stop from another thread waits for the step.
  std::recursive_mutex step_mutex_;
  std::uint8_t transfer_allowed_ = 0;
  std::uint32_t block_ = 0;
  std::uint32_t packet_ = 0;
  std::uint32_t progress_ = 0;
  std::uint8_t status_ = 0;
  silent_update_clock::time_point resume_time_;
  silent_update_clock::time_point last_progress_time_;
  std::uint8_t attempt_ = 0;
  std::uint8_t build_ = 0;
  std::uint16_t version_ = 0;
  std::vector<std::uint8_t> unique_id_;
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::vector<std::uint32_t> packets_per_block_;
  std::uint32_t total_packets_ = 0;
  std::atomic<bool> ready_{false};
  std::unique_ptr<silent_update_clock::pending> timer_;
  std::atomic<bool> stopped_{true};
};

// Null, with a warning, when the device lacks one of the three features.
std::unique_ptr<vexo_silent_fw_update> make_vexo_silent_fw_update(vexo::IHidDevice& device, std::uint8_t entity,
                                                                  std::uint8_t auto_install, const std::string& device_id,
                                                                  action_fifo& fifo,
                                                                  std::shared_ptr<silent_update_clock> clock = nullptr);

}  // namespace hvx::devices
