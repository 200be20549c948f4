/*
 * Drives a dock's Bluetooth pairing from commands and turns its reports into state broadcasts. A
 * PAIR command starts a scan, scan results lead to a pairing attempt, and a connection ends the
 * wait; a timer started when the dock reports the scan covers the case where none comes. Pairing
 * and connection reports carry a bit mask, which is compared slot by slot with the devices
 * remembered from the report before. Callbacks and the timer only post to the worker, so the scan
 * flags and slot maps need no lock.
 */
#include "agent/devices/vortel/endpoints/vortelpp_bt_speakerphone.h"

#include <chrono>

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "agent/devices/vortel/vortelpp_device.h"
#include "common/ipc/router.h"
#include "common/util/log.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::devices::VortelPPBTSpeakerphone;
using state_type = VortelPPBTSpeakerphone::BTState;
namespace paths = vortel_endpoint_paths;

// Used when a PAIR command carries a duration of 0.
constexpr std::uint16_t default_scan_seconds = 120;
// Compared with the dock's pairing state: this value, together with a scan requested here, starts
// the timeout timer.
constexpr std::uint8_t scanning_state = 2;
// One slot for each bit of the 32-bit masks the dock reports.
constexpr int slot_count = 32;
// The dock's first unpairing argument, always 0 here.
constexpr std::uint8_t slot_selector = 0;

void print_bluetooth_info(const std::string& id, const vortelpp::BluetoothInfo& info) {
  hvx::util::log_info("[vpp_bt_speakerphone::print_bluetooth_info %s] BT address: %s Vid: %04x Pid: %04x Name: %s\n",
                      id.c_str(), info.address.to_string().c_str(), info.vid, info.pid, info.name.c_str());
}

}  // namespace

vortelpp_bt_speakerphone::vortelpp_bt_speakerphone(vortelpp::Feature0306iBTSpeakerPhone& feature, std::string id,
                                                   const vortelpp_catalog& catalog,
                                                   hvx::router::protobuf_responder& device, action_fifo& worker)
    : vortel_endpoint_frame(std::move(id), device, worker), feature_(&feature), catalog_(&catalog) {
  add_broadcast(path(paths::bt_state));
  add_subscribe(path(paths::bt_command), bind(&vortelpp_bt_speakerphone::pair_bt_handler),
                payload<VortelPPBTSpeakerphone>());
  // The scan result comes by reference and is copied into the task, since it may be gone when the
  // task runs.
  feature_->subscribe([this](const vortelpp::BluetoothInfo& info) { post([this, info] { handleScanResult(info); }); },
                      nullptr,
                      [this](std::uint32_t connected, std::uint32_t changed) {
                        post([this, connected, changed] { handleConnectionStateChange(connected, changed); });
                      },
                      [this](vortelpp::PairingState state, std::uint32_t paired, std::uint32_t changed) {
                        post([this, state, paired, changed] { handlePairingStateChange(state, paired, changed); });
                      });
  // Devices paired before this endpoint existed cause no change report, so the present state is
  // read once. The remembered slots are still empty, so each readable paired slot is broadcast as
  // PAIRED.
  vortelpp::PairingState state{};
  std::uint32_t paired = 0;
  std::uint32_t changed = 0;
  // A failed read is only logged; the routes stay, and the next pairing report fills the slots.
  if (!feature_->getPairingState(state, paired, changed)) {
    hvx::util::log_error("vortelpp_bt_speakerphone: failed to get pairing state\n");
  } else if (paired != 0) {
    handlePairingStateChange(state, paired, changed);
  }
}

vortelpp_bt_speakerphone::~vortelpp_bt_speakerphone() {
  // The timer goes first, since its job posts through this object; then the feature's callbacks
  // are cleared, before the frame drops what is still queued.
  verification_.reset();
  feature_->unsubscribe();
}

// Sends the given message with its state replaced, so a failed command comes back with the fields
// the client sent. The overload below starts from an empty message, for reports that belong to no
// request.
void vortelpp_bt_speakerphone::broadcast_state(VortelPPBTSpeakerphone& message, state_type state) {
  message.set_state(state);
  hvx::router::broadcast(path(paths::bt_state), message);
}

