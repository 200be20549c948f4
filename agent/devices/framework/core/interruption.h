// The question a device's owner sets on the device's protocol object for the device's life: whether
// it is ending what the device runs, because the device went or the host is leaving (a removal or
// a detach waits behind it, or its worker is told to stop). The protocol object asks it before
// each write, while a write waits for its device, between the attempts of a write and while a
// request waits for its answer. Header only: the firmware updaters build the protocol objects on
// their own device layer.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "hardware_device/hardware_device.hpp"

namespace hvx::devices {

class interruption {
 public:
  // Empty: never. Emptying it waits for a question under way.
  void set(std::function<bool()> question) {
    std::lock_guard held(m_mutex);
    m_question = std::move(question);
  }
  // Whether the owner ends what the device runs now; false while no question is set. Never asked
  // under a lock of the device's own: the question takes its worker's lock.
  bool holds() {
    std::lock_guard held(m_mutex);
    return m_question && m_question();
  }
  // The write through the transport, given up once the question holds while it waits for the
  // device's answer, or once `also` holds (when given: the write's own caller gives it up);
  // without either, the transport's plain write.
  bool write(hardware_device::IHardwareDevice& transport, const std::vector<std::uint8_t>& bytes,
             const hardware_device::IHardwareDevice::abandon_check& also = nullptr) {
    if (!is_set() && !also) return transport.write(bytes);
    return transport.write_or_abandon(bytes, [this, &also] { return holds() || (also && also()); });
  }

 private:
  bool is_set() {
    std::lock_guard held(m_mutex);
    return static_cast<bool>(m_question);
  }

  // Held while the question is asked, so that emptying it waits for a question under way.
  std::mutex m_mutex;
  std::function<bool()> m_question;
};

}  // namespace hvx::devices
