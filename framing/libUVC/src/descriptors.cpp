// Reading the video-control interface's class-specific descriptors.
#include "hvx/uvc/descriptors.hpp"

#include "hvx/core/logger.hpp"

namespace hvx::uvc {
namespace {

constexpr std::uint8_t cs_interface = 0x24;
constexpr std::uint8_t vc_input_terminal = 0x02;
constexpr std::uint8_t vc_extension_unit = 0x06;
constexpr std::uint16_t itt_camera = 0x0201;
constexpr std::uint8_t type_interface = 0x04;
constexpr std::uint8_t cc_video = 0x0E;
constexpr std::uint8_t sc_video_control = 0x01;

// The context the descriptor warnings are filed under.
logger::LogContextBase Context(std::uint32_t line) { return {"UvcInfo", "ParseRawVideoInterfaceDescriptor", line}; }

}  // namespace

namespace details {

// Records what one class-specific descriptor says about the camera terminal or an extension unit.
// Other types and subtypes are ignored silently, while a wrong length is logged and the descriptor
// skipped, so one bad descriptor doesn't stop the rest from being read.
void ParseRawVideoInterfaceDescriptor(const usb::USBDescriptor& descriptor, UvcInfo& info) {
  const std::uint8_t* p = descriptor.data();
  if (descriptor.bDescriptorType() != cs_interface) return;
  const unsigned length = descriptor.bLength();
  auto& warn = logger::MessageLogger::Get().warning;
  // The subtype is the third byte, so at least 3 bytes are needed before it is read.
  if (length <= 2) {
    warn.GetStream(Context(__LINE__)) << "Got broken CS_INTERFACE Descriptor with size:" << length;
    return;
  }
  const std::uint8_t subtype = p[2];
  if (subtype == vc_extension_unit) {
    // 20 bytes are the 4 leading ones, the last of them the unit id, plus the 16 of the GUID.
    // Nothing after those is used, so longer descriptors are accepted.
    if (length < 20) {
      warn.GetStream(Context(__LINE__)) << "Got broken XU Descriptor with size:" << length;
      return;
    }
    info.extension_units.push_back({Uuid::FromLittleEndianBytes(p + 4, 16), p[3]});
    return;
  }
  if (subtype != vc_input_terminal) return;
  if (length < 8) {
    warn.GetStream(Context(__LINE__)) << "Got broken VC_INPUT_TERMINAL Descriptor with size:" << length;
    return;
  }
  // Input terminals of other kinds are normal and skipped without a warning. The type is
  // little-endian: bytes 01 02 make 0x0201.
  if ((p[4] | p[5] << 8) != itt_camera) return;
  // The exact length guarantees that the three bitmap bytes at offsets 15 to 17 exist, whatever
  // the size byte at offset 14 claims.
  if (length != 18) {
    warn.GetStream(Context(__LINE__)) << "Got broken Camera Input Terminal Descriptor with size:" << length;
    return;
  }
  // A later camera terminal on the same interface replaces the id and the controls of an earlier
  // one.
  info.terminal_id = p[3];
  if (p[14] != 3) {
    warn.GetStream(Context(__LINE__)) << "Camera Input Terminal Descriptor Controls Bitmask is of unexpected size (bControlSize):"
                                      << static_cast<unsigned>(p[14]) << "- using only first 3 bytes";
  }
  // The first byte holds bits 0 to 7. Bytes 0E 00 02 give 0x02000E, where bit 17 is set, the one
  // IsCameraTerminalSelectorSupported tests for selector 8.
  info.terminal_controls = static_cast<std::uint32_t>(p[15]) | static_cast<std::uint32_t>(p[16]) << 8 |
                           static_cast<std::uint32_t>(p[17]) << 16;
}

void ParseVideoInterfaceDescriptor(const usb::USBInterfaceDescriptor& descriptor, UvcInfo& info) {
  if (descriptor.bInterfaceClass() != cc_video || descriptor.bInterfaceSubClass() != sc_video_control) {
    throw UVCRuntimeError(
        "Provided USB Interface Descriptor is not an UVC interface descriptor. Expected Class/SubClass be "
        "CC_VIDEO{0x0E}/SC_VIDEOCONTROL{0x01}, got: " +
        std::to_string(descriptor.bInterfaceClass()) + "/" + std::to_string(descriptor.bInterfaceSubClass()));
  }
  const std::uint8_t* p = descriptor.data();
  // The walk starts at the interface descriptor itself, so the first step skips it. With 27 bytes,
  // 9 of them the interface and 18 a terminal, the first pass parses the terminal with 18 bytes
  // left; the second stops because 18 is less than 18 + 2.
  std::uint64_t cur = descriptor.bLength();
  std::uint64_t rem = descriptor.count();
  for (;;) {
    // Makes sure that, after the step, both the length and the type byte can be read.
    if (rem < cur + 2) return;
    p += cur;
    const std::uint64_t next = p[0];
    // A zero length would never advance and would loop forever.
    if (next == 0) return;
    rem -= cur;
    if (rem < next) return;
    // The next interface descriptor ends the part that belongs to this interface.
    if (p[1] == type_interface) return;
    ParseRawVideoInterfaceDescriptor(usb::USBDescriptor(p, rem), info);
    cur = next;
  }
}

}  // namespace details

std::unique_ptr<details::UvcInfo> ParseUvcDescriptors(const usb::USBInterfaceDescriptor& descriptor) {
  auto info = std::make_unique<details::UvcInfo>();
  details::ParseVideoInterfaceDescriptor(descriptor, *info);
  return info;
}

std::unique_ptr<details::UvcInfo> ParseRawUsbUvcDescriptors(std::span<const std::uint8_t> raw, std::uint8_t configuration,
                                                            std::uint8_t interface_number) {
  usb::USBConfigurationDescriptor config = usb::GetConfigurationDescriptor(raw.data(), raw.size(), configuration);
  return ParseUvcDescriptors(config.GetInterfaceDescriptor(interface_number));
}

}  // namespace hvx::uvc
