// Emulated Vortel products for the device emulator. The bytes are the devices' side of the
// protocol, written here from its tables; nothing of the agent's protocol library is used.
#include "agent/devices/vortel/emulation/emulated_vortel.h"

#include <cstdio>
#include <stdexcept>

#include "agent/devices/framework/core/device_topology.h"

namespace hvx::devices::vortel_emulation {

namespace {

using json = nlohmann::json;
using bytes = std::vector<std::uint8_t>;

// Turns catalog rows and emulated_headset descriptions into the JSON entries a scenario consists
// of. emulated_features derives the feature list from a row, vortel_member adds the scripted
// answers and identity to it, and the product builders wrap that member in HID, USB, Bluetooth and
// audio entries. A dock or a pair of earbuds embeds a second member through bridged_peripheral,
// and standard_scenarios joins the products into one scenario. No state is kept between calls; an
// address of the wrong length, a dock without ports and an unknown row key are reported with
// std::invalid_argument. Several builders reach back into their entries by position, so the order
// of the pushes matters.
std::string hex(const bytes& data) {
  std::string out;
  char two[3];
  for (auto b : data) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// Upper-case and padded to four digits, so 0x1A becomes "001A". The buffer holds all eight
// characters only up to seven digits; packet tags need four.
std::string hex4(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// One vendor collection with one input and one output report of `payload` bytes after its id.
std::string report_descriptor(std::uint16_t page, std::uint16_t usage, std::uint8_t report_id, int payload) {
  // The page goes in low byte first: 0xFF53 is written as 53 ff.
  bytes d{0x06, static_cast<std::uint8_t>(page & 0xFF), static_cast<std::uint8_t>(page >> 8)};
  // A usage up to 0xFF takes the one-byte form of the item, a larger one such as 0x0404 the
  // two-byte form. The prefix byte must match the number of bytes that follow, or the rest of the
  // descriptor is misread.
  if (usage <= 0xFF) {
    d.insert(d.end(), {0x09, static_cast<std::uint8_t>(usage)});
  } else {
    d.insert(d.end(), {0x0A, static_cast<std::uint8_t>(usage & 0xFF), static_cast<std::uint8_t>(usage >> 8)});
  }
  // The size must fit one byte, so payload may be at most 255. The same n is used for the input
  // and the output report, and the report id is not counted in it.
  const auto n = static_cast<std::uint8_t>(payload);
  d.insert(d.end(), {0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x85, report_id, 0x95, n, 0x09, 0x01,
                     0x81, 0x02, 0x95, n, 0x09, 0x01, 0x91, 0x02, 0xC0});
  return hex(d);
}

// The device information answer: model id, hardware revision, colour code, flags.
std::string hardware_text(const vortelpp_nameplate& row, const emulated_headset& h) {
  return hex({row.model_id, h.hardware_revision, 0x00, 0x01, static_cast<std::uint8_t>(h.right ? 0x01 : 0x00)});
}

// A zero byte stands between the minor version and the build: the default 1.2.10 gives "0102000a".
std::string firmware_text(const emulated_headset& h) { return hex({h.firmware[0], h.firmware[1], 0x00, h.firmware[2]}); }

std::string display_product(const vortelpp_nameplate& row, const emulated_headset& h) {
  return h.product.empty() ? row.display_name : h.product;
}

// The argument "what" names the key that holds the value. In this file "value" is used for a
// function that another entry refers to with "stores", and "answer" for the remaining ones.
json function(const char* feature, int number, const char* what, json value) {
  return json{{"feature", feature}, {"function", number}, {what, std::move(value)}};
}

// Each audio device has one stream in one direction, so a headset needs two of these. The
// transport is a four-character code, which is why "usb " ends in a space.
json audio_entry(const std::string& id, int object, const std::string& uid, const char* transport, bool input) {
  return {{"id", id},
          {"kind", "audio"},
          {"object_id", object},
          {"uid", uid},
          {"transport", transport},
          {"input_streams", input ? 1 : 0},
          {"output_streams", input ? 0 : 1}};
}

// A Bluetooth address as the paired record carries it.
bytes address_bytes(const std::string& address) {
  bytes out;
  // The step of three skips the separator after each pair of digits: the 17 characters of
  // "00-1b-66-a0-00-02" are read at 0, 3, 6, 9, 12 and 15 and give six bytes.
  for (std::size_t i = 0; i + 2 <= address.size(); i += 3) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(address.substr(i, 2), nullptr, 16)));
  }
  // An empty or shortened address ends here, so a headset bridged by a dock must have its address
  // set.
  if (out.size() != 6) throw std::invalid_argument("an address has six bytes: " + address);
  return out;
}

json usb_hub(const std::string& id, int product_id, std::vector<int> ports) {
  return {{"id", id}, {"kind", "usb"}, {"vendor_id", dock_hubs::maker_vendor_id}, {"product_id", product_id},
          {"ports", std::move(ports)}, {"bcd_device", 0x0110}};
}

}  // namespace

