// Video-control descriptor parsing, every read bounded by the descriptor and its block.
#include "uvc/descriptor.h"

#include <algorithm>
#include <array>

#include "uvc/logging.h"

namespace hvx::devices::uvc::descriptor {
namespace {

constexpr char category[] = "hvx.uvc.descriptor";

constexpr std::uint8_t type_configuration = 2;
constexpr std::uint8_t type_interface = 4;
constexpr std::uint8_t type_endpoint = 5;
constexpr std::uint8_t type_association = 11;
constexpr std::uint8_t type_cs_interface = 0x24;

constexpr std::uint8_t vc_header = 1;
constexpr std::uint8_t vc_input_terminal = 2;
constexpr std::uint8_t vc_output_terminal = 3;
constexpr std::uint8_t vc_selector_unit = 4;
constexpr std::uint8_t vc_processing_unit = 5;
constexpr std::uint8_t vc_extension_unit = 6;

constexpr std::uint16_t camera_terminal_type = 0x0201;
constexpr std::uint8_t class_audio = 1;
constexpr std::uint8_t class_hid = 3;
constexpr std::uint8_t class_video = 14;
constexpr std::uint8_t class_vendor = 255;

// One descriptor with its usable length: bytes past it read as 0 and are never touched.
struct view {
  std::uint8_t const* data;
  std::size_t length;
  std::uint8_t at(std::size_t i) const { return i < length ? data[i] : 0; }
  std::uint16_t word(std::size_t i) const { return static_cast<std::uint16_t>(at(i) | at(i + 1) << 8); }
  // `count` bytes (at most 4) from i, little-endian.
  std::uint32_t bitmap(std::size_t i, std::size_t count) const {
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < std::min<std::size_t>(count, 4); ++k) bits |= std::uint32_t{at(i + k)} << (8 * k);
    return bits;
  }
};

// The camera terminal's or the processing unit's bitmap at `at`: always three bytes,
// whatever the bControlSize byte before it says, as cameras that declare two still keep
// controls in the third. Only bytes past the descriptor's own length read as 0.
std::uint32_t standard_bitmap(view const& d, std::size_t at) { return d.bitmap(at, 3); }

// A descriptor is skipped when it ends before the last byte it needs, counting the bitmap
// bytes its own bControlSize declares.
bool long_enough(view const& d, std::size_t needed) {
  if (d.length >= needed) return true;
  UVC_LOG_WARNING(category, "Skipping short descriptor: subtype = %hhu, length = %zu, needed = %zu", d.at(2),
                  d.length, needed);
  return false;
}

// The descriptor at data, with `left` bytes of its block from there on, can be stepped over;
// logs why not.
bool steppable(std::uint8_t const* data, std::size_t left) {
  if (left < 2 || data[0] > left) {
    UVC_LOG_ERROR(category, "VC descriptor parsing would cause buffer overflow");
    return false;
  }
  if (data[0] < 2) {
    UVC_LOG_ERROR(category, "Further descriptor parsing would cause infinite loop");
    return false;
  }
  return true;
}

void parse_extension_unit(view const& d, topology_info& out) {
  // bUnitID and the GUID (bytes 3-19), bNrInPins at 21, bControlSize at 22 + p.
  if (!long_enough(d, 22)) return;
  std::size_t const pins = d.at(21);
  if (!long_enough(d, 23 + pins)) return;
  std::size_t const control_size = d.at(22 + pins);
  if (!long_enough(d, 23 + pins + control_size)) return;
  std::size_t used = control_size;
  if (control_size > 4) {
    UVC_LOG_WARNING(category, "Too many controls for extension unit");
    used = 4;
  }

  std::array<std::uint8_t, 16> raw{};
  std::copy_n(d.data + 4, raw.size(), raw.begin());
  std::uint8_t const unit_id = d.at(3);
  if (std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0xFF; })) {
    UVC_LOG_DEBUG(category, "Invalid GUID for extension unit: unit = %hhu", unit_id);
    return;
  }
  std::uint32_t const bits = d.bitmap(23 + pins, used);
  util::guid const id(raw);
  auto& entry = out.extension_units[id];
  entry.unit_id = unit_id;
  entry.control_bits = bits;
  UVC_LOG_DEBUG(category, "Extension unit: guid = %s, unit = %hhu, controls = 0x%08x", id.to_string().c_str(), unit_id,
                bits);
}

}  // namespace

