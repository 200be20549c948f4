// The generic DFU update.
#include "fwupdaters/vortel/updater_010A.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>

#include "common/util/fwu_clock.h"
#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/vortel/adapter.h"

namespace hvx {

namespace {

constexpr int feature_timeout = 5000;

struct snapshot {
  std::uint8_t state = 0;
  std::uint32_t offset = 0;
  std::uint16_t chunk_size = 0;
  std::array<std::uint8_t, 32> sha{};
  bool operator==(const snapshot& o) const {
    return state == o.state && offset == o.offset && chunk_size == o.chunk_size && sha == o.sha;
  }
};

bool take_snapshot(vortelpp::Feature010AiGenericDFU& dfu, snapshot& s, int& error) {
  return dfu.getDFUState(s.state, s.offset, s.chunk_size, s.sha, error);
}

std::uint64_t upload_limit(std::size_t length, std::uint16_t chunk_size) {
  if (chunk_size == 0) return length;
  return length + chunk_size - (length % chunk_size);
}

}  // namespace

updater_010A::~updater_010A() { device.reset(); }

bool updater_010A::init(bool reopen) {
  device.reset();
  bool reconnected = false;
  device = create_device(nullptr, reopen, reconnected);
  return device != nullptr;
}

bool updater_010A::read_fw_version(std::string& version) {
  version = read_components_version(*device);
  return true;
}

bool updater_010A::run_fw_update(const std::string& firmware, std::function<void(int)> progress) {
  if (firmware.empty()) {
    std::cerr << "No file path" << std::endl;
    return false;
  }
  ProgressTracker tracker;
  tracker.report = std::move(progress);
  tracker.publish();
  std::vector<std::uint8_t> image;
  if (!::util::read_firmware_file(firmware, image) || image.empty()) {
    std::cerr << "Could not open target file: " << firmware << std::endl;
    return false;
  }
  auto dfu = get_feature<feature>(*device, feature_timeout);
  if (!dfu) {
    std::cerr << "Could not get DFU feature instance" << std::endl;
    return false;
  }
  const auto before = device->componentsVersion().get_main();
  if (!(is_hub() ? v1_fw_update(tracker, *dfu, image) : v7_fw_update(tracker, *dfu, image))) return false;

  dfu.reset();
  bool reopened = false;
  for (int attempt = 0; attempt < 3 && !reopened; ++attempt) {
    reopened = init(true);
    if (!reopened) hvx::fwu::clock::sleep_for(std::chrono::seconds(1));
  }
  if (!reopened) {
    std::cerr << "Could not detect the device after the reboot" << std::endl;
    return false;
  }
  dfu = get_feature<feature>(*device, feature_timeout);
  if (!dfu) {
    std::cerr << "Could not get the feature instance after the reboot" << std::endl;
    return false;
  }
  tracker.start_phase(100);
  if (!is_hub()) {
    int status = 0;
    if (!wait_for_event(*dfu, 3, 10, tracker, status)) std::cerr << "No event after the reboot: " << status << std::endl;
  }
  int error = 0;
  if (!dfu->confirm(error)) {
    std::cerr << "Could not confirm communication between the device and the host: " << error << std::endl;
    if (device->componentsVersion().get_main().is_equal(before, false)) {
      std::cerr << "No version change" << std::endl;
      return false;
    }
  }
  std::cout << "Completed FW update" << std::endl;
  tracker.current = tracker.phase_end;
  tracker.publish();
  return true;
}

bool updater_010A::v1_fw_update(ProgressTracker& tracker, feature& dfu, const std::vector<std::uint8_t>& image) {
  int error = 0;
  std::uint16_t chunk_size = 0;
  tracker.start_phase(20);
  if (!prepare_dfu(dfu, tracker, digest{}, chunk_size, error)) {
    std::cerr << "Could not prepare DFU mode: " << error << std::endl;
    return false;
  }
  tracker.start_phase(60);
  if (!upload_image(dfu, tracker, image, chunk_size, error)) {
    std::cerr << "Uploading of the target file failed: " << error << std::endl;
    return false;
  }
  tracker.start_phase(80);
  if (!verify_image(dfu, tracker, error)) {
    std::cerr << "Verification of the target file failed: " << error << std::endl;
    return false;
  }
  tracker.start_phase(100);
  auto detector = create_detector();
  if (!install_image(dfu, tracker, detector.get(), expected_install_duration(), error)) {
    std::cerr << "Installation of the target file failed: " << error << std::endl;
    return false;
  }
  return true;
}

bool updater_010A::v7_fw_update(ProgressTracker& tracker, feature& dfu, const std::vector<std::uint8_t>& image) {
  int error = 0;
  tracker.start_phase(2);
  snapshot first;
  if (!take_snapshot(dfu, first, error)) {
    std::cerr << "First state check failure " << error << std::endl;
    return false;
  }
  hvx::fwu::clock::sleep_for(std::chrono::seconds(1));
  tracker.current = tracker.phase_begin + (tracker.phase_end - tracker.phase_begin) / 2;
  tracker.publish();
  hvx::fwu::clock::sleep_for(std::chrono::seconds(1));
  tracker.current = tracker.phase_end;
  tracker.publish();
  snapshot second;
  if (!take_snapshot(dfu, second, error)) {
    std::cerr << "Second state check failure " << error << std::endl;
    return false;
  }
  if (!(first == second)) {
    std::cerr << "Another client detected" << static_cast<int>(first.state) << " " << static_cast<int>(second.state)
              << std::endl;
    return false;
  }
  const auto image_sha = util::sha256(image);
  digest sha{};
  std::copy(image_sha.begin(), image_sha.end(), sha.begin());
  const bool sha_equal = sha == second.sha;
  std::cout << "State " << static_cast<int>(second.state) << " Offset " << second.offset << " SHA equal " << (sha_equal ? 1 : 0)
            << std::endl;
  if (second.state == 4 || second.state == 5) {
    std::cerr << "Another client detected" << std::endl;
    return false;
  }
  std::uint16_t chunk_size = second.chunk_size;
  const std::uint64_t limit = upload_limit(image.size(), chunk_size);
  std::uint32_t offset = second.offset;
  bool resume = second.state == 2 && sha_equal && offset < limit;
  const bool verified = second.state == 3 && sha_equal;
  if (!verified && !(second.state == 1 && sha_equal) && !resume) {
    tracker.start_phase(20);
    std::uint16_t unused = 0;
    if (!prepare_dfu(dfu, tracker, sha, unused, error)) {
      std::cerr << "Could not prepare DFU mode: " << error << std::endl;
      abort_dfu(dfu);
      return false;
    }
  }
  if (!verified) {
    if (is_bridged()) chunk_size = std::min<std::uint16_t>(chunk_size, static_cast<std::uint16_t>(device->maxWriteLen() - 6));
    // Where the latest upload began, and how many resumptions in a row found the device there.
    std::uint32_t from = resume ? offset : 0;
    int stalled = 0;
    for (;;) {
      tracker.start_phase(is_wireless() ? 80 : 60);
      std::vector<std::uint8_t> data = image;
      if (resume) {
        std::cout << "Continuing upload from offset " << offset << std::endl;
        data.erase(data.begin(), data.begin() + std::min<std::size_t>(offset, data.size()));
      }
      if (upload_image(dfu, tracker, data, chunk_size, error)) break;
      if (error != -3) {
        std::cerr << "Uploading of the target file failed: " << error << std::endl;
        abort_dfu(dfu);
        return false;
      }
      std::cout << "No response from the device" << std::endl;
      snapshot now;
      if (!take_snapshot(dfu, now, error)) {
        std::cerr << "State check failure: " << error << std::endl;
        return false;
      }
      if (now.sha != sha) {
        std::cerr << "Unexpected SHA" << std::endl;
        return false;
      }
      if (now.offset > limit) {
        std::cerr << "Unexpected offset " << now.offset << std::endl;
        return false;
      }
      // A device that answers its state but never takes a chunk would be resumed for ever; it
      // keeps its state for a later run, so there is no abort.
      stalled = now.offset == from ? stalled + 1 : 0;
      if (stalled > stalled_resumption_limit) {
        std::cerr << "Uploading of the target file failed: " << -3 << std::endl;
        return false;
      }
      from = now.offset;
      resume = true;
      offset = now.offset;
    }
    tracker.start_phase(is_wireless() ? 90 : 80);
    if (!verify_image(dfu, tracker, error)) {
      std::cerr << "Verification of the target file failed: " << error << std::endl;
      abort_dfu(dfu);
      return false;
    }
  }
  tracker.start_phase(100);
  auto detector = create_detector();
  if (!install_image(dfu, tracker, detector.get(), expected_install_duration(), error)) {
    std::cerr << "Installation of the target file failed: " << error << std::endl;
    abort_dfu(dfu);
    return false;
  }
  return true;
}

bool updater_010A::prepare_dfu(feature& dfu, ProgressTracker& tracker, const digest& sha, std::uint16_t& chunk_size,
                               int& error) {
  std::cout << "preparing DFU" << std::endl;
  std::uint8_t timeout = 40;
  auto prepared = arm_event(dfu, 0);
  if (!dfu.prepareDFU(sha, chunk_size, timeout, error)) {
    dfu.setCallback(nullptr, 0);
    return false;
  }
  return wait_for_event(dfu, 0, timeout + 1, tracker, error, prepared);
}

bool updater_010A::upload_image(feature& dfu, ProgressTracker& tracker, const std::vector<std::uint8_t>& image,
                                std::uint16_t chunk_size, int& error) {
  if (chunk_size == 0 || chunk_size > 4095) return false;
  std::vector<std::uint8_t> padded = image;
  if (padded.size() % chunk_size) padded.resize(padded.size() + chunk_size - padded.size() % chunk_size, 0xFF);
  int previous = 0;
  for (std::size_t p = 0; p < padded.size(); p += chunk_size) {
    const std::vector<std::uint8_t> chunk(padded.begin() + static_cast<std::ptrdiff_t>(p),
                                          padded.begin() + static_cast<std::ptrdiff_t>(p + chunk_size));
    if (!dfu.writeChunk(chunk, error)) return false;
    const int k = static_cast<int>(static_cast<std::uint64_t>(p) * 500 / padded.size());
    if (k != previous) tracker.step(k);
    previous = k;
  }
  return true;
}

bool updater_010A::verify_image(feature& dfu, ProgressTracker& tracker, int& error) {
  std::cout << "verifying FW" << std::endl;
  std::uint8_t timeout = 40;
  auto verified = arm_event(dfu, 1);
  if (!dfu.verify(timeout, error)) {
    dfu.setCallback(nullptr, 1);
    return false;
  }
  return wait_for_event(dfu, 1, timeout + 1, tracker, error, verified);
}

bool updater_010A::install_image(feature& dfu, ProgressTracker& tracker, device_detector* detector, std::uint64_t duration,
                                 int& error) {
  std::uint8_t timeout = 40;
  if (!dfu.install(timeout, error)) return false;
  std::cout << "device reboot expected in " << static_cast<int>(timeout) << " seconds" << std::endl;
  const std::uint64_t n = duration != 0 ? duration : timeout;
  for (std::uint64_t i = 0; i < 2ULL * timeout; ++i) {
    tracker.step(i < n ? static_cast<int>(i * 500 / n) : 500);
    if (detector ? detector->check_arrival() : (hvx::fwu::clock::sleep_for(std::chrono::seconds(1)), false)) {
      std::cout << "device reboot took " << i << " seconds" << std::endl;
      return true;
    }
  }
  std::cerr << "device reboot not detected" << std::endl;
  return true;
}

void updater_010A::abort_dfu(feature& dfu) {
  int error = 0;
  if (!dfu.abort(error)) std::cerr << "Abort failure: " << error << std::endl;
}

std::shared_ptr<updater_010A::one_shot> updater_010A::arm_event(feature& dfu, std::uint8_t event) {
  auto result = std::make_shared<one_shot>();
  dfu.setCallback(
      [result](std::uint8_t byte) {
        std::lock_guard lock(result->mutex);
        if (!result->value) result->value = byte;
        result->arrived.notify_all();
      },
      event);
  return result;
}

bool updater_010A::wait_for_event(feature& dfu, std::uint8_t event, int seconds, ProgressTracker& tracker, int& status,
                                  std::shared_ptr<one_shot> result) {
  if (!result) result = arm_event(dfu, event);
  std::cout << "awaiting event" << std::endl;
  bool received = false;
  bool good = false;
  for (int i = 0; i < seconds && !received; ++i) {
    tracker.step(i * 500 / seconds);
    std::unique_lock lock(result->mutex);
    if (hvx::fwu::clock::wait_for(result->arrived, lock, std::chrono::seconds(1), [&] { return result->value.has_value(); })) {
      status = *result->value;
      received = true;
      good = status == 0;
    }
  }
  if (received) {
    std::cout << "event received" << std::endl;
  } else {
    std::cerr << "event reception timeout" << std::endl;
  }
  dfu.setCallback(nullptr, event);
  return good;
}

}  // namespace hvx