std::vector<std::string> emulated_features(const vortelpp_nameplate& r) {
  // This feature does not depend on the row; the list is therefore never empty.
  std::vector<std::string> f{"0100"};
  // Appends the ids when the condition holds. The order of the calls is the order of the ids in
  // the "features" member.
  auto add = [&](bool when, std::initializer_list<const char*> ids) {
    if (when) f.insert(f.end(), ids.begin(), ids.end());
  };
  const int kind = r.kind;
  add(r.battery_status, {"0104"});
  add(r.battery_saver, {"0618"});
  add(r.device_rename, {"0101"});
  add(r.voice_prompt_language, {"0109"});
  add(r.sleep_timer || r.deep_sleep_timer, {"0108"});
  // Only the kinds 2 to 5 bring the feature; 1 or 6 leaves it out.
  add(r.eq_kind >= 2 && r.eq_kind <= 5, {"0201"});
  add(r.in_ear_detection || r.auto_pause, {"0613"});
  add(r.auto_answer, {"060F"});
  add(r.auto_mute, {"0610"});
  add(r.anti_startle, {"060C"});
  add(r.noise_exposure, {"060D"});
  add(r.noise_reduction || r.noise_reduction_level, {"060E"});
  // Rows of kind 11 skip this block and are left with the features their flags bring. A row of
  // kind 10, for example, gets 0500, 0502, 0501, 0003 and 0614 here, plus 063D if it has a button
  // configuration.
  if (kind != 11) {
    add(kind == 12, {"010D", "010C", "010F", "0306"});
    add(kind != 12, {"0500", "0502"});
    add(r.button_config, {"063D"});
    add(kind == 9 || kind == 10, {"0501"});
    add(kind == 10 || kind == 12, {"0003"});
    add(kind == 10, {"0614"});
  }
  add(r.dongle_connection_priority, {"0505"});
  add(r.touch_sensor, {"0111"});
  add(r.personalized_eq, {"0514", "0504"});
  add(r.silent_fw_transfer, {"010A"});
  add(r.mic_eq || r.immersive_call, {"020D"});
  add(r.wind_detection, {"0116"});
  return f;
}

