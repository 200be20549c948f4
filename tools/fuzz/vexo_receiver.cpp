// What a Vexo receiver sends: the replies to the register reads of its own start
// (`vexo_dongle::init`: validation, the Zintra firmware entities or the Plexor versions, the
// extended model id) and of the requests the agent makes of it (pairing slots with their
// device information and names, discovery, pairing, unpairing, reset), and its notifications
// (0x41 connections, 0x40 removals, the pairing strategy's 0x4A, 0x4D, 0x4E, 0x4F, 0x53 and
// 0x54) through the receiver's read path (`vexo_dongle::onRead`) and the strategy its start
// chose. Every write of the receiver is answered from the input at once, as the receiver
// answers a request: with nothing, with the reply the read waits for (report id, index,
// sub id and address of the request, then the input's bytes), or with the input's bytes as
// they come.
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
  // Replies come on the parent interface, whichever interface the request went out on.
  auto answer = [&in, receiver = parent.get()](const std::vector<std::uint8_t>& request) {
    const std::uint8_t how = in.byte() % 4;
    if (how == 0 || request.size() < 4) return;
    std::vector<std::uint8_t> reply;
    if (how != 3) reply.assign(request.begin(), request.begin() + 4);
    const auto bytes = in.chunk();
    reply.insert(reply.end(), bytes.begin(), bytes.end());
    receiver->deliver(reply);
  };
  parent->answer = answer;
  child->answer = answer;
  pairing_callbacks callbacks;
  callbacks.on_discovering_notification = [](PairingDeviceType, const std::string&, const std::string&, std::uint16_t,
                                             std::uint8_t) {};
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
    // Without a start the receiver's reads still reach it, as they do while it starts.
    if (in.flag()) {
      dongle.init();
    } else {
      dongle.hardware_device::BaseDevice::init();
    }
    worker.drain();
    while (!in.empty()) {
      switch (in.byte() % 11) {
        case 0: parent->deliver(in.chunk()); break;
        case 1: child->deliver(in.chunk()); break;
        case 2: {
          std::uint8_t count = 0;
          std::vector<pairing_slot_info> slots;
          dongle.pairing_slots(count, slots);
          break;
        }
        case 3: dongle.start_discovery(); break;
        case 4: dongle.cancel_discovery(); break;
        case 5: dongle.pair(in.text_chunk()); break;
        case 6: dongle.cancel_pairing(); break;
        case 7: dongle.unpair(dongle.slotNativeId(in.byte() % 8)); break;
        case 8: dongle.factory_reset(); break;
        case 9: dongle.unpair(in.text_chunk()); break;
        case 10: dongle.componentsVersion(); break;
      }
      worker.drain();
    }
    worker.drain();
  }
  worker.clear();
  return 0;
}
