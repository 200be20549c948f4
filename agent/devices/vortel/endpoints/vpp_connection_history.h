// The connection history endpoint (0x0501): the hosts the headset has paired, with their names,
// kinds, connection and A2DP mute; removing a host, muting one (remembered per headset under
// "vpp_bt_mute" and applied again whenever that host connects) and the number connected; a
// broadcast whenever a host connects or leaves. Host names are cached per address under
// "connectionNames" of the user's encrypted settings, shared by every headset.
#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/headset_audio_features.h"

namespace hvx::protocol::wireless {
class DeviceConnection;
}

namespace hvx::devices {

class vpp_connection_history final : public vortel_endpoint_frame {
 public:
  // Of the identifier pairs (first, second), the first whose second is the key's identifier
  // names the entry read when the headset's own has no mute list.
  vpp_connection_history(std::string id, device_key key, vortelpp::Feature0501iHeadsetBtConnInfo* feature,
                         const std::vector<std::pair<std::string, std::string>>& identifier_pairs,
                         hvx::router::protobuf_responder& device, action_fifo& worker);

  void unregister_routes() override { remove_all(); }
  void on_connection_event(const hardware_device::BluetoothAddress& address, bool connected) override {
    on_device_connection(address, connected);
  }
  void on_device_connection(hardware_device::BluetoothAddress address, bool connected);

 private:
  status connection_history_list(request_ptr request);
  status remove_from_history(request_ptr request);
  status mute_status(request_ptr request);
  status connected_num(request_ptr request);

  bool collect_device_data(const hardware_device::BluetoothAddress& address, bool connected,
                           hvx::protocol::wireless::DeviceConnection& record, std::string& error);
  std::string device_name(const hardware_device::BluetoothAddress& address, bool connected);
  void load_mute_list();
  void save_mute_list();

  const device_key key_;
  vortelpp::Feature0501iHeadsetBtConnInfo* feature_;
  std::optional<device_key> fallback_key_;
  std::set<hardware_device::BluetoothAddress> muted_;
};

}  // namespace hvx::devices
