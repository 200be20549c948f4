// The element table of an AP container (AP_CODE or AP_PARAM): one region per module packed
// after the table image, the images placed there, and the table and container images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarsk/config.hpp"
#include "tarsk/data_image_header.hpp"

namespace tarsk {

class UUID_Name {
 public:
  enum Value : std::uint8_t { TABL, APP, KWS, CVC, OPS, HRS, Unknown };

  constexpr UUID_Name(Value value = Unknown) : value_(value) {}
  constexpr Value value() const { return value_; }
  std::string_view raw_value() const;  // the member name
  static std::optional<UUID_Name> from_raw_value(std::string_view text);
  friend constexpr bool operator==(UUID_Name a, UUID_Name b) { return a.value_ == b.value_; }

 private:
  Value value_;
};

class AP_Element_Table {
 public:
  static constexpr std::uint32_t no_region = 0xFFFFFFFF;
  static constexpr std::int64_t MAX_SIZE_TABLE = config::ap_table_size;
  static constexpr std::int64_t MAX_SIZE_AP_CODE = config::ap_code_size;
  static constexpr std::int64_t MAX_SIZE_AP_Parameter = config::ap_parameter_size;

  struct AP_Element {
    UUID_Name uuid = UUID_Name::Unknown;
    std::string uuid_no;
    std::uint32_t offset = 0;  // from the first byte of the container image
    std::uint32_t size = 0;    // reserved length
    std::optional<fs_code_image_header_t> image;  // its image_data holds the image bytes
    std::string filename;

    bool is_valid() const;
    std::string description() const;  // "[APP][offset=0x1000][size=0x00007000]"
  };

  // A table for the container `name` whose header must hold a code header, with one element
  // per module in the given order, each holding no region yet.
  AP_Element_Table(ImageName name, img_header_data_t header, const std::vector<UUID_Name>& modules);

  // The reserved region of a module in a container ("AP_CODE" or "AP_Parameter").
  static std::int64_t allocated_size(ImageName name, UUID_Name uuid);
  // The container's total length, by the signature of its code header.
  std::int64_t max_image_size() const;
  bool would_exceed(std::int64_t n) const;

  // Reserves the module's region and places the image there; throws image_error.
  AP_Element& add_image(UUID_Name uuid, fs_code_image_header_t header, bool place_at_end);
  bool remove(UUID_Name uuid);
  void clear();
  AP_Element& element(UUID_Name uuid);
  void place_at_end(AP_Element& element, std::uint32_t size);
  std::vector<AP_Element>& elements() { return _listAE; }
  std::vector<fs_code_image_header_t> cascade_headers() const;

  // The table image: each element's offset and size packed with _img_header.
  Bytes table_image();
  // The whole container: the table image filled with 0xFF to the container's length, each
  // placed image copied at its region.
  Bytes ap_image();

  img_header_data_t _img_header;
  std::vector<AP_Element> _listAE;
  ImageName _name;

 private:
  void lay_out();
  std::int64_t valid_sizes() const;
};

}  // namespace tarsk
