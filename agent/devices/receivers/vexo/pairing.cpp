// The Zintra and Plexor pairing flows.
#include "agent/devices/receivers/vexo/pairing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/util/log.h"

namespace hvx::devices {
namespace {

constexpr std::uint8_t sub_discovery_status = 0x53;
constexpr std::uint8_t sub_pairing_status = 0x54;
constexpr std::uint8_t sub_passkey_data = 0x4D;
constexpr std::uint8_t sub_passkey_request = 0x4E;
constexpr std::uint8_t sub_discovered = 0x4F;
constexpr std::uint8_t sub_plexor_pairing = 0x4A;
// The passkey characters stand in bytes 4 to 9 of the passkey report.
constexpr std::size_t passkey_first = 4;
constexpr std::size_t passkey_max = 6;

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint8_t>& report, std::size_t first, std::size_t count) {
  return {report.begin() + static_cast<long>(first), report.begin() + static_cast<long>(first + count)};
}

}  // namespace

std::string pairing_address_text(const std::uint8_t* address) {
  std::string out;
  for (int i = 5; i >= 0; --i) {
    char part[4];
    std::snprintf(part, sizeof part, "%02X", address[i]);
    if (!out.empty()) out += ':';
    out += part;
  }
  return out;
}

PairingZintra::PairingZintra(send_function send, status_function report_status, pairing_callbacks callbacks, clock now)
    : PairingStrategy(std::move(send), std::move(report_status), std::move(callbacks)),
      now_(now ? std::move(now) : clock([] { return std::chrono::steady_clock::now(); })) {}

void PairingZintra::onNotification(const std::vector<std::uint8_t>& report) {
  if (report.size() < 3) return;
  std::size_t minimum = 0;
  switch (report[2]) {
    case sub_passkey_data:
    case sub_passkey_request:
    case sub_discovered: minimum = 20; break;
    case sub_discovery_status:
    case sub_pairing_status: minimum = 5; break;
    default: return;
  }
  if (report.size() < minimum) {
    hvx::util::log_warn("[Vexo Dongle Pairing] Received short notification response with size = %d\n",
                        static_cast<int>(report.size()));
    return;
  }
  switch (report[2]) {
    case sub_discovery_status: discovery_status(report); break;
    case sub_discovered: discovered_device(report); break;
    case sub_pairing_status: pairing_status(report); break;
    case sub_passkey_data: passkey_data(report); break;
    case sub_passkey_request: passkey_request(report); break;
    default: break;
  }
}

void PairingZintra::discovery_status(const std::vector<std::uint8_t>& report) {
  const std::uint8_t status = report[3], reason = report[4];
  pending_.clear();
  if (!(status == 2 && reason != 2)) {
    std::lock_guard<std::mutex> guard(advertised_mutex_);
    advertised_.clear();
  }
  PairingSessionStatus reported = pairing_unknown;
  if (status == 0) {
    hvx::util::log_info("[Vexo Dongle Pairing] Start discovering for Zintra receiver\n");
    reported = pairing_discovering;
  } else if (status == 1) {
    hvx::util::log_info("[Vexo Dongle Pairing] Cancel discovering for Zintra receiver\n");
    reported = pairing_end_discovering;
  } else if (status == 2) {
    if (reason == 0) {
      hvx::util::log_info("[Vexo Dongle Pairing] Device is successfully discovered, run pairing for Zintra receiver\n");
      reported = pairing_pairing;
    } else if (reason == 1) {
      hvx::util::log_info("[Vexo Dongle Pairing] Stop discovering for Zintra receiver by timeout\n");
      reported = pairing_end_discovering;
    } else {
      hvx::util::log_error("[Vexo Dongle Pairing] Discovering for Zintra receiver failed!\n");
      reported = pairing_end_discovering;
    }
  } else {
    hvx::util::log_error("[Vexo Dongle Pairing] Unknown discovering status for Zintra receiver!\n");
  }
  report_status(reported);
}

