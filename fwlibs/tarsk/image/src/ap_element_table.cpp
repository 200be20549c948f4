// The AP container's element table: regions, layout, table and container images.
#include "tarsk/ap_element_table.hpp"

#include <algorithm>
#include <cstdio>

#include "tarsk/image_writers.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk {
namespace {

constexpr std::string_view uuid_texts[] = {"TABL", "APP", "KWS", "CVC", "OPS", "HRS", "Unknown"};

[[noreturn]] void image_error(std::string message) { throw ZVError(ErrorKind::image_error, std::move(message)); }

std::string name_of(UUID_Name uuid) { return std::string(uuid.raw_value()); }

}  // namespace

std::string_view UUID_Name::raw_value() const { return uuid_texts[value_]; }

std::optional<UUID_Name> UUID_Name::from_raw_value(std::string_view text) {
  for (int i = 0; i <= Unknown; ++i)
    if (uuid_texts[i] == text) return UUID_Name(static_cast<Value>(i));
  return std::nullopt;
}

bool AP_Element_Table::AP_Element::is_valid() const {
  return uuid != UUID_Name::Unknown && offset != no_region && size != no_region;
}

std::string AP_Element_Table::AP_Element::description() const {
  char text[64];
  std::snprintf(text, sizeof text, "][offset=0x%02X][size=0x%08X]", offset, size);
  return "[" + name_of(uuid) + text;
}

AP_Element_Table::AP_Element_Table(ImageName name, img_header_data_t header, const std::vector<UUID_Name>& modules)
    : _img_header(std::move(header)), _name(name) {
  for (auto uuid : modules) {
    AP_Element element;
    element.uuid = uuid;
    element.offset = no_region;
    element.size = no_region;
    _listAE.push_back(std::move(element));
  }
}

std::int64_t AP_Element_Table::allocated_size(ImageName name, UUID_Name uuid) {
  const bool code = name.raw_value() == "AP_CODE";
  if (!code && name.raw_value() != "AP_Parameter")
    image_error("unknown_size=" + std::string(name.member_name()) + "," + name_of(uuid));
  config::ap_region region{};
  switch (uuid.value()) {
    case UUID_Name::APP: region = config::ap_region_APP; break;
    case UUID_Name::KWS: region = config::ap_region_KWS; break;
    case UUID_Name::CVC: region = config::ap_region_CVC; break;
    case UUID_Name::OPS: region = config::ap_region_OPS; break;
    case UUID_Name::HRS: region = config::ap_region_HRS; break;
    default: image_error("unknown_code_size_uuid=" + name_of(uuid));
  }
  return code ? region.in_ap_code : region.in_ap_parameter;
}

std::int64_t AP_Element_Table::max_image_size() const {
  const std::uint16_t signature = _img_header._code_header ? _img_header._code_header->_image_signature
                                                           : _img_header.image_signature;
  const ImageName name = ImageSignature::image_name(signature);
  if (name == ImageName::AP_CODE) return MAX_SIZE_AP_CODE;
  if (name == ImageName::AP_PARAM) return MAX_SIZE_AP_Parameter;
  image_error("not_support_image=" + std::string(name.member_name()));
}

std::int64_t AP_Element_Table::valid_sizes() const {
  std::int64_t total = 0;
  for (const auto& e : _listAE)
    if (e.is_valid()) total += e.size;
  return total;
}

bool AP_Element_Table::would_exceed(std::int64_t n) const { return max_image_size() < MAX_SIZE_TABLE + valid_sizes() + n; }

AP_Element_Table::AP_Element& AP_Element_Table::add_image(UUID_Name uuid, fs_code_image_header_t header, bool at_end) {
  if (uuid == UUID_Name::Unknown) image_error("can not add Unknown");
  if (uuid == UUID_Name::TABL) image_error("can not add TBL");
  if (header.image_data.empty()) image_error("no_image_data");
  const std::int64_t a = allocated_size(_name, uuid);
  if (a == 0 || a < static_cast<std::int64_t>(header.image_data.size())) image_error("image length exceed allocated size");
  if (max_image_size() < MAX_SIZE_TABLE + valid_sizes() + a) image_error("size exceed AP Image size");
  auto found = std::find_if(_listAE.begin(), _listAE.end(), [&](const AP_Element& e) { return e.uuid == uuid; });
  if (found == _listAE.end()) image_error("UUID_not_found=" + name_of(uuid));
  if (at_end) {
    place_at_end(*found, static_cast<std::uint32_t>(a));
    return *found;
  }
  found->size = static_cast<std::uint32_t>(a);
  found->image = std::move(header);
  lay_out();
  return *found;
}

void AP_Element_Table::lay_out() {
  std::int64_t p = MAX_SIZE_TABLE;
  for (auto& e : _listAE) {
    if (e.uuid == UUID_Name::Unknown || e.size == no_region) continue;
    e.offset = static_cast<std::uint32_t>(p);
    p += e.size;
  }
}

void AP_Element_Table::place_at_end(AP_Element& element, std::uint32_t size) {
  lay_out();
  std::int64_t p = MAX_SIZE_TABLE;
  for (const auto& e : _listAE)
    if (e.uuid != UUID_Name::Unknown && e.size != no_region) p += e.size;
  element.offset = static_cast<std::uint32_t>(p);
  element.size = size;
}

bool AP_Element_Table::remove(UUID_Name uuid) {
  auto found = std::find_if(_listAE.begin(), _listAE.end(), [&](const AP_Element& e) { return e.uuid == uuid; });
  if (found == _listAE.end()) return false;
  found->offset = no_region;
  found->size = no_region;
  found->image.reset();
  found->uuid_no.clear();
  lay_out();
  return true;
}

void AP_Element_Table::clear() {
  for (auto& e : _listAE) {
    e.offset = no_region;
    e.size = no_region;
    e.image.reset();
  }
}

AP_Element_Table::AP_Element& AP_Element_Table::element(UUID_Name uuid) {
  auto found = std::find_if(_listAE.begin(), _listAE.end(), [&](const AP_Element& e) { return e.uuid == uuid; });
  if (found == _listAE.end()) image_error("no AP Element");
  return *found;
}

std::vector<fs_code_image_header_t> AP_Element_Table::cascade_headers() const {
  std::vector<fs_code_image_header_t> headers;
  if (_img_header._code_header) headers.push_back(*_img_header._code_header);
  for (const auto& e : _listAE)
    if (e.is_valid() && e.image) headers.push_back(*e.image);
  return headers;
}

Bytes AP_Element_Table::table_image() {
  Bytes payload;
  for (const auto& e : _listAE) {
    for (auto value : {e.offset, e.size})
      for (int i = 0; i < 4; ++i) payload.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return PackImageData::pack(_img_header, payload);
}

Bytes AP_Element_Table::ap_image() {
  Bytes image = table_image();
  const auto m = static_cast<std::size_t>(max_image_size());
  if (image.size() < m) image.resize(m, 0xFF);
  for (const auto& e : _listAE) {
    if (!e.is_valid() || !e.image || e.image->image_data.empty()) continue;
    const auto& bytes = e.image->image_data;
    // A module image never grows the container past its length.
    if (std::uint64_t{e.offset} + bytes.size() > image.size()) image_error("size exceed AP Image size");
    std::copy(bytes.begin(), bytes.end(), image.begin() + e.offset);
  }
  return image;
}

}  // namespace tarsk
