// Building descriptors for emulated devices.
#include "descriptors.hpp"

#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

// Writes the low byte first, the order USB descriptors use for 16-bit fields: 0x0200 goes out as
// 0x00, 0x02. Bits above the low 16 are dropped.
void put16(bytes& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xff));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

// A missing key and a text that from_hex cannot read both give empty bytes; a value that is no
// text throws from get.
bytes raw_or_empty(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return {};
  return platform::from_hex(it->get<std::string>()).value_or(bytes{});
}

}  // namespace

bytes usb_device_descriptor(const nlohmann::json& entry) {
  // The first byte is the descriptor's own length, so the pushes below must add exactly 16 bytes
  // to these two.
  bytes d{18, 1};
  put16(d, 0x0200);
  d.push_back(static_cast<std::uint8_t>(entry.value("device_class", 0)));
  d.push_back(0);
  d.push_back(0);
  d.push_back(64);
  put16(d, entry.value("vendor_id", 0));
  put16(d, entry.value("product_id", 0));
  put16(d, entry.value("bcd_device", 0));
  // These string indexes must match the table in usb_string_descriptor; 0 tells the host that
  // there is no such string.
  d.push_back(entry.contains("manufacturer") ? 1 : 0);
  d.push_back(entry.contains("product") ? 2 : 0);
  d.push_back(entry.contains("serial") ? 3 : 0);
  d.push_back(1);
  return d;
}

bytes usb_configuration_descriptor(const nlohmann::json& entry) {
  if (entry.contains("configuration_descriptor")) return raw_or_empty(entry, "configuration_descriptor");
  bytes body;
  int count = 0;
  if (auto it = entry.find("interfaces"); it != entry.end()) {
    for (const auto& i : *it) {
      auto endpoints = i.value("endpoints", std::vector<int>{});
      body.insert(body.end(), {9, 4, static_cast<std::uint8_t>(i.value("number", count)), 0,
                               static_cast<std::uint8_t>(endpoints.size()),
                               static_cast<std::uint8_t>(i.value("class", 0)),
                               static_cast<std::uint8_t>(i.value("subclass", 0)),
                               static_cast<std::uint8_t>(i.value("protocol", 0)), 0});
      // Raw bytes of the entry go between the interface and its endpoints, where class descriptors
      // such as HID's belong.
      if (auto extra = i.find("extra"); extra != i.end()) {
        auto raw = platform::from_hex(extra->get<std::string>()).value_or(bytes{});
        body.insert(body.end(), raw.begin(), raw.end());
      }
      for (int address : endpoints)  // bulk endpoints of 512-byte packets
        body.insert(body.end(), {7, 5, static_cast<std::uint8_t>(address), 2, 0x00, 0x02, 0});
      ++count;
    }
  }
  bytes d{9, 2};
  // The total counts this 9-byte header too: one interface with two endpoints and no extra bytes
  // gives 9 + 9 + 2 * 7 = 32, written as 0x20, 0x00.
  put16(d, static_cast<int>(9 + body.size()));
  d.push_back(static_cast<std::uint8_t>(count));
  d.insert(d.end(), {1, 0, 0x80, 50});
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

bool usb_string_descriptor(const nlohmann::json& entry, int index, bytes& out) {
  if (index == 0) {
    out = {4, 3, 0x09, 0x04};
    return true;
  }
  static const char* keys[] = {nullptr, "manufacturer", "product", "serial"};
  // The range is checked before the table is read, since the index comes from the host's request.
  if (index < 1 || index > 3 || !entry.contains(keys[index])) return false;
  std::string text = entry[keys[index]].get<std::string>();
  // Each byte of the text becomes a 16-bit unit with a zero high byte: "AB" gives 6, 3, 0x41, 0,
  // 0x42, 0.
  out = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (unsigned char c : text) {
    out.push_back(c);
    out.push_back(0);
  }
  return true;
}

bytes hid_report_descriptor(const nlohmann::json& entry) {
  if (entry.contains("report_descriptor")) return raw_or_empty(entry, "report_descriptor");
  bytes d;
  int size = entry.value("report_size", 63);
  int report_id = 1;
  for (const auto& u : entry.value("usages", nlohmann::json::array())) {
    int page = u[0].get<int>();
    int usage = u[1].get<int>();
    // The two-byte item form leaves room for vendor pages: 0xff00 goes out as 0x06, 0x00, 0xff.
    d.insert(d.end(), {0x06, static_cast<std::uint8_t>(page & 0xff), static_cast<std::uint8_t>((page >> 8) & 0xff)});
    d.insert(d.end(), {0x0a, static_cast<std::uint8_t>(usage & 0xff), static_cast<std::uint8_t>((usage >> 8) & 0xff)});
    d.insert(d.end(), {0xa1, 0x01});                                    // application collection
    d.insert(d.end(), {0x85, static_cast<std::uint8_t>(report_id++)});  // report id
    d.insert(d.end(), {0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08});      // 0..255, 8 bits
    // The count of 8-bit fields is set once and holds for both the input and the output item
    // below.
    d.insert(d.end(), {0x96, static_cast<std::uint8_t>(size & 0xff), static_cast<std::uint8_t>((size >> 8) & 0xff)});
    d.insert(d.end(), {0x09, 0x01, 0x81, 0x02});                        // input
    d.insert(d.end(), {0x09, 0x01, 0x91, 0x02});                        // output
    d.push_back(0xc0);
  }
  return d;
}

// The value 0x0302 is type 3, index 2, and so gives the product string.
bool usb_standard_descriptor(const nlohmann::json& entry, std::uint16_t value, bytes& out) {
  switch (value >> 8) {
    case 1: out = usb_device_descriptor(entry); return true;
    case 2: out = usb_configuration_descriptor(entry); return true;
    case 3: return usb_string_descriptor(entry, value & 0xff, out);
    default: return false;
  }
}

}  // namespace hvx::emulator