std::uint8_t parse_control_interface(std::uint8_t const* descriptor, std::size_t available, topology_info& out) {
  if (descriptor == nullptr || available < 2) {
    UVC_LOG_ERROR(category, "VC descriptor parsing would cause buffer overflow");
    return 0;
  }
  std::uint8_t const length = descriptor[0];
  if (length > available) {
    UVC_LOG_ERROR(category, "VC descriptor parsing would cause buffer overflow");
    return 0;
  }
  view const d{descriptor, length};
  std::uint8_t const type = d.at(1);
  if (type != type_cs_interface) {
    UVC_LOG_ERROR(category, "Invalid descriptor inside control interface descriptor: %hhu (%02hhx)", type, type);
    return length;
  }
  if (!long_enough(d, 3)) return length;
  switch (d.at(2)) {
    case vc_input_terminal: {
      if (!long_enough(d, 6)) break;
      std::uint16_t const terminal_type = d.word(4);
      if (terminal_type != camera_terminal_type) {
        UVC_LOG_TRACE(category, "Unknown input terminal type: %hu", terminal_type);
        break;
      }
      // bControlSize at 14, the bitmap from 15.
      if (!long_enough(d, 15) || !long_enough(d, 15 + std::size_t{d.at(14)})) break;
      out.camera_terminal_id = d.at(3);
      out.camera_terminal_caps = standard_bitmap(d, 15);
      UVC_LOG_DEBUG(category, "Input Terminal: id = %hhu, caps = 0x%08x", out.camera_terminal_id,
                    out.camera_terminal_caps);
      break;
    }
    case vc_output_terminal: UVC_LOG_TRACE(category, "Output Terminal"); break;
    case vc_selector_unit: UVC_LOG_TRACE(category, "Selector Unit"); break;
    case vc_processing_unit:
      // bControlSize at 7, the bitmap from 8.
      if (!long_enough(d, 8) || !long_enough(d, 8 + std::size_t{d.at(7)})) break;
      out.processing_unit_id = d.at(3);
      out.processing_unit_caps = standard_bitmap(d, 8);
      UVC_LOG_DEBUG(category, "Processing Unit: unit = %hhu, caps = 0x%08x", out.processing_unit_id,
                    out.processing_unit_caps);
      break;
    case vc_extension_unit: parse_extension_unit(d, out); break;
    default: UVC_LOG_TRACE(category, "Other Control"); break;
  }
  return length;
}

void parse_control_block(std::uint8_t const* data, std::size_t length, topology_info& out) {
  std::size_t offset = 0;
  while (offset < length && steppable(data + offset, length - offset)) {
    std::uint8_t const step = data[offset];
    if (data[offset + 1] == type_cs_interface) parse_control_interface(data + offset, step, out);
    offset += step;
  }
}

namespace {

// The configuration walk of parse_configuration_descriptor, one descriptor at a time.
class configuration_walk {
 public:
  configuration_walk(std::uint8_t const* data, std::size_t length, std::map<std::uint8_t, topology_info>& out)
      : data_(data), length_(length), out_(out) {}

  void run();

 private:
  // The descriptor at offset_ fits the buffer; logs and returns false otherwise.
  bool current_fits();
  view current() const { return view{data_ + offset_, data_[offset_]}; }
  void step_over_class_specific();
  void read_control_block();
  void on_interface();

