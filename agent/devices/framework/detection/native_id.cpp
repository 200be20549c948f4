// Native ids and record filling from device node properties.
#include "detection/native_id.hpp"

#include <cctype>
#include <cstdio>
#include <locale>

#include "common/util/log.h"

namespace device_detection {

using hvx::platform::device_node;

// Turns the loosely typed property maps of device nodes into USB and HID records. The small
// readers report a missing or mistyped property as an empty optional, and the fillers decide
// whether that rejects the node or becomes a default. Ids are formatted in one place, so records
// and their parents use the same text for the same device. Both fillers also walk the node and its
// ancestors to list the USB devices above it. Nothing is kept between calls.
std::string upper_case(std::string text) {
  const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
  // Each byte is mapped alone through the global C++ locale, so the result follows the locale the
  // process has set.
  for (char& c : text) c = facet.toupper(c);
  return text;
}

// Joins location, vendor and product as fixed-width hex: 0x01300000, 0x46d and 0xc52b give
// "01300000046dc52b". Usage page 0xff00 with usage 1 then adds "ff000001".
std::string get_native_id(std::int32_t vid, std::int32_t pid, std::int32_t location, std::int32_t usage_page,
                          std::int32_t usage) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%08x%04x%04x", static_cast<unsigned>(location), static_cast<unsigned>(vid),
                static_cast<unsigned>(pid));
  std::string id = buffer;
  // Both must be positive; callers pass -1 to get the plain device id.
  if (usage_page > 0 && usage > 0) {
    std::snprintf(buffer, sizeof buffer, "%04x%04x", static_cast<unsigned>(usage_page), static_cast<unsigned>(usage));
    id += buffer;
  }
  return id;
}

