// The two transfers: packets the device asks for by number (00D0), and the resumable transfer
// of blocks led by the device's status (00D1).
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/util/fwu_clock.h"
#include "fwupdaters/vexo/adapter.h"
#include "hardware_device/log_manager.hpp"

namespace hvx::vexo_updater {

namespace {

using hardware_device::LogManager;
namespace fwu_clock = hvx::fwu::clock;
constexpr int error = hardware_device::LOG_SEVERITY_ERROR;
constexpr int info = hardware_device::LOG_SEVERITY_INFO;
constexpr int debug = hardware_device::LOG_SEVERITY_DEBUG;

constexpr std::size_t packet_size = 16;
constexpr auto stall_limit = std::chrono::seconds(11);
constexpr auto event_wait = std::chrono::seconds(5);
constexpr auto retry_pause = std::chrono::seconds(1);
constexpr int send_attempts = 3;
constexpr std::uint8_t restart_value = 0xFF;

void complain(const std::string& line) { std::cerr << "> " << line << std::endl; }

// A failure: the log line and its "> " twin.
void fail_line(const std::string& text) {
  LogManager::log(error, "[Adapter] %s\n", text.c_str());
  complain(text);
}

// The bytes of `data` from `offset`, at most one packet; none past the end.
std::vector<std::uint8_t> packet_at(const std::vector<std::uint8_t>& data, std::size_t offset) {
  if (offset >= data.size()) return {};
  const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset);
  return {begin, begin + static_cast<std::ptrdiff_t>(std::min(packet_size, data.size() - offset))};
}

// Integer percentages that only grow, and the clock of the transfer's last step forward.
class progress_watch {
 public:
  explicit progress_watch(const progress_callback& progress) : m_progress(progress) {}

  // False when the transfer stalled: no new percentage for the stall limit.
  bool advance(int percent) {
    if (percent > m_last) {
      LogManager::log(info, "[Adapter] Progress: %d%%\n", percent);
      m_progress(percent);
      m_last = percent;
      m_stall_deadline = fwu_clock::deadline_after(stall_limit);
      return true;
    }
    if (fwu_clock::expired(m_stall_deadline)) {
      fail_line("Sending data packet timeout");
      return false;
    }
    return true;
  }
  // Time spent waiting on the device's request is no stall.
  void pause(fwu_clock::duration real) { m_stall_deadline += real; }

 private:
  const progress_callback& m_progress;
  int m_last = 0;
  fwu_clock::time_point m_stall_deadline = fwu_clock::deadline_after(stall_limit);
};

// The first status event after subscribing, or none when 5 s pass.
std::optional<std::pair<vexo::DfuStatus, std::uint32_t>> wait_for_status_event(vexo::Feature00D0DFU& feature) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<std::pair<vexo::DfuStatus, std::uint32_t>> event;
  const auto deadline = fwu_clock::deadline_after(event_wait);
  feature.subscribe([&](vexo::DfuStatus status, std::uint32_t packet) {
    std::lock_guard held(mutex);
    if (!event) event.emplace(status, packet);
    arrived.notify_all();
  });
  {
    std::unique_lock held(mutex);
    fwu_clock::wait_until(arrived, held, deadline, [&] { return event.has_value(); });
  }
  feature.unsubscribe();
  std::lock_guard held(mutex);
  return event;
}