// The feature list decides which functions are scripted. Some features, 0201 and 0613 among them,
// are only listed and get no function entry here, so a scenario that needs their answers has to
// append them, as a caller may do on the returned member.
json vortel_member(const vortelpp_nameplate& row, const emulated_headset& h) {
  json features = json::array();
  for (const auto& id : emulated_features(row)) features.push_back({{"id", id}});
  json functions = json::array();
  // Searches the list built above, so that list must be complete before the first check.
  auto has = [&](const char* id) {
    for (const auto& f : features)
      if (f["id"] == id) return true;
    return false;
  };
  if (has("0104")) functions.push_back(function("0104", 0, "answer", "555001"));
  if (has("0108")) {
    // A row with long_sleep answers with six bytes instead of one.
    functions.push_back(function("0108", 0, "value", row.long_sleep ? "1e0000010000" : "1e"));
    // "stores" gives the number of the function, within the same feature, whose "value" this one
    // sets. Renumbering one of the two means changing the other.
    functions.push_back(json{{"feature", "0108"}, {"function", 1}, {"stores", 0}, {"event", 0}});
  }
  if (has("0109")) {
    functions.push_back(function("0109", 1, "answer", "00"));
    functions.push_back(function("0109", 4, "answer", "00000005"));
  }
  if (has("0502")) {
    functions.push_back(function("0502", 0, "value", "00"));
    functions.push_back(json{{"feature", "0502"}, {"function", 1}, {"stores", 0}});
    functions.push_back(function("0502", 2, "value", "01"));
    functions.push_back(json{{"feature", "0502"}, {"function", 3}, {"stores", 2}});
    functions.push_back(function("0502", 4, "answer", ""));
    functions.push_back(function("0502", 5, "value", "00"));
    functions.push_back(json{{"feature", "0502"}, {"function", 6}, {"stores", 5}});
  }
  // Only function 0 is scripted. A scenario with paired hosts adds the rows for them itself, as
  // the connection history benchmark does.
  if (has("0501")) functions.push_back(function("0501", 0, "answer", "01"));
  if (has("010D")) {
    functions.push_back(function("010D", 0, "answer", "00"));
    functions.push_back(function("010D", 1, "answer", ""));
  }
  if (has("010F")) {
    functions.push_back(function("010F", 0, "answer", "00"));
    functions.push_back(function("010F", 1, "answer", ""));
  }
  if (has("010C")) {
    functions.push_back(function("010C", 0, "answer", ""));
    functions.push_back(function("010C", 1, "answer", "00"));
    functions.push_back(function("010C", 3, "value", "24"));
    functions.push_back(json{{"feature", "010C"}, {"function", 5}, {"stores", 3}});
  }
  for (const char* id : {"0505", "0111"}) {
    if (!has(id)) continue;
    functions.push_back(function(id, 0, "value", "01"));
    functions.push_back(json{{"feature", id}, {"function", 1}, {"stores", 0}});
  }
  // The inner braces around the firmware text make it a list with one element.
  json member{{"features", features},
              {"info", {{"hardware", hardware_text(row, h)}, {"serial", h.serial}, {"firmware", {firmware_text(h)}}}},
              {"functions", functions}};
  if (has("0101")) member["name"] = {{"max_length", 60}, {"text", ""}};  // a 60-byte field, no name yet
  // A row without a packet tag leaves the member out, so readers of "tag" must expect it to be
  // missing.
  if (row.packet_tag != 0) member["tag"] = hex4(row.packet_tag);
  if (has("010A")) member["dfu"] = {{"chunk_size", 256}, {"preparation_time", 20}, {"signature_type", 1}};
  return member;
}

std::vector<json> wired_headset(const vortelpp_nameplate& row, const emulated_headset& h, int audio_object) {
  const auto product = display_product(row, h);
  // One byte of the longest report is the report id: a maximum of 64 leaves a payload of 63. The
  // entry's report size and the descriptor must both use this number.
  const int payload = row.max_report_length - 1;
  std::vector<json> entries;
  entries.push_back({{"id", h.id},
                     {"kind", "hid"},
                     {"vendor_id", row.vendor_id},
                     {"product_id", row.product_id},
                     {"ports", h.ports},
                     {"serial", h.serial},
                     {"product", product},
                     {"report_size", payload},
                     {"report_descriptor",
                      report_descriptor(0xFF53, 0x0404, static_cast<std::uint8_t>(row.packet_tag >> 8), payload)},
                     {"present", h.present},
                     {"personality", "vortel"},
                     {"vortel", vortel_member(row, h)}});
  entries.push_back({{"id", h.id + "-usb"},
                     {"kind", "usb"},
                     {"vendor_id", row.vendor_id},
                     {"product_id", row.product_id},
                     {"ports", h.ports},
                     {"serial", h.serial},
                     {"product", product},
                     {"bcd_device", 0x0102},
                     {"present", h.present}});
  if (h.audio) {
    // Built from the same product text and serial as the HID and USB entries. The suffixes ":1"
    // and ":2" added below keep the microphone's uid apart from the speaker's.
    const std::string engine = std::string("AppleUSBAudioEngine:") + audio_engine_maker + ":" + product + ":" + h.serial;
    entries.push_back(audio_entry(h.id + "-mic", audio_object + 1, engine + ":1", "usb ", true));
    entries.push_back(audio_entry(h.id + "-speaker", audio_object + 2, engine + ":2", "usb ", false));
    // Positions 2 and 3 are the microphone and speaker because the HID and USB entries were pushed
    // first. An entry inserted before them would shift these indexes.
    entries[2]["present"] = entries[3]["present"] = h.present;
  }
  return entries;
}