void PairingZintra::discovered_device(const std::vector<std::uint8_t>& report) {
  const auto packet_id = static_cast<std::uint16_t>(report[3] | report[4] << 8);
  const std::uint8_t part = report[5];
  if (part == 0) {
    PendingAdvertisement pending;
    pending.device_type = report[7] & 0x0F;
    pending.product_id = static_cast<std::uint16_t>(report[8] | report[9] << 8);
    pending.address = bytes_of(report, 10, 6);
    pending.extended_model_id = report[17];
    pending.authentication_flags = report[18];
    pending_[packet_id] = pending;
    return;
  }
  auto it = pending_.find(packet_id);
  if (it == pending_.end()) {
    hvx::util::log_warn("[Vexo Dongle Pairing] Discovered packet for unknown device, packet id: %d\n", packet_id);
    return;
  }
  auto& pending = it->second;
  std::size_t first = 6;
  if (part == 1) {
    pending.name.clear();
    pending.expected_name_length = report[6];
    first = 7;
  }
  for (std::size_t i = first; i < report.size() && report[i] != 0; ++i) pending.name += static_cast<char>(report[i]);
  if (pending.name.size() < pending.expected_name_length) return;

  pending.name.resize(pending.expected_name_length);
  const std::string address = pairing_address_text(pending.address.data());
  const bool left_handed =
      callbacks.is_known_device && callbacks.is_known_device(pending.product_id, pending.extended_model_id);
  const PendingAdvertisement done = pending;
  pending_.erase(it);
  {
    std::lock_guard<std::mutex> guard(advertised_mutex_);
    if (advertised_.count(address) != 0) return;
    AdvertisedDevice device;
    device.product_id = done.product_id;
    device.authentication_flags = done.authentication_flags;
    device.extended_model_id = done.extended_model_id;
    device.left_handed = left_handed;
    device.name = done.name;
    device.address = done.address;
    device.device_type = done.device_type;
    advertised_.emplace(address, device);
  }
  hvx::util::log_info(
      "[Vexo Dongle Pairing] Discovered advertising device with type: %d, name: %s, address: %s, pid: %d\n",
      done.device_type, done.name.c_str(), address.c_str(), done.product_id);
  if (callbacks.on_discovering_notification)
    callbacks.on_discovering_notification(done.device_type, done.name, address, done.product_id,
                                          done.extended_model_id);
}

void PairingZintra::pairing_status(const std::vector<std::uint8_t>& report) {
  const std::uint8_t status = report[3], reason = report[4];
  if (status == 0) {
    pairing_started_ = now_();
    hvx::util::log_info("[Vexo Dongle Pairing] Start pairing for Zintra receiver\n");
    report_status(pairing_pairing);
  } else if (status == 1) {
    hvx::util::log_error("[Vexo Dongle Pairing] Pairing for Zintra receiver cancelled!\n");
    report_status(pairing_not_paired);
  } else if (status == 2) {
    if (reason == 0) {
      hvx::util::log_info("[Vexo Dongle Pairing] Device is successfully paired for Zintra receiver\n");
      report_status(pairing_paired);
      std::lock_guard<std::mutex> guard(advertised_mutex_);
      advertised_.clear();
    } else if (reason == 1) {
      hvx::util::log_info("[Vexo Dongle Pairing] Stop pairing for Zintra receiver by timeout\n");
      report_status(pairing_timeout);
    } else {
      const auto since = now_() - pairing_started_;
      if (since >= std::chrono::seconds(30) && since < std::chrono::seconds(31)) {
        hvx::util::log_error("[Vexo Dongle Pairing] Pairing for Zintra receiver failed with internal timeout\n");
        report_status(pairing_timeout);
      } else {
        hvx::util::log_error("[Vexo Dongle Pairing] Pairing for Zintra receiver failed!\n");
        report_status(pairing_not_paired);
      }
    }
  } else {
    hvx::util::log_error("[Vexo Dongle Pairing] Unknown pairing status for Zintra receiver!\n");
    report_status(pairing_unknown);
  }
}

