// What every controller of a Vexo input option shares: the feature it was made for (shared
// with the device), the device's worker on which all its state changes, the device id of its
// log lines, and the re-flush that writes the controller's values back after another host or
// application changed them. Feature callbacks come on the connection's reading thread and
// only post; the last controller of a derived class calls stop() first in its destructor, so
// that nothing of it runs once its members go.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/action_repeater.h"
#include "common/util/non_copyable.h"

namespace hvx::devices {

inline constexpr std::chrono::milliseconds external_change_retry_period{200};
inline constexpr int external_change_retry_count = 5;

template <class Codec>
class option_controller : private hvx::util::non_copyable {
 public:
  virtual ~option_controller() { stop(); }

 protected:
  option_controller(std::shared_ptr<Codec> feature, std::string device_id, action_fifo& worker)
      : feature_(std::move(feature)), device_id_(std::move(device_id)), worker_(worker) {}

  // The re-flush first: its timer may still post an attempt. Then the feature's callbacks,
  // then whatever they or the owner's calls left queued.
  void stop() {
    repeater_.reset();
    if (feature_) feature_->unsubscribe();
    worker_.drop_tasks(this);
  }

  void post(std::function<void()> task) { worker_.post_task(std::move(task), this); }

  // From the reading thread: the running re-flush (if any) is replaced by a new one on the
  // worker, whose first attempt writes nothing, so the first write comes a period later.
  void restart_flush() {
    post([this] {
      repeater_.reset();
      repeater_ = std::make_unique<action_repeater>(
          worker_, external_change_retry_period, external_change_retry_count,
          [this](int attempt) { return flush(attempt); }, nullptr, nullptr);
    });
  }

  // The controller's values written back; true ends the re-flush.
  virtual bool flush(int attempt) = 0;

  const char* log_id() const { return device_id_.c_str(); }

  std::shared_ptr<Codec> feature_;

 private:
  const std::string device_id_;
  action_fifo& worker_;
  std::unique_ptr<action_repeater> repeater_;
};

}  // namespace hvx::devices