void vortelpp_bt_speakerphone::broadcast_state(state_type state) {
  VortelPPBTSpeakerphone message;
  broadcast_state(message, state);
}

// Success here means that the command was readable, not that it worked: a scan that cannot start
// still completes with success, and ERROR_STATE is broadcast. Only an unreadable payload is
// refused, and an unknown command is just logged.
vortelpp_bt_speakerphone::status vortelpp_bt_speakerphone::pair_bt_handler(request_ptr request) {
  VortelPPBTSpeakerphone message;
  if (!request->get_payload(message)) {
    return request->complete(Result::INVALID_ARG, "wrong format of speakerphone request");
  }
  switch (message.command()) {
    case VortelPPBTSpeakerphone::CANCEL:
      feature_->cancel();
      // Clearing the flag makes handleScanResult ignore results that were queued before the
      // cancel.
      scanning_ = false;
      verification_.reset();
      break;
    case VortelPPBTSpeakerphone::UNPAIR:
      unpair_all(message);
      break;
    case VortelPPBTSpeakerphone::PAIR:
      start_scan(message);
      break;
    default:
      hvx::util::log_warn("[vortelpp_bt_speakerphone %s] Invalid command: %d\n", route_id().c_str(),
                          static_cast<int>(message.command()));
      break;
  }
  return request->complete_success();
}

// Starts a scan only when the dock has no connection. Its success is silent; the reports that
// follow carry the progress.
void vortelpp_bt_speakerphone::start_scan(VortelPPBTSpeakerphone& message) {
  std::uint32_t connected = 0;
  std::uint32_t second = 0;
  if (!feature_->getConnectionState(connected, second))
    return broadcast_state(message, VortelPPBTSpeakerphone::ERROR_STATE);
  // Any set bit is enough: an existing connection is answered as PAIRED and no scan begins.
  if (connected != 0) {
    hvx::util::log_warn("[vortelpp_bt_speakerphone %s] already paired or connected.\n", route_id().c_str());
    return broadcast_state(message, VortelPPBTSpeakerphone::PAIRED);
  }
  // A scan and timer left from an earlier command are dropped first, so the old timeout cannot end
  // the new scan.
  feature_->cancel();
  verification_.reset();
  // Only the low 16 bits count: 30 stays 30, while 0 and 65536 both give 0 and so fall back to 120
  // seconds.
  const auto seconds = static_cast<std::uint16_t>(message.scan_duration() & 0xFFFF);
  scan_duration_ = seconds == 0 ? default_scan_seconds : seconds;
  // Both flags are prepared before the scan starts. The duration is kept as a member because the
  // timer is created later, when the dock reports that it is scanning.
  scanning_ = true;
  connected_during_scan_ = false;
  if (feature_->scan(scan_duration_)) return;
  hvx::util::log_error("[vortelpp_bt_speakerphone %s] Failed to start bt scan.\n", route_id().c_str());
  // Without this, a later scan result or pairing report would be handled as part of a scan that
  // never started.
  scanning_ = false;
  broadcast_state(message, VortelPPBTSpeakerphone::ERROR_STATE);
}

