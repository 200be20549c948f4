// Camera requests over the USB device layer or the uvcvideo driver.
#include "uvc/usb_platform.h"

#include <cerrno>

#include "uvc/descriptor.h"
#include "uvc/logging.h"
#include "uvc/standard_units.h"

namespace hvx::devices::uvc {
namespace {

constexpr char log_category[] = "hvx.uvc.util.platform_impl";
constexpr int class_video = 14;
constexpr int subclass_video_control = 1;
constexpr std::uint8_t type_endpoint = 5;
constexpr std::uint8_t endpoint_type_interrupt = 3;

// The first interrupt endpoint among the interface's own descriptors.
std::uint8_t find_interrupt_endpoint(bytes const& block) {
  std::size_t at = 0;
  while (at + 2 <= block.size() && block[at] >= 2 && block[at] <= block.size() - at) {
    if (block[at + 1] == type_endpoint && block[at] >= 4 && (block[at + 3] & 0x03) == endpoint_type_interrupt) {
      return block[at + 2];
    }
    at += block[at];
  }
  return 0;
}

}  // namespace

platform::uvc::unit_kind unit_kind_of(util::guid const& unit_guid) {
  static util::guid const terminal_guid(units::camera_terminal_guid);
  static util::guid const processing_guid(units::processing_unit_guid);
  if (unit_guid == terminal_guid) return platform::uvc::unit_kind::camera_terminal;
  if (unit_guid == processing_guid) return platform::uvc::unit_kind::processing_unit;
  return platform::uvc::unit_kind::extension_unit;
}

usb_platform_impl::usb_platform_impl(std::shared_ptr<platform::usb::usb_service> service)
    : usb_control_platform(log_category), service_(std::move(service)) {}

usb_platform_impl::~usb_platform_impl() = default;

void usb_platform_impl::close() {
  channel_.reset();
  control_block_.clear();
  interrupt_endpoint_ = 0;
  speed_ = usb_speed::unknown;
}

bool usb_platform_impl::init(std::shared_ptr<native_handle> handle) {
  close();
  auto const* usb = dynamic_cast<usb_interface_handle const*>(handle.get());
  if (usb == nullptr) {
    UVC_LOG_ERROR(log_category, "Not a USB video-control interface handle");
    return false;
  }
  platform::usb::interface_descriptor const* found = nullptr;
  for (auto const& i : usb->device.interface_descriptors) {
    if (i.number == usb->interface_number && i.alternate == 0) found = &i;
  }
  if (found == nullptr || found->interface_class != class_video ||
      found->interface_subclass != subclass_video_control) {
    UVC_LOG_ERROR(log_category, "Unable to get video interface index");
    return false;
  }
  interface_number_ = static_cast<std::uint8_t>(found->number);
  control_block_ = found->extra;
  interrupt_endpoint_ = find_interrupt_endpoint(control_block_);
  speed_ = static_cast<usb_speed>(static_cast<int>(usb->device.speed));

  std::string error;
  channel_ = platform::uvc::control_channel::open(service_, usb->device, interface_number_, error);
  if (!channel_) {
    UVC_LOG_ERROR(log_category, "Unable to open the camera: %s", error.c_str());
    close();
    return false;
  }
  return true;
}

bool usb_platform_impl::get_topology_info(topology_info& out) {
  if (!connected()) {
    UVC_LOG_ERROR(log_category, "Not initialized, unable to read descriptors");
    return false;
  }
  descriptor::parse_control_block(control_block_.data(), control_block_.size(), out);
  return true;
}

usb_speed usb_platform_impl::get_speed() {
  if (!connected()) {
    UVC_LOG_ERROR(log_category, "Not initialized, unable to get USB speed");
    return usb_speed::unknown;
  }
  return speed_;
}

bool usb_platform_impl::connected() const { return channel_ != nullptr; }

transfer_result usb_platform_impl::control_transfer(control_setup const& setup, util::guid const& unit_guid,
                                                    bytes& data) {
  platform::uvc::request const request{setup.request, unit_kind_of(unit_guid),
                                       static_cast<std::uint8_t>(setup.index >> 8),
                                       static_cast<std::uint8_t>(setup.value >> 8)};
  platform::uvc::result const r = channel_->transfer(request, data);
  switch (r.state) {
    case platform::uvc::status::ok: return {};
    case platform::uvc::status::stall: return {transfer_status::stall, 0};
    case platform::uvc::status::error: break;
  }
  UVC_LOG_DEBUG(log_category, "Control transfer failed: %s", r.text.c_str());
  // The driver's errno names what failed; a USB transfer's error has no code of the camera's.
  // Both backends say ENODEV of a camera that was unplugged.
  return {transfer_status::error, channel_->uses_uvcvideo() ? r.error : -1, r.error == ENODEV};
}

void usb_platform_impl::clear_stall() {
  if (!channel_ || channel_->uses_uvcvideo() || interrupt_endpoint_ == 0) return;
  std::string error;
  if (!channel_->clear_halt(interrupt_endpoint_, error)) {
    UVC_LOG_WARNING(log_category, "Unable to clear the stall: %s", error.c_str());
  }
}

}  // namespace hvx::devices::uvc
