// What a Vexo receiver sends on its parent interface: register replies and notifications
// (0x41 connections, 0x40 removals, the rest to the pairing strategy) through the
// receiver's read path (`vexo_dongle::onRead`), and the pairing reports as each pairing
// strategy takes them (`PairingZintra::onNotification`, `PairingPlexor::onNotification`),
// also while a discovery or a pairing runs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/devices/receivers/vexo/pairing.h"
#include "agent/devices/receivers/vexo/vexo_dongle.h"
#include "fakes/transport.h"
#include "fakes/worker.h"
#include "fuzz_input.h"

using namespace hvx::devices;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  static const dongle_catalog catalog{{}, {}, {{0x2B9A, 0xB019, 0, 0x4071, "Stervo", "Stervo Mouse", 0}}};
  hvx::fuzz::worker worker;
  auto parent = std::make_shared<hvx::fuzz::transport>(hardware_device::DeviceBus::USB);
  auto child = std::make_shared<hvx::fuzz::transport>(hardware_device::DeviceBus::USB);
  pairing_callbacks callbacks;
  callbacks.on_discovering_notification = [](PairingDeviceType, const std::string&, const std::string&, std::uint16_t,
                                             std::uint8_t) {};
  auto send = [](std::uint8_t, std::uint8_t, const std::vector<std::uint8_t>&) { return true; };
  auto status = [](PairingSessionStatus) {};
  {
    vexo_dongle_config config;
    config.parent = parent;
    config.child = child;
    config.on_receiver_changed = [] {};
    config.on_device_arrival = [](const std::string&, std::shared_ptr<hardware_device::IHardwareDevice>) {};
    config.on_device_removal = [](const std::string&) {};
    vexo_dongle_timings timings;
    timings.reply_wait = std::chrono::milliseconds(0);
    timings.validate_pause = std::chrono::milliseconds(0);
    timings.enumeration_period = std::chrono::milliseconds(3600000);
    vexo_dongle dongle(std::move(config), callbacks, catalog, worker, 6, timings);
    PairingZintra zintra(send, status, callbacks);
    PairingPlexor plexor(send, status, callbacks);
    // Reading starts as the receiver's own start would start it, without its validation.
    dongle.hardware_device::BaseDevice::init();
    while (!in.empty()) {
      const std::uint8_t op = in.byte();
      switch (op % 6) {
        case 0: parent->deliver(in.chunk()); break;
        case 1: zintra.onNotification(in.chunk()); break;
        case 2: plexor.onNotification(in.chunk()); break;
        case 3: zintra.startDiscovery(); break;
        case 4: zintra.startPairing(in.text_chunk()); break;
        case 5: plexor.startDiscovery(); break;
      }
      worker.drain();
    }
    worker.drain();
  }
  worker.clear();
  return 0;
}
