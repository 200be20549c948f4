// The host slots of a Vexo mouse or keyboard and the links between them: the list of the
// device's hosts ("/devices/%s/hosts_info"), and on a keyboard the mice linked to it
// ("/devices/%s/quorrel"). A keyboard's 8-bit link hash comes from its unit id; a mouse keeps
// its hash as the change-host cookie of every host slot. When the keyboard switches host,
// every linked mouse switches to its own host slot of the same name. Mice and keyboards find
// each other through the shared resolver.
#pragma once

#include <map>

#include "agent/actions/registries/veda_revava_resolver.h"
#include "agent/devices/vexo/protocol/host_features.h"
#include "agent/devices/vexo/responders/vexo_responder.h"

namespace hvx::devices {

namespace quorrel_paths {
inline constexpr const char* hosts_info = "/devices/%s/hosts_info";
inline constexpr const char* quorrel = "/devices/%s/quorrel";
}  // namespace quorrel_paths

// The link hash of a unit id's decimal text, folded from the start value; 0 is no hash.
std::uint8_t quorrel_hash(std::uint32_t unit_id, std::uint8_t start = 0);

class vexo_veda_revava : public vexo_responder {
 public:
  vexo_veda_revava(vexo::IHidDevice& device, bool is_keyboard, veda_revava_resolver& resolver,
                   const hvx::router::protobuf_responder& parent, action_fifo& worker);
  ~vexo_veda_revava() override;

  // Clears the device's link state (factory reset).
  bool reset();

 private:
  request_status on_hosts_info(request_ptr request);
  request_status on_quorrel(request_ptr request);
  bool populate_hash(std::uint32_t unit_id);
  bool populate_host_names();
  bool read_stored_cookies();
  void register_with_resolver();
  void host_change_event(std::uint8_t from, std::uint8_t to);
  bool set_device_hash(std::uint8_t hash);
  void perform_change_host(const std::string& name, std::uint8_t hash);

  bool registered_ = false;
  std::uint8_t hash_ = 0;
  std::map<std::uint8_t, std::string> host_names_;
  std::shared_ptr<vexo::Feature1814ChangeHost> change_host_;
  std::shared_ptr<vexo::Feature1815HostsInfo> hosts_info_;
  veda_revava_resolver& resolver_;
};

}  // namespace hvx::devices