// The first key that holds a usable number wins; a key with another type is passed over, not
// treated as an error. Values are cut to 32 bits, so 0xffffffff reads as -1.
std::optional<std::int32_t> read_number(const device_node& node, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = node.properties.find(key);
    if (it == node.properties.end()) continue;
    if (it->is_number_integer()) return static_cast<std::int32_t>(it->get<std::int64_t>());
    if (it->is_number_float()) {
      // Taken as the whole numbers are; one past any 64-bit number reads as absent, as a text does.
      const double value = it->get<double>();
      // Converting a double outside the 64-bit range is undefined, hence the test first. The upper
      // bound is strict because 2^63 itself does not fit, and NaN fails both comparisons. A
      // fraction is dropped: 3.9 reads as 3.
      if (value >= -0x1p63 && value < 0x1p63) return static_cast<std::int32_t>(static_cast<std::int64_t>(value));
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_string(const device_node& node, const char* key) {
  auto it = node.properties.find(key);
  // The type is tested first because get would throw on a value that is not a string.
  if (it == node.properties.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::int32_t get_number_property_value(const device_node& node, const char* key, std::int32_t default_value) {
  return read_number(node, {key}).value_or(default_value);
}

namespace {

// Optionals keep a property that is absent apart from one that is zero.
struct identity {
  std::optional<std::int32_t> vid, pid, location;
};

identity read_identity(const device_node& node) {
  return {read_number(node, {"idVendor", "VendorID"}), read_number(node, {"idProduct", "ProductID"}),
          read_number(node, {"locationID", "LocationID"})};
}

}  // namespace

std::string get_native_id(const device_node& node) {
  auto id = read_identity(node);
  // Only absence rejects the node; a property with the value 0 still goes into the id.
  if (!id.vid || !id.pid || !id.location) return {};
  return get_native_id(*id.vid, *id.pid, *id.location, -1, -1);
}

// Reads the low 16 bits as four hex digits with a point in the middle: 0x0107 gives "01.07".
// Anything but an integer gives an empty text.
std::string release_text(const nlohmann::json& properties) {
  auto it = properties.find("bcdDevice");
  if (it == properties.end() || !it->is_number_integer()) return {};
  static constexpr char digits[] = "0123456789ABCDEF";
  auto v = static_cast<std::uint32_t>(it->get<std::int64_t>());
  std::string text;
  text += digits[(v >> 12) & 0xf];
  text += digits[(v >> 8) & 0xf];
  text += '.';
  text += digits[(v >> 4) & 0xf];
  text += digits[v & 0xf];
  return text;
}

// Appends to the list without clearing it. With a child at 0x01120000, a node there is skipped, a
// hub at 0x01100000 is listed, and a further node at 0x01100000 is skipped.
bool collect_usb_parents(const device_node& node, std::vector<usb_parent>& list, std::int32_t child_location) {
  // The node itself first, then its ancestors nearest first; consecutive nodes that share a
  // location (a device and its interfaces, a HID node and its USB device) count once, by the
  // one nearest the child, and the child's own location is never listed.
  std::int32_t last = child_location;
  auto visit = [&](const nlohmann::json& properties) {
    device_node entry;
    entry.properties = properties;
    auto id = read_identity(entry);
    // A node lacking an id leaves the last location unchanged, so equal locations on either side
    // of it still count once.
    if (!id.vid || !id.pid || !id.location || *id.location == last) return;
    list.push_back({*id.vid, *id.pid, get_native_id(*id.vid, *id.pid, *id.location, -1, -1), release_text(properties)});
    last = *id.location;
  };
  visit(node.properties);
  for (const auto& ancestor : node.ancestors) {
    if (!ancestor.is_object()) continue;
    visit(ancestor);
  }
  return true;
}

std::string normalised_usb_serial(std::string serial) {
  // Upper-casing comes before the prefix test so that one comparison covers "0x" and "0X":
  // "0x12ab" becomes "12AB". The cast is needed because toupper is undefined for negative char
  // values.
  for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (serial.rfind("0X", 0) == 0) serial.erase(0, 2);
  return serial;
}

bool fill_usb_info(const device_node& node, usb_info& record) {
  auto id = read_identity(node);
  if (!id.vid || !id.pid) return false;
  std::string serial;
  // An empty text under the first key does not hide a serial under the second.
  for (const char* key : {"kUSBSerialNumberString", "USB Serial Number"}) {
    auto text = read_string(node, key);
    if (text && !text->empty()) {
      serial = *text;
      break;
    }
  }
  serial = normalised_usb_serial(serial);
  // This is the last check before the first write, so a rejected node leaves the caller's record
  // untouched.
  if (!id.location) return false;
  record.vendor_id = *id.vid;
  record.product_id = *id.pid;
  record.location_id = *id.location;
  record.path = node.path;
  // An empty path is logged but does not reject the device.
  if (record.path.empty()) hvx::util::log_error("IORegistryEntryCopyPath failure");
  record.serial_number = serial;
  record.native_id = get_native_id(*id.vid, *id.pid, *id.location, -1, -1);
  record.bcd_device = release_text(node.properties);
  auto product = read_string(node, "kUSBProductString");
  if (product && !product->empty())
    record.product_name = *product;
  else
    record.product_name = read_string(node, "USB Product Name").value_or("");
  // Needed for a record that is filled again, since the parents are appended.
  record.parents.clear();
  collect_usb_parents(node, record.parents, *id.location);
  return true;
}

// Appends one record for each object in DeviceUsagePairs, so a device with three usages gives
// three records that differ in usage and native id. Unlike the USB filler, it replaces missing ids
// with 0.
void make_hid_infos(const device_node& node, std::vector<hid_info>& list) {
  std::int32_t vid = read_number(node, {"VendorID"}).value_or(0);
  std::int32_t pid = read_number(node, {"ProductID"}).value_or(0);
  std::string serial = read_string(node, "SerialNumber").value_or("");
  std::string transport = read_string(node, "Transport").value_or("");
  bool ble = transport == "BluetoothLowEnergy" || transport == "Bluetooth Low Energy";
  // A Bluetooth Low Energy device is identified by its unique id property instead of the node
  // path.
  std::string path = ble ? read_string(node, "PhysicalDeviceUniqueID").value_or("") : node.path;
  std::int32_t location = read_number(node, {"LocationID"}).value_or(0);
  auto pairs = node.properties.find("DeviceUsagePairs");
  if (pairs == node.properties.end() || !pairs->is_array()) return;
  io_service_handle service(node);
  std::vector<usb_parent> parents;
  collect_usb_parents(node, parents, location);
  char container[16];
  // Not padded, unlike the native id: location 0x01120000 gives "1120000" here and "01120000"
  // there. Code that compares container ids must use the same form.
  std::snprintf(container, sizeof container, "%x", static_cast<unsigned>(location));
  for (const auto& pair : *pairs) {
    if (!pair.is_object()) continue;
    device_node entry;
    entry.properties = pair;
    hid_info info;
    info.vendor_id = vid;
    info.product_id = pid;
    info.path = path;
    info.serial_number = serial;
    // The -1 default makes get_native_id leave the usage part out.
    info.usage_page = read_number(entry, {"PrimaryUsagePage", "DeviceUsagePage"}).value_or(-1);
    info.usage = read_number(entry, {"DeviceUsage"}).value_or(-1);
    info.is_ble = ble;
    info.native_id = get_native_id(vid, pid, location, info.usage_page, info.usage);
    info.container_id = container;
    info.service = service;
    info.parents = parents;
    list.push_back(std::move(info));
  }
}

}  // namespace device_detection