bool transfer_packets(vexo::Feature00D0DFU& feature, const std::vector<std::uint8_t>& image, std::uint32_t packets,
                      const progress_callback& progress) {
  vexo::DfuStatus status = 0;
  std::uint32_t packet = 0;
  const std::vector<std::uint8_t> first(image.begin(), image.begin() + packet_size);
  if (!feature.dfuStart(first, status, packet, feature_timeout_ms)) {
    fail_line("Could not start DFU");
    return false;
  }
  progress_watch watch(progress);
  const auto in_range = [&] {
    if (packet < packets) return true;
    fail_line("Sending data packet is out of range");
    return false;
  };
  if (!in_range()) return false;
  for (;;) {
    if (!watch.advance(static_cast<int>(static_cast<std::uint64_t>(packet) * 100 / packets))) return false;
    if (status == 3) {
      auto event = wait_for_status_event(feature);
      if (!event) {
        fail_line("Timeout on waiting status event");
        return false;
      }
      std::tie(status, packet) = *event;
    }
    if (status != 1) {
      if (status == 2 || status == 5 || status == 6) {
        LogManager::log(info, "[Adapter] Completed DFU process with status: %d\n", status);
        return true;
      }
      LogManager::log(error, "[Adapter] Error on DFU update: %d\n", status);
      complain("Error on DFU update: " + std::to_string(status));
      return false;
    }
    const auto data = packet_at(image, (static_cast<std::size_t>(packet) + 1) * packet_size);
    bool sent = false;
    for (int attempt = 1; attempt <= send_attempts && !sent; ++attempt) {
      if (attempt > 1) {
        fwu_clock::sleep_for(retry_pause);
        LogManager::log(error, "[Adapter] Retrying to send data packet: %u\n", packet);
        complain("Retrying to send data packet: " + std::to_string(packet));
      }
      sent = feature.dfuSendPacket(packet, data, status, packet, feature_timeout_ms);
    }
    if (!sent) {
      fail_line("Error on sending data packet");
      return false;
    }
    if (!in_range()) return false;
  }
}

// The resumable transfer's view of the device, updated from replies and events.
struct transfer_record {
  std::mutex mutex;
  std::uint8_t type = 0;
  std::uint32_t block = 0;
  std::uint32_t packet = 0;
  fwu_clock::time_point deadline = fwu_clock::now();

  void apply(const vexo::ResumableDfuStatus& status) {
    std::lock_guard held(mutex);
    type = status.code;
    if (status.code == 6) packet = status.value;
    if (status.code == 3) deadline = fwu_clock::deadline_after(std::chrono::milliseconds(status.value));
    if (status.code == 2) {
      packet = 0;
      block = status.value;
    }
  }
};

