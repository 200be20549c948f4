// The watched transport of a Vexo device's opening.
#include "agent/devices/vexo/device/watched_transport.h"

namespace hvx::devices {

watched_transport::watched_transport(std::shared_ptr<hardware_device::IHardwareDevice> transport)
    : ForwardingDevice(std::move(transport)) {}

void watched_transport::start_reading(data_callback data, stop_callback stop) {
  // Noted before the reader hears of it, so that whatever the reader's end wakes finds it set.
  m_inner->start_reading(std::move(data), [ended = ended_, stop = std::move(stop)] {
    ended->store(true);
    if (stop) stop();
  });
}

}  // namespace hvx::devices