  std::uint8_t const* data_;
  std::size_t length_;
  std::size_t limit_ = 0;
  std::size_t offset_ = 0;
  bool stop_ = false;
  bool have_association_ = false;
  std::uint8_t first_interface_ = 0;
  std::uint8_t interface_count_ = 0;
  std::uint8_t function_ = 0;
  std::map<std::uint8_t, topology_info>& out_;
};

bool configuration_walk::current_fits() {
  if (offset_ + 2 > length_ || data_[offset_] > length_ - offset_) {
    UVC_LOG_ERROR(category, "Further descriptor parsing would cause buffer overflow");
    stop_ = true;
    return false;
  }
  if (data_[offset_] < 2) {
    UVC_LOG_ERROR(category, "Further descriptor parsing would cause infinite loop");
    stop_ = true;
    return false;
  }
  return true;
}

void configuration_walk::step_over_class_specific() {
  while (!stop_ && offset_ < limit_) {
    if (!current_fits()) return;
    std::uint8_t const type = data_[offset_ + 1];
    if (type == type_interface || type == type_endpoint || type == type_association) return;
    UVC_LOG_TRACE(category, "%5zu: Class-specific descriptor: type = 0x%02hhx, subtype = 0x%02hhx", offset_, type,
                  current().at(2));
    offset_ += data_[offset_];
  }
}

void configuration_walk::read_control_block() {
  if (offset_ >= limit_ || !current_fits()) return;
  view const header = current();
  UVC_LOG_DEBUG(category, "%5zu: Video control interface descriptor", offset_);
  if (header.at(1) != type_cs_interface || header.at(2) != vc_header || header.length < 7) {
    UVC_LOG_ERROR(category, "Expected VC interface header: got = %02hhx", header.at(2));
    step_over_class_specific();
    return;
  }
  topology_info& topology = out_[function_];
  std::size_t const start = offset_;
  std::size_t const expected = header.word(5);
  std::size_t const end = std::min(start + expected, length_);
  offset_ += header.length;
  while (offset_ < end && steppable(data_ + offset_, end - offset_)) {
    offset_ += parse_control_interface(data_ + offset_, end - offset_, topology);
  }
  if (offset_ != start + expected) {
    UVC_LOG_WARNING(category, "Invalid total size in VC interface header: expected = %zu, got = %zu", expected,
                    offset_ - start);
  }
  // Whatever the header claimed, the walk goes on from a descriptor boundary.
  step_over_class_specific();
}

void configuration_walk::on_interface() {
  view const d = current();
  std::uint8_t const number = d.at(2);
  std::uint8_t const cls = d.at(5);
  std::uint8_t const subclass = d.at(6);
  UVC_LOG_DEBUG(category, "%5zu: Interface descriptor: class = 0x%02hhx, subclass = 0x%02hhx, number = %hhu", offset_,
                cls, subclass, number);
  bool const complete = long_enough(d, 7);
  offset_ += d.length;
  if (have_association_ && first_interface_ <= number && number < first_interface_ + interface_count_) {
    UVC_LOG_DEBUG(category, "Interface %hhu is associated with function %hhu", number, function_);
  } else if (cls != class_hid && cls != class_vendor) {
    UVC_LOG_ERROR(category, "No IAD found for interface: %hhu", number);
    stop_ = true;
    return;
  }
  switch (cls) {
    case class_audio:
      if (subclass == 1) {
        UVC_LOG_TRACE(category, "%5zu: Audio control interface descriptor", offset_);
      } else if (subclass == 2) {
        UVC_LOG_TRACE(category, "%5zu: Audio streaming interface descriptor", offset_);
      } else {
        UVC_LOG_TRACE(category, "%5zu: Unknown class-specific audio interface descriptor: subclass = 0x%02hhx",
                      offset_, subclass);
      }
      break;
    case class_hid: UVC_LOG_TRACE(category, "%5zu: HID interface descriptor", offset_); break;
    case class_video:
      if (subclass == 1 && complete) {
        read_control_block();
        return;
      }
      if (subclass == 2) {
        UVC_LOG_TRACE(category, "%5zu: Video streaming interface descriptor", offset_);
      } else {
        UVC_LOG_TRACE(category, "%5zu: Unknown class-specific video interface descriptor: subclass = 0x%02hhx",
                      offset_, subclass);
      }
      break;
    case class_vendor: UVC_LOG_TRACE(category, "%5zu: Vendor specific interface descriptor", offset_); break;
    default: UVC_LOG_TRACE(category, "%5zu: Unknown interface descriptor: class = 0x%02hhx", offset_, cls); break;
  }
  step_over_class_specific();
}

void configuration_walk::run() {
  if (data_ == nullptr || length_ < 4 || data_[0] > length_) {
    UVC_LOG_ERROR(category, "Further descriptor parsing would cause buffer overflow");
    return;
  }
  if (data_[1] != type_configuration) {
    UVC_LOG_ERROR(category, "%5zu: Invalid decriptor type: expected = %hhu, got = %hhu", std::size_t{0},
                  type_configuration, data_[1]);
    return;
  }
  if (data_[0] < 4) {
    UVC_LOG_ERROR(category, "Further descriptor parsing would cause infinite loop");
    return;
  }
  std::uint16_t const total = static_cast<std::uint16_t>(data_[2] | data_[3] << 8);
  UVC_LOG_DEBUG(category, "%5zu: Configuration descriptor: %hu total bytes", std::size_t{0}, total);
  limit_ = std::min<std::size_t>(length_, total);
  offset_ = data_[0];
  while (!stop_ && offset_ < limit_) {
    if (!current_fits()) return;
    view const d = current();
    switch (d.at(1)) {
      case type_association:
        if (!long_enough(d, 8)) {
          offset_ += d.length;
          break;
        }
        have_association_ = true;
        first_interface_ = d.at(2);
        interface_count_ = d.at(3);
        function_ = d.at(7);
        UVC_LOG_DEBUG(category,
                      "%5zu: Interface association descriptor: class = 0x%02hhx, first = %hhu, count = %hhu, "
                      "function = %hhu",
                      offset_, d.at(4), first_interface_, interface_count_, function_);
        if (function_ == 0 && d.at(4) == class_video) {
          UVC_LOG_DEBUG(category, "UVC standard violation: Invalid function number 0 for video interface");
        }
        offset_ += d.length;
        break;
      case type_interface: on_interface(); break;
      case type_endpoint:
        UVC_LOG_TRACE(category, "%5zu: Endpoint descriptor", offset_);
        offset_ += d.length;
        step_over_class_specific();
        break;
      default:
        UVC_LOG_WARNING(category, "Unknown descriptor type: 0x%02hhx", d.at(1));
        offset_ += d.length;
        step_over_class_specific();
        break;
    }
  }
}

}  // namespace

void parse_configuration_descriptor(std::uint8_t const* data, std::size_t length,
                                    std::map<std::uint8_t, topology_info>& out) {
  configuration_walk(data, length, out).run();
}

}  // namespace hvx::devices::uvc::descriptor
