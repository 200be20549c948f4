// The companion-chip DFU update.
#include "fwupdaters/vortel/updater_0112.h"

#include <chrono>
#include <iostream>

#include "common/util/fwu_clock.h"
#include "fwupdaters/vortel/adapter.h"
#include "fwupdaters/vortel/fwu_features.h"

namespace hvx {

namespace {

constexpr int feature_timeout = 5000;
// Each event gives the device this long for the next one.
constexpr std::chrono::seconds event_patience{120};

}  // namespace

updater_0112::~updater_0112() {
  if (device) device->deinit();
}

bool updater_0112::init(bool reopen) {
  bool reconnected = false;
  device = create_device([this] { on_device_removal(); }, reopen, reconnected);
  return device != nullptr;
}

bool updater_0112::read_fw_version(std::string& version) {
  version = read_components_version(*device);
  return true;
}

void updater_0112::on_progress(std::uint8_t percent) {
  if (progress) progress(percent);
  {
    std::lock_guard guard(lock);
    progress_seen = true;
  }
  signal.notify_all();
}

void updater_0112::on_completion(std::uint8_t status) {
  {
    std::lock_guard guard(lock);
    completed = true;
    completion_result = status;
  }
  signal.notify_all();
}

void updater_0112::on_device_removal() {
  {
    std::lock_guard guard(lock);
    removed = true;
  }
  signal.notify_all();
}

bool updater_0112::run_fw_update(const std::string& firmware, std::function<void(int)> callback) {
  progress = std::move(callback);
  auto feature = get_feature<vortelpp::Feature0112iCompanionChipDFU>(*device, feature_timeout);
  if (!feature) {
    std::cerr << "Feature0112iCompanionChipDFU not present" << std::endl;
    return false;
  }
  if (firmware.find("force") != std::string::npos) {
    std::cout << "Feature0112iCompanionChipDFU forced update" << std::endl;
  } else {
    std::uint8_t availability = 0;
    if (!feature->isCompanionChipDFUAvailable(availability)) {
      std::cerr << "Feature0112iCompanionChipDFU availability check failure" << std::endl;
      return false;
    }
    if (availability == 0) {
      std::cout << "Feature0112iCompanionChipDFU no need to update" << std::endl;
      return true;
    }
  }
  feature->subscribe([this](std::uint8_t percent) { on_progress(percent); },
                     [this](std::uint8_t status) { on_completion(status); });
  if (!feature->initiateCompanionChipDFU()) {
    std::cerr << "initiateCompanionChipDFU failure" << std::endl;
    return false;
  }
  std::unique_lock guard(lock);
  for (;;) {
    if (!hvx::fwu::clock::wait_for(signal, guard, event_patience, [this] { return progress_seen || completed || removed; })) {
      std::cerr << "FWU timeout" << std::endl;
      return false;
    }
    if (removed) {
      std::cerr << "FWU device removed" << std::endl;
      return false;
    }
    if (completed) {
      std::cout << "FWU returned result " << static_cast<int>(completion_result) << std::endl;
      return completion_result == 0;
    }
    progress_seen = false;
  }
}

}  // namespace hvx