bool transfer_blocks(std::uint8_t entity, vexo::Feature00D1ResumableDFU& feature,
                     const std::vector<std::uint8_t>& identifier, const std::vector<std::vector<std::uint8_t>>& blocks,
                     const std::vector<std::uint32_t>& counts, std::uint64_t total, const progress_callback& progress,
                     transfer_record& record) {
  vexo::ResumableDfuStatus status;
  if (!feature.startDFU(entity, identifier, status, feature_timeout_ms)) {
    fail_line("Could not start DFU");
    return false;
  }
  record.apply(status);
  progress_watch watch(progress);
  for (;;) {
    std::uint8_t type = 0;
    std::uint32_t block = 0;
    std::uint32_t packet = 0;
    fwu_clock::time_point deadline;
    {
      std::lock_guard held(record.mutex);
      type = record.type;
      block = record.block;
      packet = record.packet;
      deadline = record.deadline;
    }
    if (block >= blocks.size()) {
      fail_line("Block id out of the range");
      return false;
    }
    if (packet > counts[block]) {
      LogManager::log(error, "[Adapter] Packet number out of the range for block: %u\n", block);
      complain("Packet number out of the range for block: " + std::to_string(block));
      return false;
    }
    std::uint64_t done = packet;
    for (std::uint32_t b = 0; b < block; ++b) done += counts[b];
    if (!watch.advance(static_cast<int>(done * 100 / total))) return false;
    switch (type) {
      case 2:
      case 6: {
        const auto data = packet_at(blocks[block], static_cast<std::size_t>(packet) * packet_size);
        if (feature.transferDFUData(data, status, feature_timeout_ms)) {
          record.apply(status);
          continue;
        }
        LogManager::log(error, "[Adapter] Error on sending data packet: %u in block: %u\n", packet, block);
        complain("Error on sending data packet: " + std::to_string(packet) + " in block: " + std::to_string(block));
        fwu_clock::sleep_for(retry_pause);
        continue;
      }
      case 1:
        if (feature.startDFU(entity, identifier, status, feature_timeout_ms)) {
          record.apply(status);
          continue;
        }
        fail_line("Unable to set start DFU");
        fwu_clock::sleep_for(retry_pause);
        continue;
      case 3: {
        const auto now = fwu_clock::now();
        if (deadline > now) {
          const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
          LogManager::log(debug, "[Adapter] Postpone data transfer for: %d ms\n", static_cast<int>(remaining.count()));
          watch.pause(remaining);
          if (remaining.count() >= 1) std::this_thread::sleep_for(remaining);
          continue;
        }
        if (feature.getDFUStatus(entity, status, feature_timeout_ms)) {
          record.apply(status);
          continue;
        }
        fail_line("Unable to get DFU status");
        fwu_clock::sleep_for(retry_pause);
        continue;
      }
      case 4:
      case 5: {
        vexo::CommandError request_error = vexo::command_error::None;
        const bool answered = feature.applyDFU(entity, false, true, status, request_error, feature_timeout_ms);
        if (answered && status.code != 5) {
          const std::string name = vexo::dfu_status_name(status.code);
          LogManager::log(error, "[Adapter] Could not apply DFU with error: %s\n", name.c_str());
          complain("Could not apply DFU with error: " + name);
          return false;
        }
        // The device's own error report refuses the apply; a reply lost to a time-out or a
        // dropped link still leaves the device applying.
        if (!answered && request_error > 0) {
          LogManager::log(error, "[Adapter] Could not apply DFU with error: %d\n", request_error);
          complain("Could not apply DFU with error: " + std::to_string(request_error));
          return false;
        }
        return true;
      }
      default: {
        const std::uint8_t old_type = type;
        if (!feature.getDFUStatus(entity, status, feature_timeout_ms)) {
          fail_line("Unable to get DFU status");
          fwu_clock::sleep_for(retry_pause);
          continue;
        }
        if (status.code >= 1 && status.code <= 6) {
          LogManager::log(debug, "[Adapter] Update DFU status from: %s to: %s\n", vexo::dfu_status_name(old_type).c_str(),
                          vexo::dfu_status_name(status.code).c_str());
          record.apply(status);
          continue;
        }
        const std::string name = vexo::dfu_status_name(old_type);
        LogManager::log(error, "[Adapter] Running DFU failed with error: %s\n", name.c_str());
        complain("Running DFU failed with error: " + name);
        return false;
      }
    }
  }
}

}  // namespace

bool run_dfu(const std::shared_ptr<vexo::Feature00D0DFU>& feature, std::vector<std::uint8_t>& image,
             const progress_callback& progress) {
  if (!feature) {
    fail_line("No feature to start DFU");
    return false;
  }
  if (image.empty()) {
    fail_line("No data to start DFU");
    return false;
  }
  const auto packets = static_cast<std::uint32_t>((image.size() + packet_size - 1) / packet_size);
  image.resize(static_cast<std::size_t>(packets) * packet_size + 1, 0x00);
  const bool done = transfer_packets(*feature, image, packets, progress);
  // Every transfer that was started ends with the restart, whatever its outcome.
  feature->restart(restart_value, feature_timeout_ms);
  return done;
}

bool run_resumable_dfu(std::uint8_t entity, const std::shared_ptr<vexo::Feature00D1ResumableDFU>& feature,
                       const std::vector<std::uint8_t>& identifier, const std::vector<std::vector<std::uint8_t>>& blocks,
                       const progress_callback& progress) {
  if (!feature) {
    fail_line("No feature to start DFU");
    return false;
  }
  std::vector<std::uint32_t> counts;
  std::uint64_t total = 0;
  for (const auto& block : blocks) {
    counts.push_back(static_cast<std::uint32_t>((block.size() + packet_size - 1) / packet_size));
    total += counts.back();
  }
  if (total == 0) {
    fail_line("No data to start DFU");
    return false;
  }
  transfer_record record;
  feature->subscribe([&record](const vexo::ResumableDfuStatus& status) { record.apply(status); });
  const bool done = transfer_blocks(entity, *feature, identifier, blocks, counts, total, progress, record);
  feature->unsubscribe();
  return done;
}

}  // namespace hvx::vexo_updater