std::vector<json> bluetooth_headset(const vortelpp_nameplate& row, const emulated_headset& h, int audio_object) {
  // A row without channels falls back to channel 1. The one number chosen goes into both the
  // serial port and the channel list, which have to agree.
  const int channel = row.rfcomm_channels.empty() ? 1 : row.rfcomm_channels.front();
  std::vector<json> entries;
  entries.push_back({{"id", h.id},
                     {"kind", "bluetooth"},
                     {"address", h.address},
                     {"name", display_product(row, h)},
                     {"pnp", {{"vendor_id", row.vendor_id}, {"product_id", row.product_id}}},
                     {"serial_port", {{"channel", channel}}},
                     {"rfcomm_channels", {channel}},
                     {"present", h.present},
                     {"personality", "vortel"},
                     {"vortel", vortel_member(row, h)}});
  if (h.audio) {
    entries.push_back(audio_entry(h.id + "-mic", audio_object + 1, h.address + ":input", "blue", true));
    entries.push_back(audio_entry(h.id + "-speaker", audio_object + 2, h.address + ":output", "blue", false));
    // The indexes are one lower than for a wired headset, since there is only one entry before the
    // audio devices.
    entries[1]["present"] = entries[2]["present"] = h.present;
  }
  return entries;
}

json bridged_peripheral(const vortelpp_nameplate& row, const emulated_headset& h, int index) {
  auto member = vortel_member(row, h);
  // A bridged peripheral is identified by its index and carries no tag of its own. Erasing a key
  // that is absent does nothing, so rows without a tag work as well.
  member.erase("tag");
  return {{"index", index}, {"connected", true}, {"vortel", member}};
}

