// Camera control requests over the platform's UVC layer.
#include "hvx/uvc/control_linux.hpp"

#include "hvx/uvc/descriptors.hpp"
#include "platform/usb/usb_service.hpp"
#include "platform/uvc/control_channel.hpp"

namespace hvx::uvc {
namespace {

constexpr int class_video = 0x0E;
constexpr int subclass_video_control = 0x01;

}  // namespace

ControlLinux::ControlLinux(const platform::usb::usb_device* device, std::shared_ptr<platform::usb::usb_service> service) {
  // Checked before the pointer is dereferenced below. LinuxDevice passes null for a camera whose
  // node was not joined to a USB device.
  if (!device) throw RuntimeErrorWithStackTrace("NULL io_service_t");
  // Has to run before the channel is opened, since it finds the interface number that open needs.
  // A device without a video-control interface therefore throws before any channel exists.
  ReadInterface(*device);
  std::string error;
  channel_ = platform::uvc::control_channel::open(std::move(service), *device, interface_number_, error);
  if (!channel_) throw RuntimeErrorWithStackTrace("Failed to create Plugin Interface: " + error);
}

// Takes over a channel that is already open. The descriptors are still read, because Send needs
// the terminal and extension unit ids to classify its requests.
ControlLinux::ControlLinux(const platform::usb::usb_device& device, std::unique_ptr<platform::uvc::control_channel> channel)
    : channel_(std::move(channel)) {
  ReadInterface(device);
  if (!channel_) throw RuntimeErrorWithStackTrace("Failed to create Plugin Interface: NULL Plugin Interface result");
}

ControlLinux::~ControlLinux() = default;

void ControlLinux::ReadInterface(const platform::usb::usb_device& device) {
  // The first video-control interface of the configuration is the one used.
  const platform::usb::interface_descriptor* found = nullptr;
  for (const auto& i : device.interface_descriptors) {
    // Only alternate setting 0 counts, so other settings of the same interface are passed over.
    if (i.alternate == 0 && i.interface_class == class_video && i.interface_subclass == subclass_video_control) {
      found = &i;
      break;
    }
  }
  if (!found) throw RuntimeErrorWithStackTrace("ControlDarwin: Failed to find UVC control interface");
  interface_number_ = static_cast<std::uint8_t>(found->number);
  const std::vector<std::uint8_t>& extra = found->extra;
  if (extra.size() < 2 || extra[0] < 2) throw RuntimeErrorWithStackTrace("Failed to find UVC interface descriptor");
  // Each descriptor the interface carries, as bLength tells, for as long as it lies within the bytes.
  for (std::size_t at = 0; at + 2 <= extra.size();) {
    const std::size_t length = extra[at];
    // A length below 2 can't hold the length and type bytes, and 0 would keep the loop on the
    // spot. The subtraction can't wrap, as the loop condition keeps the offset below the size.
    // With 5 bytes left and a length of 9 the walk ends, and what was parsed before stays.
    if (length < 2 || length > extra.size() - at) break;
    details::ParseRawVideoInterfaceDescriptor(usb::USBDescriptor(extra.data() + at, length), mutable_uvc_info());
    at += length;
  }
}

std::uint16_t ControlLinux::Send(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, std::uint8_t* buffer,
                                 std::uint16_t length) const {
  const details::UvcInfo& info = uvc_info();
  // The camera terminal is tried first, then the extension units, and any other id is treated as a
  // processing unit. The test for 0 keeps unit 0 from matching when no camera terminal was found.
  platform::uvc::request r{request,
                           info.terminal_id != 0 && unit == info.terminal_id ? platform::uvc::unit_kind::camera_terminal
                           : info.IsXU(unit)                                  ? platform::uvc::unit_kind::extension_unit
                                                                              : platform::uvc::unit_kind::processing_unit,
                           unit, selector};
  std::size_t moved = 0;
  platform::uvc::result done;
  {
    // One transfer at a time uses the channel. The result is declared outside this block so that
    // the check and the throw happen after the lock is released.
    std::lock_guard lock(mutex_);
    done = channel_->transfer(r, std::span<std::uint8_t>(buffer, length), &moved);
  }
  if (!done.ok()) {
    // The error is negated for the text, so an error of 5 is reported as -5.
    throw RuntimeErrorWithStackTrace("ControlDarwin: Failed to perform a control request: " + std::to_string(-done.error));
  }
  // May be less than the length requested; GetLen depends on this count to detect an incomplete
  // answer.
  return static_cast<std::uint16_t>(moved);
}

std::uint16_t ControlLinux::GetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, std::uint8_t* buffer,
                                    std::uint16_t length) const {
  return Send(unit, selector, request, buffer, length);
}

std::uint16_t ControlLinux::SetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request,
                                    const std::uint8_t* buffer, std::uint16_t length) {
  // The caller's bytes stay as they are, whatever the transport writes into its buffer.
  std::vector<std::uint8_t> copy(buffer, buffer + length);
  return Send(unit, selector, request, copy.data(), length);
}

}  // namespace hvx::uvc
