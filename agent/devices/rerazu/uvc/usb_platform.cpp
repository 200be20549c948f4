// Camera requests over the USB device layer or the uvcvideo driver.
#include "uvc/usb_platform.h"

#include <filesystem>
#include <fstream>

#include "platform/devices/device_node.hpp"
#include "uvc/descriptor.h"
#include "uvc/logging.h"
#include "uvc/native/uvcvideo_bridge.h"

namespace hvx::devices::uvc {
namespace {

constexpr char log_category[] = "hvx.uvc.util.platform_impl";
constexpr int class_video = 14;
constexpr int subclass_video_control = 1;
constexpr std::uint8_t type_endpoint = 5;
constexpr std::uint8_t endpoint_type_interrupt = 3;

std::string read_line(std::filesystem::path const& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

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

usb_platform_impl::usb_platform_impl(std::shared_ptr<platform::usb::usb_service> service)
    : usb_control_platform(log_category), service_(std::move(service)) {}

usb_platform_impl::~usb_platform_impl() = default;

void usb_platform_impl::close() {
  usb_.reset();
  uvcvideo_.reset();
  control_block_.clear();
  interrupt_endpoint_ = 0;
  speed_ = usb_speed::unknown;
}

std::string usb_platform_impl::uvcvideo_node(platform::usb::usb_device const& device) const {
  if (platform::chosen_device_backend() != platform::device_backend::native) return {};
  namespace fs = std::filesystem;
  fs::path const device_folder(device.node.path);
  std::string const configuration = read_line(device_folder / "bConfigurationValue");
  if (configuration.empty()) return {};
  fs::path const interface_folder =
      device_folder.parent_path() /
      (device_folder.filename().string() + ":" + configuration + "." + std::to_string(interface_number_));
  std::error_code ec;
  fs::path const driver = fs::read_symlink(interface_folder / "driver", ec);
  if (ec || driver.filename() != "uvcvideo") return {};
  // The driver hangs its video nodes under the interface it bound; the capture node
  // carries index 0, metadata nodes have no controls.
  for (auto const& node : fs::directory_iterator(interface_folder / "video4linux", ec)) {
    if (read_line(node.path() / "index") == "0") return "/dev/" + node.path().filename().string();
  }
  return {};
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

  if (std::string const node = uvcvideo_node(usb->device); !node.empty()) {
    std::string error;
    auto device = native::open_uvcvideo_device(node, error);
    if (!device) {
      UVC_LOG_ERROR(log_category, "Unable to open the camera's video node: %s", error.c_str());
      close();
      return false;
    }
    uvcvideo_ = std::make_unique<native::uvcvideo_bridge>(std::move(device));
    return true;
  }
  if (!service_) service_ = platform::usb::shared_usb_service();
  std::string error;
  usb_ = service_ ? service_->open(usb->device.node, error) : nullptr;
  if (!usb_) {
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

bool usb_platform_impl::connected() const { return usb_ != nullptr || uvcvideo_ != nullptr; }

transfer_result usb_platform_impl::control_transfer(control_setup const& setup, util::guid const& unit_guid,
                                                    bytes& data) {
  if (uvcvideo_) return uvcvideo_->carry(setup, unit_guid, data);
  platform::usb::control_request const request{setup.request_type, setup.request, setup.value, setup.index,
                                                setup.length};
  platform::usb::transfer_result const r = usb_->control_transfer(request, data);
  switch (r.status) {
    case platform::usb::transfer_status::success: return {};
    case platform::usb::transfer_status::stall: return {transfer_status::stall, 0};
    case platform::usb::transfer_status::error: break;
  }
  UVC_LOG_DEBUG(log_category, "Control transfer failed: %s", r.error.c_str());
  return {transfer_status::error, -1};
}

void usb_platform_impl::clear_stall() {
  if (!usb_ || interrupt_endpoint_ == 0) return;
  std::string error;
  if (!usb_->clear_halt(interrupt_endpoint_, error)) {
    UVC_LOG_WARNING(log_category, "Unable to clear the stall: %s", error.c_str());
  }
}

}  // namespace hvx::devices::uvc