std::vector<json> dock(const vortelpp_catalog& catalog, const vortelpp_nameplate& row, const emulated_headset& d,
                       const vortelpp_nameplate& bridged_row, const emulated_headset& bridged, int audio_object) {
  // All port chains of the dock are extensions of these ports.
  if (d.ports.empty()) throw std::invalid_argument("a dock needs its ports");
  // Appends to a copy of the dock's ports. For a dock at {2} the outer hub is at {2}, the inner
  // one at {2, 1}, the headset interface and USB device at {2, 1, 1}, the other two hub chips at
  // {2, 1, 2} and {2, 1, 3}, and the power-delivery chip at {2, 2}.
  auto below = [&](std::initializer_list<int> more) {
    std::vector<int> ports = d.ports;
    ports.insert(ports.end(), more);
    return ports;
  };
  // The dock's two hubs: the outer one at the dock's ports, the inner one below it.
  std::vector<json> entries{usb_hub(d.id + "-hub-outer", dock_hubs::vortel_dock_hub_ids[0], d.ports),
                            usb_hub(d.id + "-hub-inner", dock_hubs::vortel_dock_hub_ids[1], below({1}))};
  const int payload = row.max_report_length - 1;
  auto member = vortel_member(row, d);
  bytes record = address_bytes(bridged.address);
  // Unlike in the report descriptor, the high byte comes first here. With the six address bytes,
  // four id bytes and the closing zero the record is 11 bytes long.
  record.insert(record.end(), {static_cast<std::uint8_t>(bridged_row.vendor_id >> 8),
                               static_cast<std::uint8_t>(bridged_row.vendor_id & 0xFF),
                               static_cast<std::uint8_t>(bridged_row.product_id >> 8),
                               static_cast<std::uint8_t>(bridged_row.product_id & 0xFF), 0x00});
  // The bridged headset is described twice, as a peripheral here and as a slot record below. Both
  // come from the same row and description, so they name the same product.
  member["bridge"] = {{"mtu", 64}, {"transport", 0}, {"peripherals", {bridged_peripheral(bridged_row, bridged, 2)}}};
  member["speakerphone"] = {{"slots", {{{"slot", 2}, {"record", hex(record)}, {"connected", true}}}}};
  entries.push_back({{"id", d.id},
                     {"kind", "hid"},
                     {"vendor_id", row.vendor_id},
                     {"product_id", row.product_id},
                     {"ports", below({1, 1})},
                     {"serial", d.serial},
                     {"product", display_product(row, d)},
                     {"report_size", payload},
                     {"report_descriptor",
                      report_descriptor(0xFFA0, 0x0001, static_cast<std::uint8_t>(row.packet_tag >> 8), payload)},
                     {"present", d.present},
                     {"personality", "vortel"},
                     {"vortel", member}});
  // The hub chips' own interfaces where the dock looks for them: the main hub is the inner
  // hub's interface, the audio and the third hub hang below the inner hub.
  const std::pair<const char*, std::vector<int>> chips[] = {
      {"MHUB5411S", below({1})}, {"AHUB5411S", below({1, 2})}, {"HHUB5411S", below({1, 3})}};
  for (const auto& [key, ports] : chips) {
    // A chip key missing from the catalog throws here, and no dock is returned at all.
    const auto chip = usb_row(catalog, key, kinds::no_product);
    entries.push_back({{"id", d.id + "-" + key},
                       {"kind", "hid"},
                       {"vendor_id", chip.vendor_id},
                       {"product_id", chip.product_id},
                       {"ports", ports},
                       {"serial", d.serial},
                       {"report_descriptor", report_descriptor(0xFFDA, 0x00DA, 0x01, 63)},
                       {"present", d.present}});
  }
  // Its USB device with the speakerphone's microphone and speaker.
  entries.push_back({{"id", d.id + "-usb"},
                     {"kind", "usb"},
                     {"vendor_id", row.vendor_id},
                     {"product_id", row.product_id},
                     {"ports", below({1, 1})},
                     {"serial", d.serial},
                     {"product", display_product(row, d)},
                     {"bcd_device", 0x0104},
                     {"present", d.present}});
  if (d.audio) {
    const std::string engine =
        std::string("AppleUSBAudioEngine:") + audio_engine_maker + ":" + display_product(row, d) + ":" + d.serial;
    // Presence is set on each entry before it is pushed, so no index into the longer dock list is
    // needed. With a base of 130 the object ids are 131 and 132.
    for (auto [suffix, object, input] : {std::tuple{"-mic", 1, true}, {"-speaker", 2, false}}) {
      auto audio = audio_entry(d.id + suffix, audio_object + object, engine + (input ? ":1" : ":2"), "usb ", input);
      audio["present"] = d.present;
      entries.push_back(audio);
    }
  }
  // The power-delivery chip is the first auxiliary row, so that list must not be empty.
  const auto& pd = catalog.auxiliary_rows().front();
  entries.push_back({{"id", d.id + "-pd"},
                     {"kind", "usb"},
                     {"vendor_id", pd.vendor_id},
                     {"product_id", pd.product_id},
                     {"ports", below({2})},
                     {"bcd_device", 0x0214},
                     {"present", d.present}});
  return entries;
}

