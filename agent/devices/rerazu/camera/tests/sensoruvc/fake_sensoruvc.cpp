// A stand-in for the sensor-chip library with the same nine exported names, for the tests of
// the agent's loading and use of it. Its chips come from the JSON file named by
// CADRO_FAKE_SENSORUVC, read at each initialisation:
//   {"initialize": 0, "devices": [{"location": 17825792, "vendor_id": 3034, "product_id": 22594,
//     "normal_vendor_id": 11162, "normal_product_id": 384, "color_code": 3, "serial": "MIR1",
//     "variant_byte": 2, "fail": ["open", "location", "dev_id", "info", "mem"]}]}
// Every call is appended as one line ("DEV_Open 0") to the file named by CADRO_FAKE_SENSORUVC_LOG.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sensoruvc.h"

namespace {

// Plays a sensor-chip library from a JSON description, so a test can choose each chip's answers
// and which steps fail. Initialising loads the chips into a global list, and the index passed to
// the other calls is a position in that list. A chip must be opened before its location, ids, info
// or memory can be read. The functions return 0 for success and 1 for failure, except that
// initialising returns whatever the configuration asks for.
struct chip {
  std::uint32_t location = 0;
  std::uint16_t vendor_id = 0, product_id = 0, normal_vendor_id = 0, normal_product_id = 0;
  std::uint8_t color_code = 0, variant_byte = 0;
  std::string serial;
  // Names of the steps that fail for this chip; the others work as usual.
  std::set<std::string> fail;
};

std::vector<chip> chips;
std::set<int> open_indexes;

void note(const std::string& call) {
  // The file is opened in append mode and closed again for each call, so a line is on disk before
  // the call returns and can be read while the library is still loaded. Without the variable
  // nothing is logged.
  if (const char* log = std::getenv("CADRO_FAKE_SENSORUVC_LOG")) std::ofstream(log, std::ios::app) << call << "\n";
}

bool usable(int index, const char* step) {
  // The range check comes first because it guards the indexing at the end. An index that was never
  // opened fails just like a step listed in the chip's fail set.
  return index >= 0 && index < static_cast<int>(chips.size()) && open_indexes.count(index) &&
         !chips[static_cast<std::size_t>(index)].fail.count(step);
}

}  // namespace

extern "C" {

int Initialize_RealtekCamera() {
  note("Initialize_RealtekCamera");
  chips.clear();
  // Starting again forgets earlier opens, so an index left open before does not count as open for
  // the new list.
  open_indexes.clear();
  const char* path = std::getenv("CADRO_FAKE_SENSORUVC");
  if (path == nullptr) return 1;
  std::ifstream in(path);
  // With exceptions off, a missing or malformed file gives a discarded value, which is not an
  // object and so ends in the failure return below.
  const auto config = nlohmann::json::parse(in, nullptr, false);
  if (!config.is_object()) return 1;
  for (const auto& d : config.value("devices", nlohmann::json::array())) {
    chip c;
    c.location = d.value("location", 0u);
    c.vendor_id = d.value("vendor_id", 0);
    c.product_id = d.value("product_id", 0);
    c.normal_vendor_id = d.value("normal_vendor_id", 0);
    c.normal_product_id = d.value("normal_product_id", 0);
    c.color_code = d.value("color_code", 0);
    c.variant_byte = d.value("variant_byte", 0);
    c.serial = d.value("serial", "");
    for (const auto& f : d.value("fail", nlohmann::json::array())) c.fail.insert(f.get<std::string>());
    chips.push_back(c);
  }
  // The chips are already loaded here, so a nonzero "initialize" reports failure while the count
  // still shows the configured devices.
  return config.value("initialize", 0);
}

int UnInitialize_RealtekCamera() {
  note("UnInitialize_RealtekCamera");
  // With the list empty, each index is out of range, so later opens and reads fail until the next
  // initialisation.
  chips.clear();
  return 0;
}

int DEV_GetCount(int* count, void*** list) {
  note("DEV_GetCount");
  *count = static_cast<int>(chips.size());
  *list = nullptr;
  return 0;
}

int DEV_Open(int index) {
  note("DEV_Open " + std::to_string(index));
  if (index < 0 || index >= static_cast<int>(chips.size()) || chips[static_cast<std::size_t>(index)].fail.count("open"))
    return 1;
  // Opens are kept as a set, not counted: opening index 0 twice and closing it once leaves it
  // closed.
  open_indexes.insert(index);
  return 0;
}

int DEV_Close(int index) {
  note("DEV_Close " + std::to_string(index));
  open_indexes.erase(index);
  return 0;
}

int DEV_GetLocationID(int index, std::uint32_t* location) {
  if (!usable(index, "location")) return 1;
  *location = chips[static_cast<std::size_t>(index)].location;
  return 0;
}

int DEV_GetDevID(int index, std::uint16_t* vendor_id, std::uint16_t* product_id, std::uint16_t* third) {
  if (!usable(index, "dev_id")) return 1;
  *vendor_id = chips[static_cast<std::size_t>(index)].vendor_id;
  *product_id = chips[static_cast<std::size_t>(index)].product_id;
  *third = 0;
  return 0;
}

int DEV_GetMiroloInfo(int index, std::uint16_t* vendor_id, std::uint16_t* product_id, std::uint8_t* color_code,
                      char* first, char* second, char* serial, int address, int timeout_ms) {
  note("DEV_GetMiroloInfo " + std::to_string(index) + " " + std::to_string(address) + " " + std::to_string(timeout_ms));
  if (!usable(index, "info")) return 1;
  const chip& c = chips[static_cast<std::size_t>(index)];
  *vendor_id = c.normal_vendor_id;
  *product_id = c.normal_product_id;
  *color_code = c.color_code;
  // strncpy fills the rest of the 255 bytes with zeros, so each of the three text buffers must
  // have room for at least 255 bytes, however short the text.
  std::strncpy(first, "model", 255);
  std::strncpy(second, "revision", 255);
  std::strncpy(serial, c.serial.c_str(), 255);
  return 0;
}

#ifndef FAKE_SENSORUVC_WITHOUT_READ_MEM
// Defining FAKE_SENSORUVC_WITHOUT_READ_MEM builds the library without this export. Otherwise it
// serves one-byte reads only and gives the same variant byte for any address.
int DEV_ReadMem(int index, int address, std::uint8_t* buffer, int length) {
  note("DEV_ReadMem " + std::to_string(index) + " " + std::to_string(address) + " " + std::to_string(length));
  if (!usable(index, "mem") || length != 1) return 1;
  *buffer = chips[static_cast<std::size_t>(index)].variant_byte;
  return 0;
}
#endif

}  // extern "C"