// Unpairs slot by slot from one snapshot of the mask. No success is broadcast here; UNPAIRED
// follows from the dock's pairing report through walk_slots.
void vortelpp_bt_speakerphone::unpair_all(VortelPPBTSpeakerphone& message) {
  vortelpp::PairingState state{};
  std::uint32_t paired = 0;
  std::uint32_t changed = 0;
  if (!feature_->getPairingState(state, paired, changed)) {
    return broadcast_state(message, VortelPPBTSpeakerphone::ERROR_STATE);
  }
  if (paired == 0) {
    hvx::util::log_error("[vortelpp_bt_speakerphone %s] no devices to unpair\n", route_id().c_str());
    return broadcast_state(message, VortelPPBTSpeakerphone::ERROR_STATE);
  }
  for (int i = 0; i < slot_count; ++i) {
    // A mask of 0x00000005 selects slots 0 and 2. The unsigned 1 lets the shift reach bit 31
    // without touching a sign bit.
    if ((paired & (1u << i)) == 0) continue;
    const auto slot = static_cast<std::uint8_t>(i);
    vortelpp::BluetoothInfo info;
    // The info serves the log line only, so a failed read does not stop the unpairing.
    if (!feature_->getPairedDeviceInfo(slot_selector, slot, info)) {
      hvx::util::log_warn("[vortelpp_bt_speakerphone::handle_unpairing_request %s] Failed to get paired device info.\n",
                          route_id().c_str());
    }
    if (!feature_->unpair(slot_selector, slot)) {
      hvx::util::log_warn("[vortelpp_bt_speakerphone %s] Failed to unpair device\n", route_id().c_str());
      // The first failure ends the loop: slots already handled stay unpaired and the later ones
      // are not tried.
      return broadcast_state(message, VortelPPBTSpeakerphone::ERROR_STATE);
    }
    hvx::util::log_info("[vortelpp_bt_speakerphone::pair_bt_handler %s] Will unpair device: %s Address: %s.\n",
                        route_id().c_str(), info.name.c_str(), info.address.to_string().c_str());
  }
}

void vortelpp_bt_speakerphone::handleScanResult(const vortelpp::BluetoothInfo& info) {
  const auto& id = route_id();
  const auto address = info.address.to_string();
  hvx::util::log_info("[vpp_bt_speakerphone::handleScanResult %s] Bluetooth address: %s Name: %s vid_pid: %04x_%04x\n",
                      id.c_str(), address.c_str(), info.name.c_str(), info.vid, info.pid);
  // Results can still arrive after a cancel or a finished scan, and a scan sees foreign devices
  // too; both are dropped here before any pairing.
  if (!scanning_ || !catalog_->is_bridge_peripheral(info.vid, info.pid)) return;
  hvx::util::log_info("[vpp_bt_speakerphone::handleScanResult %s] Pairing with %s with address %s\n", id.c_str(),
                      info.name.c_str(), address.c_str());
  const bool paired = feature_->pair(info.address);
  hvx::util::log_info("[vpp_bt_speakerphone::handleScanResult %s] Pairing with %s with address %s Result: %d\n",
                      id.c_str(), info.name.c_str(), address.c_str(), paired ? 1 : 0);
  // The scan stops only once a pairing was accepted. After a refused one it goes on, so another
  // result can be tried. The scanning flag stays set until a connection or the timeout.
  if (paired) feature_->cancel();
}

// Compares the devices now in the mask's slots with those in known and broadcasts the differences
// by address. If slot 3 held device A and now holds B, the loss of A is sent first and then the
// arrival of B; an unchanged address sends nothing. The two walks share the code but must be given
// their own maps, since a device can be paired without being connected.
void vortelpp_bt_speakerphone::walk_slots(walk which, std::uint32_t mask, slots& known) {
  const bool connection = which == walk::connection;
  const char* handler = connection ? "handleConnectionStateChange" : "handlePairingStateChange";
  const auto& id = route_id();
  // Collects only the slots that were read in this pass, so devices that are gone drop out when it
  // replaces the old map.
  slots fresh;
  for (int i = 0; i < slot_count; ++i) {
    const auto slot = static_cast<std::uint8_t>(i);
    vortelpp::BluetoothInfo now;
    // Only a slot whose bit is set holds a device of this report: a paired slot that is not
    // connected must not read as connected.
    if (mask & (1u << i)) {
      if (feature_->getPairedDeviceInfo(slot_selector, slot, now)) {
        fresh[slot] = now;
      } else {
        hvx::util::log_error("[vpp_bt_speakerphone::%s %s] Failed to retreive bluetooth info for index: %d\n", handler,
                             id.c_str(), i);
        // A slot that cannot be read counts as empty for this report.
        now = {};
      }
    }
    const auto before = known.find(slot);
    // A slot without an entry compares as an empty address, so a slot that was and stays empty is
    // skipped below.
    const auto old_address = before == known.end() ? hardware_device::BluetoothAddress() : before->second.address;
    if (old_address == now.address) continue;
    if (!old_address.is_empty()) {
      hvx::util::log_info("[vpp_bt_speakerphone::%s %s] Broadcast %s BT state for index: %d\n", handler, id.c_str(),
                          connection ? "DISCONNECTED" : "UNPAIRED", i);
      broadcast_state(connection ? VortelPPBTSpeakerphone::DISCONNECTED : VortelPPBTSpeakerphone::UNPAIRED);
      print_bluetooth_info(id, before->second);
    }
    if (!now.address.is_empty()) {
      // Only a connection settles a running scan, not a pairing alone. The timer is dropped as
      // well, so no TIMEOUT follows the CONNECTED broadcast.
      if (connection && scanning_) {
        connected_during_scan_ = true;
        verification_.reset();
        scanning_ = false;
      }
      hvx::util::log_info("[vpp_bt_speakerphone::%s %s] Broadcast %s BT state for index: %d\n", handler, id.c_str(),
                          connection ? "CONNECTED" : "PAIRED", i);
      broadcast_state(connection ? VortelPPBTSpeakerphone::CONNECTED : VortelPPBTSpeakerphone::PAIRED);
      print_bluetooth_info(id, now);
    }
  }
  // Replaced after the loop, because the old entries are still read and logged inside it.
  known = std::move(fresh);
}