// The passkey is the pairing's secret: it is relayed to the user interface but never logged.
void PairingZintra::passkey_data(const std::vector<std::uint8_t>& report) {
  const std::string address = pairing_address_text(&report[10]);
  const std::size_t length = report[3];
  if (length > passkey_max) {
    hvx::util::log_error(
        "[Vexo Dongle Pairing] Received passkey data of length %d, more than %d characters, for device with address: "
        "%s\n",
        static_cast<int>(length), static_cast<int>(passkey_max), address.c_str());
    return;
  }
  std::lock_guard<std::mutex> guard(advertised_mutex_);
  auto it = advertised_.find(address);
  if (it == advertised_.end()) {
    hvx::util::log_error("[Vexo Dongle Pairing] Received passkey data for unknown device with address: %s\n",
                         address.c_str());
    return;
  }
  auto& device = it->second;
  device.session.step = 0;
  device.session.keys.clear();
  device.session.buttons.clear();
  const auto passkey = bytes_of(report, passkey_first, length);
  const std::uint8_t flags = device.authentication_flags;
  if (flags == 0) {
    device.session.authentication = 1;
    hvx::util::log_info("[Vexo Dongle Pairing] No authentication pairing for device with address: %s\n",
                        address.c_str());
  } else if (flags & 0x01) {
    device.session.authentication = 2;
    device.session.keys = passkey;
    device.session.keys.push_back(0x0D);
    hvx::util::log_info("[Vexo Dongle Pairing] Passkey for keys pairing received for device with address: %s\n",
                        address.c_str());
  } else if (flags & 0x02) {
    device.session.authentication = 3;
    const std::string text(passkey.begin(), passkey.end());
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
      hvx::util::log_info(
          "[Vexo Dongle Pairing] Conversion of the passkey to buttons action failed for device with address: %s\n",
          address.c_str());
    } else {
      for (int bit = 9; bit >= 0; --bit) {
        const bool set = (value >> bit) & 1u;
        device.session.buttons.push_back(set == device.left_handed ? 1 : 2);
      }
      device.session.buttons.push_back(3);
      hvx::util::log_info("[Vexo Dongle Pairing] Passkey for buttons pairing received for %s with address: %s\n",
                          device.left_handed ? "left handed device" : "device", address.c_str());
    }
  } else {
    device.session.authentication = 0;
    hvx::util::log_info("[Vexo Dongle Pairing] Authentication is unknown: %d for device with address: %s\n", flags,
                        address.c_str());
  }
}

void PairingZintra::passkey_request(const std::vector<std::uint8_t>& report) {
  const std::uint8_t code = report[3];
  const std::string address = pairing_address_text(&report[4]);
  std::unique_lock<std::mutex> guard(advertised_mutex_);
  auto it = advertised_.find(address);
  if (it == advertised_.end()) {
    guard.unlock();
    hvx::util::log_warn("[Vexo Dongle Pairing] Received passkey request for unknown device with address: %s\n",
                        address.c_str());
    return;
  }
  auto& session = it->second.session;
  if (session.authentication == 0) {
    guard.unlock();
    hvx::util::log_warn("[Vexo Dongle Pairing] Passkey session is not valid for device with address: %s\n",
                        address.c_str());
    return;
  }
  auto notify = [&](const char* format) {
    const PasskeySession copy = session;
    guard.unlock();
    hvx::util::log_info(format, copy.step, address.c_str());
    if (callbacks.on_passkey_notification) callbacks.on_passkey_notification(address, copy);
  };
  switch (code) {
    case 0:
      pairing_started_ = now_();
      [[fallthrough]];
    case 3:
      session.step = 0;
      notify("[Vexo Dongle Pairing] Requested start passkey step %d for device with address: %s\n");
      return;
    case 1: {
      const std::size_t length = session.authentication == 2   ? session.keys.size()
                                 : session.authentication == 3 ? session.buttons.size()
                                                               : 0;
      if (static_cast<std::size_t>(session.step) + 1 < length) {
        ++session.step;
        notify("[Vexo Dongle Pairing] Requested next passkey step %d for device with address: %s\n");
        return;
      }
      guard.unlock();
      hvx::util::log_error(
          "[Vexo Dongle Pairing] Requested next passkey step is out of range for device with address: %s\n",
          address.c_str());
      cancel_after_step_error(address);
      return;
    }
    case 2:
      if (session.step > 0) {
        --session.step;
        notify("[Vexo Dongle Pairing] Requested previous passkey %d for device with address: %s\n");
        return;
      }
      guard.unlock();
      hvx::util::log_error(
          "[Vexo Dongle Pairing] Requested previous passkey step is out of range for device with address: %s\n",
          address.c_str());
      cancel_after_step_error(address);
      return;
    case 4:
      session = PasskeySession{};
      guard.unlock();
      hvx::util::log_info("[Vexo Dongle Pairing] End of passkey session for device with address: %s\n",
                          address.c_str());
      report_status(pairing_end_pairing);
      return;
    default:
      guard.unlock();
      hvx::util::log_warn(
          "[Vexo Dongle Pairing] Unknown request for entering passkey for device with address: %s with code: %d\n",
          address.c_str(), code);
  }
}

void PairingZintra::cancel_after_step_error(const std::string& address) {
  if (!cancelPairing())
    hvx::util::log_error("[Vexo Dongle Pairing] Failed to cancel pairing session for device with address: %s\n",
                         address.c_str());
}