std::vector<json> earbuds(const vortelpp_nameplate& row, const vortelpp_nameplate& secondary,
                          const emulated_headset& primary, const std::string& secondary_serial, int audio_object) {
  auto entries = bluetooth_headset(row, primary, audio_object);
  // The secondary shares the primary's firmware, hardware revision and other fields; only its
  // serial and side differ. Changes to the primary must be made before this copy to reach both.
  emulated_headset other = primary;
  other.serial = secondary_serial;
  other.right = !primary.right;  // the pair's other side
  // The main entry is the first one bluetooth_headset pushes. The reference stays valid because
  // nothing is added to the vector after it is taken.
  auto& member = entries[0]["vortel"];
  member["bridge"] = {{"mtu", 64}, {"transport", 0}, {"peripherals", {bridged_peripheral(secondary, other, 1)}}};
  // Must equal the index handed to bridged_peripheral above, which is how the secondary is found
  // behind the bridge.
  member["earbuds"] = {{"secondary", 1}};
  return entries;
}

// Both the codename and the kind have to match, as one codename may appear with different kinds.
// The row is returned by value, and a miss throws instead of giving an empty row.
vortelpp_nameplate usb_row(const vortelpp_catalog& catalog, const std::string& key, int kind) {
  for (const auto& row : catalog.usb_rows()) {
    if (row.codename == key && row.kind == kind) return row;
  }
  throw std::invalid_argument("no USB row " + key);
}

vortelpp_nameplate bluetooth_row(const vortelpp_catalog& catalog, const std::string& key, bool with_ids) {
  for (const auto& row : catalog.bluetooth_rows()) {
    // with_ids selects between rows with a nonzero vendor id and rows where it is 0. Receiver
    // editions are passed over in both cases.
    if (row.codename == key && (row.vendor_id != 0) == with_ids && !row.receiver_edition) return row;
  }
  throw std::invalid_argument("no Bluetooth row " + key);
}

std::map<std::string, json> standard_scenarios(const vortelpp_catalog& catalog) {
  std::vector<json> devices;
  // Flattens the entries of each product into one list, which the scenario holds as its "devices".
  auto add = [&](const std::vector<json>& entries) { devices.insert(devices.end(), entries.begin(), entries.end()); };

  emulated_headset wired{"hollin", {1}, "", "HL-0001"};
  // Each product uses its base plus 1 and plus 2 for audio objects, so the bases 100, 110, 120 and
  // 130 must stay at least 2 apart. Ports and addresses differ between the products for the same
  // reason.
  add(wired_headset(usb_row(catalog, "Hollin", kinds::vortel_headset), wired, 100));

  emulated_headset bt{"trevvan", {}, "00-1b-66-a0-00-01", "TV-0001"};
  add(bluetooth_headset(bluetooth_row(catalog, "Trevvan"), bt, 110));

  emulated_headset docked{"zubrik", {2}, "", "ZB-0001"};
  // The id is empty because a bridged headset has no entry of its own. The address is needed for
  // the dock's slot record.
  emulated_headset bridged{"", {}, "00-1b-66-a0-00-02", "TV-0002"};
  bridged.firmware[2] = 12;
  add(dock(catalog, usb_row(catalog, "Zubrik", kinds::vortel_dock), docked, bluetooth_row(catalog, "Trevvan"), bridged,
           130));

  emulated_headset buds{"tovalk", {}, "00-1b-66-b0-00-01", "TK-0001"};
  // Version 6.23.0 becomes "06170000" in the firmware text. The secondary earbud gets it too,
  // through the copy made in earbuds.
  buds.firmware[0] = 6;
  buds.firmware[1] = 23;
  buds.firmware[2] = 0;
  add(earbuds(bluetooth_row(catalog, "Tovalk"), catalog.secondary_rows().front(), buds, "TK-0002", 120));

  return {{"headset.json", json{{"devices", devices}}}};
}

}  // namespace hvx::devices::vortel_emulation
