// The rows of the receiver table. Ids and names are those of the maker's product line; what
// the family relies on is their relations: twin rows share a codename, the Halvo rows have
// update method 8, both product ids of the dual-PID receiver have rows of kind 3, and the
// presenters' receivers come only with their flag.
#include "agent/devices/receivers/dongle_catalog.h"

namespace hvx::devices {
namespace {

constexpr std::uint16_t V = receiver_vendor_id;

struct names {
  const char* codename;
  const char* product;
  const char* firmware;
  const char* model;
};

dongle_nameplate row(product_kind kind, std::uint16_t pid, const names& n, std::uint32_t update_method,
                     std::int32_t visibility) {
  dongle_nameplate r;
  r.vendor_id = V;
  r.product_id = pid;
  r.kind = kind;
  r.codename = n.codename;
  r.display_name = n.product;
  r.firmware_name = n.firmware;
  r.model_name = n.model;
  r.update_mode = update_method;
  r.visibility = visibility;
  return r;
}

fw_component halvo_component() { return {"dongle", "HalvoDongleUpdater", {}, 2, 0, 0, false}; }

void halvo(std::vector<dongle_nameplate>& out, std::uint16_t pid, std::uint16_t boot_pid, const names& n,
           std::uint16_t headset_id, std::uint8_t headset_flag, std::uint32_t market) {
  dongle_nameplate normal = row(kinds::headset_receiver, pid, n, receiver_update_methods::halvo, listed);
  normal.firmware_components = {halvo_component()};
  normal.headset_id = headset_id;
  normal.headset_flag = headset_flag;
  normal.market_type = market;
  out.push_back(normal);
  dongle_nameplate boot = row(kinds::headset_receiver_update, boot_pid, n, receiver_update_methods::halvo, supported);
  boot.firmware_components = {halvo_component()};
  boot.headset_id = headset_id;
  boot.headset_flag = headset_flag;
  boot.market_type = market;
  out.push_back(boot);
}

}  // namespace

std::vector<dongle_nameplate> build_receiver_rows(bool presenters) {
  std::vector<dongle_nameplate> out;
  // The six Halvo headset receivers and their bootloaders.
  halvo(out, 0xA101, 0xA111, {"Trevvan", "Trevvan Receiver", "trevvan_dongle", "HX-TR1"}, 0x0A01, 1, 0);
  halvo(out, 0xA102, 0xA112, {"TrevvanPlus", "Trevvan Plus Receiver", "trevvan_plus_dongle", "HX-TR2"}, 0x0A02, 1, 0);
  halvo(out, 0xA103, 0xA113, {"Ulver", "Ulver Receiver", "ulver_dongle", "HX-UL1"}, 0x0A03, 0, 1);
  halvo(out, 0xA104, 0xA114, {"Vessick", "Vessick Receiver", "vessick_dongle", "HX-VS1"}, 0x0A04, 0, 1);
  halvo(out, 0xA105, 0xA115, {"Orrin", "Orrin Receiver", "orrin_dongle", "HX-OR1"}, 0x0A05, 2, 0);
  halvo(out, 0xA106, 0xA116, {"Kesta", "Kesta Receiver", "kesta_dongle", "HX-KS1"}, 0x0A06, 2, 2);

  // The Plenko receiver under both of its product ids.
  for (std::uint16_t pid : {std::uint16_t{0xA201}, std::uint16_t{0xA202}}) {
    dongle_nameplate plenko =
        row(kinds::headset_receiver, pid, {"Plenko", "Plenko Receiver", "plenko_dongle", "HX-PL1"},
            receiver_update_methods::plenko, pid == 0xA201 ? listed : supported);
    plenko.min_firmware_version = "1.19";
    plenko.firmware_components = {{"plenko_dongle", "PlenkoUpdater", {"plenko"}, 2, 0, 0, false}};
    plenko.color_code = 1;
    plenko.headset_id = 0x0B01;
    plenko.headset_flag = 1;
    out.push_back(plenko);
  }

  // The Zintra receiver in three editions, and its bootloader.
  const names zintra{"Zintra", "Zintra Receiver", "zintra_receiver", "HX-ZN1"};
  const fw_component zintra_main{"receiver", "VexoUpdater", {"zintra"}, 2, 0, 0, false};
  const std::uint8_t zintra_slots[3] = {6, 2, 2};
  for (std::uint8_t edition = 0; edition < 3; ++edition) {
    dongle_nameplate r = row(kinds::vexo_receiver, 0xA301, zintra, 2, edition == 0 ? listed : supported);
    r.edition = edition;
    r.pairing_slot_count = zintra_slots[edition];
    r.firmware_components = {zintra_main};
    if (edition == 2) r.model_name = "HX-ZN2";
    out.push_back(r);
  }
  dongle_nameplate zintra_boot = row(kinds::vexo_receiver_update, 0xA311, zintra, 2, supported);
  zintra_boot.pairing_slot_count = 6;
  zintra_boot.firmware_components = {zintra_main};
  out.push_back(zintra_boot);

  // The receiver built into the Drosk dock, and its bootloader.
  const names brindle{dock_receiver_codename, "Drosk Dock Receiver", "brindle_receiver", "HX-BR1"};
  const std::vector<fw_component> brindle_components = {
      {"brindleMainFirmware", "VexoUpdater", {"brindle_main"}, 2, 0, 0, true},
      {"brindleSoftFirmware", "VexoUpdater", {"brindle_soft"}, 2, 0, 0, false}};
  dongle_nameplate dock = row(kinds::vexo_receiver, 0xA321, brindle, receiver_update_methods::dock_receiver, hidden);
  dock.pairing_slot_count = 2;
  dock.firmware_components = brindle_components;
  dock.market_type = 1;
  out.push_back(dock);
  dongle_nameplate dock_boot =
      row(kinds::vexo_receiver_update, 0xA322, brindle, receiver_update_methods::dock_receiver, hidden);
  dock_boot.pairing_slot_count = 2;
  dock_boot.firmware_components = brindle_components;
  dock_boot.market_type = 1;
  out.push_back(dock_boot);

  // Three Plexor receivers.
  const names plexor[3] = {{"Plexor", "Plexor Receiver", "plexor_receiver", "HX-PX1"},
                           {"PlexorNano", "Plexor Nano Receiver", "plexor_nano_receiver", "HX-PX2"},
                           {"PlexorPro", "Plexor Pro Receiver", "plexor_pro_receiver", "HX-PX3"}};
  const std::uint16_t plexor_pids[3] = {0xA401, 0xA402, 0xA403};
  for (int i = 0; i < 3; ++i) {
    dongle_nameplate r = row(kinds::vexo_receiver, plexor_pids[i], plexor[i], 0, i == 0 ? listed : supported);
    r.pairing_slot_count = 6;
    out.push_back(r);
  }

  if (presenters) {
    const names remotes[2] = {{"Spindra", "Spindra Presenter Receiver", "", "HX-SP1"},
                              {"SpindraPro", "Spindra Pro Presenter Receiver", "", "HX-SP2"}};
    const std::uint16_t remote_pids[2] = {0xA501, 0xA502};
    for (int i = 0; i < 2; ++i) {
      dongle_nameplate r = row(kinds::vexo_receiver, remote_pids[i], remotes[i], 0, supported);
      r.pairing_slot_count = 1;
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace hvx::devices
