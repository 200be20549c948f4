// Speed of a snapshot through the camera device: 640x360 YUYV snapshots read back to back from
// the emulated auto-framing camera over the device bus (status read, request, event, header,
// handshake, payload), against bare usb_bulk reads of the same 460,800 payload bytes on the same
// bus in the same run; and a snapshot's time against the snapshot protocol's 1-s poll.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"
#include "emulator_process.hpp"
#include "hvx/core/aes.hpp"
#include "hvx/grelm/bulk_frame.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/fennrick/fennrick_device.hpp"
#include "platform/usb/usb_service.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace emu = hvx::devices::emulation;
constexpr int snapshots = 100;
constexpr std::size_t payload = 640 * 360 * 2;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  emu::keenframe_options options;
  options.snapshots = {{"color_code", 1}, {"width", 640}, {"height", 360}};
  options.stream = true;
  const auto row = emu::row_by_codename(hvx::devices::camera_catalog(), "Juniper");
  const nlohmann::json scenario{
      {"devices", emu::keenframe_camera_entries(row, emu::emulated_camera_at("cam", {2}, "SN0001"), options)}};
  hvx::testing::emulator_process emulator(scenario);
  if (!emulator.ready()) {
    std::fprintf(stderr, "the device emulator did not start\n");
    return 1;
  }
  ::setenv("CADRO_DEVICE_BUS", emulator.bus_path().c_str(), 1);

  auto device = hvx::keen_frame::fennrick::FennrickDevice::Create(std::make_shared<hvx::uvc::Device>("0x012000002b9a0150"));
  device->Start(hvx::image::ColorFormat::YUYV, {640, 360});
  hvx::image::MemoryFrame frame;
  hvx::PTZ ptz;
  int read = 0;
  const auto device_start = Clock::now();
  for (int i = 0; i < snapshots; ++i)
    if (device->can_frame_be_requested() && device->GetCurrentFrame(frame, ptz)) ++read;
  const auto device_time = Clock::now() - device_start;

  // The same camera's vendor interface straight through the USB layer: header, answer, and the
  // payload read alone timed.
  auto service = hvx::platform::usb::shared_usb_service();
  std::unique_ptr<hvx::platform::usb::usb_device_handle> handle;
  for (const auto& d : service->devices()) {
    std::string error;
    if (d.node.path == "bus:usb/cam") handle = service->open(d.node, error);
  }
  if (!handle) {
    std::fprintf(stderr, "cannot open the camera's USB device\n");
    return 1;
  }
  hvx::Aes<256> cipher(hvx::grelm::FrameHeaderKey());
  std::vector<std::uint8_t> header(72), data(payload), none;
  Clock::duration bare_time{};
  int bare = 0;
  for (int i = 0; i < snapshots; ++i) {
    handle->control_transfer({0x40, 0x81, 0, 1, 0}, none);
    if (!handle->bulk_transfer(0x81, header).ok()) continue;
    auto answer = cipher.ECBEncrypt(std::span(header).subspan(40, 32));
    handle->control_transfer({0x40, 0x81, 0, 2, 32}, answer);
    const auto start = Clock::now();
    auto r = handle->bulk_transfer(0x81, data);
    bare_time += Clock::now() - start;
    if (r.ok() && r.length == payload) ++bare;
  }
  device.reset();

  const double per_snapshot = Ms(device_time) / snapshots, per_read = Ms(bare_time) / snapshots;
  std::printf("camera device: %d of %d snapshots of 640x360 YUYV in %.1f ms, %.2f ms a snapshot\n", read, snapshots,
              Ms(device_time), per_snapshot);
  std::printf("bare usb_bulk: %d of %d reads of %zu bytes, %.2f ms a read\n", bare, snapshots, payload, per_read);
  std::printf("ratio (snapshot / bare read): %.2f\n", per_snapshot / per_read);
  std::printf("a snapshot takes %.1f%% of the 1-s poll\n", per_snapshot / 10.0);
  return read == snapshots && bare == snapshots ? 0 : 1;
}