bool PairingZintra::startDiscovery() {
  hvx::util::log_info("[Vexo Dongle Pairing] Perform discovering for Zintra receiver with timeout: %d sec\n", 0);
  return send(0x80, 0xC0, {0x00, 0x01, 0x00});
}

bool PairingZintra::cancelDiscovery() {
  hvx::util::log_info("[Vexo Dongle Pairing] Cancel discovering for Zintra receiver\n");
  return send(0x80, 0xC0, {0x00, 0x02, 0x00});
}

bool PairingZintra::startPairing(const std::string& address) {
  hvx::util::log_info("[Vexo Dongle Pairing] Start pairing for Zintra receiver to device with address: %s\n",
                      address.c_str());
  std::vector<std::uint8_t> parameters{0x01, 0x00};
  std::uint8_t flags = 0;
  {
    std::lock_guard<std::mutex> guard(advertised_mutex_);
    auto it = advertised_.find(address);
    if (it == advertised_.end()) {
      hvx::util::log_error("[Vexo Dongle Pairing] Start pairing for device which is not advertising: %s\n",
                           address.c_str());
      return false;
    }
    parameters.insert(parameters.end(), it->second.address.begin(), it->second.address.end());
    flags = it->second.authentication_flags;
  }
  std::uint8_t entropy = 0;
  if (flags == 0) {
    entropy = 0;
  } else if (flags & 0x01) {
    entropy = 20;
  } else if (flags & 0x02) {
    entropy = 10;
  } else {
    hvx::util::log_warn("[Vexo Dongle Pairing] Authentication is unknown: %d for address: %s\n", flags,
                        address.c_str());
  }
  parameters.push_back(flags);
  parameters.push_back(entropy);
  return send(0x82, 0xC1, parameters);
}

bool PairingZintra::cancelPairing() {
  hvx::util::log_info("[Vexo Dongle Pairing] Cancel pairing for Zintra receiver\n");
  std::vector<std::uint8_t> parameters(10, 0x00);
  parameters[0] = 0x02;
  return send(0x82, 0xC1, parameters);
}

bool PairingZintra::unpair(std::uint8_t slot) {
  hvx::util::log_info("[Vexo Dongle Pairing] Unpair device for Zintra receiver at index: %d\n", slot);
  std::vector<std::uint8_t> parameters(10, 0x00);
  parameters[0] = 0x03;
  parameters[1] = static_cast<std::uint8_t>(slot + 1);
  return send(0x82, 0xC1, parameters);
}

void PairingPlexor::onNotification(const std::vector<std::uint8_t>& report) {
  if (report.size() < 3 || report[2] != sub_plexor_pairing) return;
  if (report.size() <= 4) {
    hvx::util::log_warn("[Vexo Dongle Pairing] Received short notification response with size = %d\n",
                        static_cast<int>(report.size()));
    return;
  }
  PairingSessionStatus status = pairing_unknown;
  if (report[3] == 1) {
    hvx::util::log_info("[Vexo Dongle Pairing] Start pairing for Plexor receiver\n");
    status = pairing_pairing;
  } else if (report[3] == 0) {
    if (report[4] == 0) {
      hvx::util::log_info("[Vexo Dongle Pairing] Device is successfully paired for Plexor receiver\n");
      status = pairing_paired;
    } else if (report[4] == 1) {
      hvx::util::log_info("[Vexo Dongle Pairing] Stop pairing for Plexor receiver by timeout\n");
      status = pairing_timeout;
    } else {
      hvx::util::log_error("[Vexo Dongle Pairing] Stop pairing for Plexor receiver with error code: %d\n", report[4]);
      status = pairing_not_paired;
    }
  } else {
    hvx::util::log_error("[Vexo Dongle Pairing] Unknown status for Plexor receiver!\n");
  }
  report_status(status);
}

bool PairingPlexor::startDiscovery() {
  hvx::util::log_info("[Vexo Dongle Pairing] Perform discovering for Plexor receiver\n");
  return send(0x80, 0xB2, {0x01, 0x00, 0x00});
}

bool PairingPlexor::cancelDiscovery() {
  hvx::util::log_info("[Vexo Dongle Pairing] Cancel discovering for Plexor receiver\n");
  return send(0x80, 0xB2, {0x02, 0x00, 0x00});
}

bool PairingPlexor::unpair(std::uint8_t slot) {
  hvx::util::log_info("[Vexo Dongle Pairing] Unpair device for Plexor receiver at index: %d\n", slot);
  return send(0x80, 0xB2, {0x03, static_cast<std::uint8_t>(slot + 1), 0x00});
}

}  // namespace hvx::devices
