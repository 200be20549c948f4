// The speakerphone pairing endpoint of a dock (0x0306): a PAIR command scans and pairs the first
// peripheral the catalog allows behind a dock, CANCEL stops, UNPAIR unpairs every slot; results
// and every later pairing and connection change of the dock's 32 slots come as broadcasts of the
// state. A scan the dock reports running is checked once its period ends: without a connection
// by then, TIMEOUT.
#pragma once

#include <map>
#include <memory>

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/speakerphone_feature.h"
#include "common/util/async_job.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

class vortelpp_catalog;

class vortelpp_bt_speakerphone final : public vortel_endpoint_frame {
 public:
  vortelpp_bt_speakerphone(vortelpp::Feature0306iBTSpeakerPhone& feature, std::string id,
                           const vortelpp_catalog& catalog, hvx::router::protobuf_responder& device,
                           action_fifo& worker);
  ~vortelpp_bt_speakerphone() override;

  void unregister_routes() override { remove_all(); }
  bool has_paired_device() const override { return has_paired_; }

 private:
  using slots = std::map<std::uint8_t, vortelpp::BluetoothInfo>;
  enum class walk { connection, pairing };

  status pair_bt_handler(request_ptr request);
  void start_scan(hvx::protocol::devices::VortelPPBTSpeakerphone& message);
  void unpair_all(hvx::protocol::devices::VortelPPBTSpeakerphone& message);
  void handleScanResult(const vortelpp::BluetoothInfo& info);
  void handleConnectionStateChange(std::uint32_t connected, std::uint32_t changed);
  void handlePairingStateChange(vortelpp::PairingState state, std::uint32_t paired, std::uint32_t changed);
  void on_verify_pairing();
  // Reports every slot whose device differs from the last report as lost and found.
  void walk_slots(walk which, std::uint32_t mask, slots& known);
  void broadcast_state(hvx::protocol::devices::VortelPPBTSpeakerphone& message,
                       hvx::protocol::devices::VortelPPBTSpeakerphone::BTState state);
  void broadcast_state(hvx::protocol::devices::VortelPPBTSpeakerphone::BTState state);

  vortelpp::Feature0306iBTSpeakerPhone* feature_;
  const vortelpp_catalog* catalog_;
  std::uint16_t scan_duration_ = 120;
  std::unique_ptr<hvx::util::async_job> verification_;
  bool scanning_ = false;
  bool connected_during_scan_ = false;
  bool has_paired_ = false;
  slots paired_;
  slots connected_;
};

}  // namespace hvx::devices
