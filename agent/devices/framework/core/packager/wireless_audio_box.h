// The box of one true wireless headset: a primary earbud, a secondary earbud
// and the USB receiver they talk through, shown to clients as one headset.
// The ready primary speaks for the box, else the ready receiver.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/devices/framework/core/packager/item_entries.h"
#include "agent/devices/framework/core/provisioning.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/sync_accessory.pb.h"

namespace hvx::packager {

// Gathers up to three components, each in its own owning slot, and describes them through the
// virtual fill methods, which write into a message the caller passes in. The two derived classes
// keep what is particular to an earbud or to the receiver, and the box chooses through speaker()
// which component speaks. Filling a slot and announcing it are separate calls, so a box can hold
// items that clients have not been told about yet.
class wireless_audio_box_component {
 public:
  virtual ~wireless_audio_box_component() = default;
  // Deleting the copy operations also suppresses the implicit moves, so a component stays at the
  // address where it was built and a pointer to it holds until its slot is reset or refilled.
  wireless_audio_box_component(const wireless_audio_box_component&) = delete;
  wireless_audio_box_component& operator=(const wireless_audio_box_component&) = delete;

  // Not pure, unlike fill_dfu_info: a new component type that does not override it still compiles
  // and gives only what the base body fills.
  virtual void fill_device(hvx::protocol::devices::Device& device) const;
  virtual void fill_accessory(hvx::protocol::sync_brakmor::Accessory& accessory) const;
  virtual void fill_dfu_info(hvx::protocol::dfu::Info& info) const = 0;
  virtual bool is_market_b2b() const = 0;

  // Sets the flag and the interface's present, connected and ready together.
  void set_ready(bool ready);

  std::string id;
  hvx::protocol::devices::DeviceInterface interface;
  bool update_available = false;
  bool update_critical = false;
  bool update_in_progress = false;
  // Change it through set_ready(): a direct write would leave the present, connected and ready
  // flags of the interface at their old values.
  bool ready = false;
  bool cadro_managed = false;

 protected:
  wireless_audio_box_component(std::string id, const item_entry& entry);
};

// No field here names the kind: which earbud it is follows from the box slot that holds it.
class audio_item_info : public wireless_audio_box_component {
 public:
  audio_item_info(std::string id, const vortelpp_item_entry& entry, hvx::protocol::devices::DeviceInterface interface);
  void fill_device(hvx::protocol::devices::Device& device) const override;
  void fill_accessory(hvx::protocol::sync_brakmor::Accessory& accessory) const override;
  void fill_dfu_info(hvx::protocol::dfu::Info& info) const override;
  bool is_market_b2b() const override { return nameplate.is_market_b2b(); }

  hvx::devices::nameplate nameplate;
  hvx::protocol::devices::Capabilities capabilities;
  std::string user_name;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
};

class receiver_info : public wireless_audio_box_component {
 public:
  receiver_info(std::string id, const dongle_item_entry& entry, hvx::protocol::devices::DeviceInterface interface);
  void fill_device(hvx::protocol::devices::Device& device) const override;
  void fill_accessory(hvx::protocol::sync_brakmor::Accessory& accessory) const override;
  void fill_dfu_info(hvx::protocol::dfu::Info& info) const override;
  bool is_market_b2b() const override { return nameplate.is_market_b2b(); }

  hvx::devices::nameplate nameplate;
  receiver_capability_flags capability_flags;
  hvx::protocol::wireless::Wireless wireless;
  bool behind_drosk_dock = false;
  bool pending_removal = false;
};

class wireless_audio_box {
 public:
  // The provider is kept as a plain pointer and not owned, so it must outlive the box.
  wireless_audio_box(std::string id, hvx::devices::provisioning_status_provider_interface& provider);
  // Broadcasts the removal when announced.
  ~wireless_audio_box();
  wireless_audio_box(const wireless_audio_box&) = delete;
  wireless_audio_box& operator=(const wireless_audio_box&) = delete;

  // Kinds 9 and 10 fill the primary slot, 11 the secondary; nothing is broadcast.
  void set_audio_item(const std::string& item_id, const vortelpp_item_entry& entry);
  void set_receiver(const std::string& item_id, const dongle_item_entry& entry);
  void remove_item(int kind);
  void announce_arrival(int kind);
  void announce_removal(int kind);
  void update_audio_item(const vortelpp_item_entry& entry);
  void update_receiver(const dongle_item_entry& entry);
  void update_earbuds(const true_wireless_update& update);

  // Looks at the slots and not at readiness: a box holding only a secondary earbud is not empty,
  // yet describe() gives nothing for it.
  bool is_empty() const { return !receiver_ && !primary_ && !secondary_; }
  // The description while the receiver or the primary is ready.
  std::optional<hvx::protocol::devices::Device> describe() const;
  // Given whether or not the primary is ready; an empty string means the slot is empty.
  std::string primary_id() const { return primary_ ? primary_->id : std::string(); }
  std::optional<accessory_record> make_accessory_record() const;
  const std::string& id() const { return id_; }

 private:
  const wireless_audio_box_component* speaker() const;
  // Asks speaker() afresh on each call, so no stored answer can go stale when a slot or a ready
  // flag changes.
  bool has_speaker() const { return speaker() != nullptr; }
  void render();
  void refresh();
  void notify_provider();
  void broadcast_change();
  // Points at the slot itself rather than at its content, so the caller can refill or reset it.
  // Kinds 9 and 10 share the primary slot, so one of them takes the place of the other.
  std::unique_ptr<audio_item_info>* audio_slot(int kind);

  std::unique_ptr<receiver_info> receiver_;
  std::unique_ptr<audio_item_info> primary_;
  std::unique_ptr<audio_item_info> secondary_;
  hvx::protocol::devices::Device device_;
  // Starts false, so a box destroyed before it was announced broadcasts no removal.
  bool announced_ = false;
  std::string id_;
  hvx::devices::provisioning_status_provider_interface* provider_;
};

// The interface of an earbud or of the receiver, rendered from its record.
hvx::protocol::devices::DeviceInterface render_earbud_interface(const std::string& item_id,
                                                                const vortelpp_item_entry& entry, bool ready);
hvx::protocol::devices::DeviceInterface render_receiver_interface(const std::string& item_id,
                                                                  const dongle_item_entry& entry, bool ready);

}  // namespace hvx::packager
