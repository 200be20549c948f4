// A camera's video-control interface over the USB device layer or the uvcvideo driver.
#include "platform/uvc/control_channel.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace hvx::platform::uvc {
namespace {

// A file that is missing or cannot be read gives an empty string, which callers take as no value.
std::string read_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string uvcvideo_node(const usb::usb_device& device, int interface_number) {
  if (chosen_device_backend() != device_backend::native) return {};
  namespace fs = std::filesystem;
  const fs::path device_folder(device.node.path);
  const std::string configuration = read_line(device_folder / "bConfigurationValue");
  // Without a configuration value the interface folder cannot be named.
  if (configuration.empty()) return {};
  // Interface folders are looked up beside the device's folder: device 1-2 in configuration 1 has
  // interface 0 at 1-2:1.0.
  const fs::path interface_folder =
      device_folder.parent_path() /
      (device_folder.filename().string() + ":" + configuration + "." + std::to_string(interface_number));
  std::error_code ec;
  const fs::path driver = fs::read_symlink(interface_folder / "driver", ec);
  // The read fails when no driver is bound, and that ends the same way as another driver: an empty
  // name.
  if (ec || driver.filename() != "uvcvideo") return {};
  // The driver hangs its video nodes under the interface it bound; the capture node carries
  // index 0, metadata nodes have no controls.
  for (const auto& node : fs::directory_iterator(interface_folder / "video4linux", ec)) {
    if (read_line(node.path() / "index") == "0") return "/dev/" + node.path().filename().string();
  }
  return {};
}

std::unique_ptr<control_channel> control_channel::open(std::shared_ptr<usb::usb_service> service,
                                                       const usb::usb_device& device, std::uint8_t interface_number,
                                                       std::string& error) {
  // The uvcvideo driver is tried first. Once it owns the interface, a failure to open its node is
  // final and does not fall through to the USB service.
  if (const std::string node = uvcvideo_node(device, interface_number); !node.empty()) {
    auto driver = open_uvcvideo_device(node, error);
    if (!driver) return nullptr;
    return std::make_unique<control_channel>(std::make_unique<uvcvideo_bridge>(std::move(driver)), interface_number);
  }
  if (!service) service = usb::shared_usb_service();
  if (!service) {
    error = "no USB devices in this process";
    return nullptr;
  }
  auto handle = service->open(device.node, error);
  if (!handle) return nullptr;
  return std::make_unique<control_channel>(std::move(handle), interface_number);
}

// Each constructor fills one of bridge_ and usb_ and leaves the other null; transfer and
// clear_halt pick their path by that.
control_channel::control_channel(std::unique_ptr<uvcvideo_bridge> bridge, std::uint8_t interface_number)
    : bridge_(std::move(bridge)), interface_number_(interface_number) {}

control_channel::control_channel(std::unique_ptr<usb::usb_device_handle> usb, std::uint8_t interface_number)
    : usb_(std::move(usb)), interface_number_(interface_number) {}

control_channel::~control_channel() = default;

result control_channel::transfer(const request& r, std::span<std::uint8_t> data, std::size_t* length) {
  // Cleared before anything can fail, so a failed transfer reports 0 bytes moved.
  if (length) *length = 0;
  // wLength has 16 bits: without this check 65536 bytes would become a length of 0 in the cast
  // below.
  if (data.size() > 0xFFFF) return result::failure(EINVAL, "request longer than 65535 bytes");
  if (bridge_) {
    result done = bridge_->carry(r, data);
    // The bridge's result carries no count, so success is reported as the whole buffer, while the
    // USB path reports the length the transfer gave.
    if (done.ok() && length) *length = data.size();
    return done;
  }
  const usb::control_request setup = make_setup(r, interface_number_, static_cast<std::uint16_t>(data.size()));
  const usb::transfer_result t = usb_->control_transfer(setup, data);
  switch (t.status) {
    case usb::transfer_status::success:
      if (length) *length = t.length;
      return {};
    // A stall keeps its own status, so callers can tell a request the device refused from a
    // transfer that failed.
    case usb::transfer_status::stall: return {status::stall, EPIPE, "stall"};
    case usb::transfer_status::error: break;
  }
  // An error without a code becomes EIO, so that a failed result does not carry errno 0.
  return result::failure(t.error_code != 0 ? t.error_code : EIO, t.error);
}

bool control_channel::clear_halt(std::uint8_t endpoint, std::string& error) {
  // Under the bridge this succeeds without doing anything and leaves error as it was.
  if (!usb_) return true;
  return usb_->clear_halt(endpoint, error);
}

}  // namespace hvx::platform::uvc
