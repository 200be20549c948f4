// The receiver family's emulated devices.
#include "agent/devices/receivers/emulation/emulated_receivers.h"

#include "agent/devices/vexo/emulation/emulated_vexo.h"

namespace hvx::devices::emulation {

using json = nlohmann::json;

namespace {

// A vendor collection of usage page 0xFF00 with input and output reports 0x10 (6 bytes) and
// 0x11 (19 bytes); the usage byte tells the parent (1) from the child (2).
std::string receiver_descriptor(int usage) {
  return std::string("0600ff09")
      .append(usage == 1 ? "01" : "02")
      .append("a1018510750895061500"
              "26ff000901810009019100"
              "851195130901810009019100c0");
}

// The headset receivers' vendor collection (page 0xFFA0, usage 1) with reports 2, 3, 4 and 6
// of 6 bytes each way, and their second collection (page 0xFF53, usage 0x0404).
std::string headset_vendor_descriptor() {
  std::string d = "06a0ff0901a101";
  for (const char* id : {"02", "03", "04", "06"})
    d += std::string("85") + id + "75089506150026ff000901810009019100";
  return d + "c0";
}
const char* const headset_second_descriptor = "0653ff0a0404a101850175089506150026ff000901810009019100c0";

std::vector<json> headset_pair(const std::string& name, const std::string& suffix, int product_id,
                               const std::string& serial, const char* personality, const json& spec, bool present) {
  json vendor = {{"id", name + "_vendor" + suffix},
                 {"kind", "hid"},
                 {"vendor_id", 0x2B9A},
                 {"product_id", product_id},
                 {"serial", serial},
                 {"product", "Headset Receiver"},
                 {"ports", {5}},
                 {"report_descriptor", headset_vendor_descriptor()},
                 {"personality", personality},
                 {"headset_receiver", spec}};
  json second = {{"id", name + "_second" + suffix}, {"kind", "hid"},        {"vendor_id", 0x2B9A},
                 {"product_id", product_id},        {"serial", serial},      {"product", "Headset Receiver"},
                 {"ports", {5}},                    {"report_descriptor", headset_second_descriptor}};
  if (!present) {
    vendor["present"] = false;
    second["present"] = false;
  }
  return {vendor, second};
}

}  // namespace

std::vector<json> plenko_receiver(const std::string& name) {
  const json spec = {{"version", {1, 19, 5}}, {"model", 7}, {"color", 513}, {"address", "a1b2c3d4e5f6"},
                     {"status", 0x80},        {"version_misses", 1}};
  auto first = headset_pair(name, "", 0xA201, "PLK0123456789ABC", "plenko_receiver", spec, true);
  auto second = headset_pair(name, "2", 0xA202, "PLK0123456789ABCDEFG", "plenko_receiver", spec, false);
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<json> halvo_receiver(const std::string& name) {
  const json spec = {{"version", {2, 3, 1}}, {"model", 3}, {"address", "0a0b0c0d0e0f"}, {"status", 0x80}};
  return headset_pair(name, "", 0xA101, "HLV0001", "halvo_receiver", spec, true);
}

std::vector<json> zintra_receiver(const std::string& name, bool present) {
  const auto mouse = haptic_mouse("paired_mouse");
  json slot = {{"slot", 0},     {"protocol", 16},      {"id", mouse.product_id}, {"device_type", 2},
               {"name", "Mouse"}, {"extended_model_id", 0}, {"vexo", vexo_entry(mouse)["vexo"]}};
  json parent_spec = {{"receiver", name},
                      {"interface", "parent"},
                      {"technology", "zintra"},
                      {"firmware", {0x1205, 0x0043}},
                      {"receiver_firmware", {0x0301, 0x0120}},
                      {"passkey", "123456"},
                      {"advertising",
                       {{{"packet_id", 7},
                         {"device_type", 2},
                         {"product_id", mouse.product_id},
                         {"address", "010203040506"},
                         {"extended_model_id", 0},
                         {"authentication", 1},
                         {"name", "Mouse"}}}},
                      {"slots", {slot}}};
  json base = {{"kind", "hid"},     {"vendor_id", 0x2B9A},       {"product_id", 0xA301},
               {"serial", "ZN0001"}, {"product", "Zintra Receiver"}, {"ports", {4}},
               {"personality", "vexo_receiver"}};
  json parent = base, child = base;
  parent["id"] = name + "_parent";
  parent["report_descriptor"] = receiver_descriptor(1);
  parent["vexo_receiver"] = parent_spec;
  child["id"] = name + "_child";
  child["report_descriptor"] = receiver_descriptor(2);
  child["vexo_receiver"] = {{"receiver", name}, {"interface", "child"}};
  if (!present) {
    parent["present"] = false;
    child["present"] = false;
  }
  return {parent, child};
}

json receivers_scenario(const std::vector<json>& entries) { return {{"devices", entries}}; }

std::vector<std::pair<std::string, json>> receiver_scenarios() {
  auto all = zintra_receiver();
  for (auto& e : plenko_receiver()) all.push_back(e);
  for (auto& e : halvo_receiver()) all.push_back(e);
  return {{"receivers.json", receivers_scenario(all)}};
}

}  // namespace hvx::devices::emulation