// The changed mask is only logged; what is broadcast comes from comparing the slots with the
// previous report.
void vortelpp_bt_speakerphone::handleConnectionStateChange(std::uint32_t connected, std::uint32_t changed) {
  hvx::util::log_info("[vpp_bt_speakerphone::handleConnectionStateChange %s]\n", route_id().c_str());
  walk_slots(walk::connection, connected, connected_);
  hvx::util::log_info(
      "[vpp_bt_speakerphone::handleConnectionStateChange %s] changed connected source. Changed source indexes: "
      "0x%08X\n",
      route_id().c_str(), changed);
}

void vortelpp_bt_speakerphone::handlePairingStateChange(vortelpp::PairingState state, std::uint32_t paired,
                                                        std::uint32_t changed) {
  const auto& id = route_id();
  hvx::util::log_info("[vpp_bt_speakerphone::handlePairingStateChange %s] Pair state: %d\n", id.c_str(),
                      static_cast<int>(state));
  // The scanning flag must be set too, so a scan that was not requested through this endpoint
  // starts no timer.
  if (static_cast<std::uint8_t>(state) == scanning_state && scanning_) {
    // The timer job does not touch the state itself; it posts the check, which then runs in turn
    // with the other handlers.
    verification_ = hvx::util::start_async_job([this] { post([this] { on_verify_pairing(); }); },
                                               std::chrono::seconds(scan_duration_));
    hvx::util::log_info("[vpp_bt_speakerphone::handlePairingStateChange %s] Scanning started.\n", id.c_str());
  } else if (has_paired_ != (paired != 0)) {
    // Updated before the route is set, so has_paired_device() already gives the new answer. Only
    // the step between none and some counts: a mask going from 0x1 to 0x3 sets nothing.
    has_paired_ = paired != 0;
    hvx::router::set(path(vortelpp_paths::headset_pair_info));
  }
  walk_slots(walk::pairing, paired, paired_);
  hvx::util::log_info(
      "[vpp_bt_speakerphone::handlePairingStateChange %s] changed pair source. Paired source indexes: 0x%08X\n",
      id.c_str(), changed);
}

// Runs once the scan period is over. The flag is cleared in either case, so later scan results no
// longer lead to a pairing.
void vortelpp_bt_speakerphone::on_verify_pairing() {
  if (!connected_during_scan_) {
    hvx::util::log_info("[vpp_bt_speakerphone::on_verify_pairing %s] BT not connected. Will send time out.\n",
                        route_id().c_str());
    broadcast_state(VortelPPBTSpeakerphone::TIMEOUT);
  }
  scanning_ = false;
}

}  // namespace hvx::devices
