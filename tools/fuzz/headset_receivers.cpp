// What the Plenko and Halvo headset receivers send on their vendor interface: version,
// colour code, address and status replies and the product-id switch notice, through each
// receiver's read path into its handler (`plenko_dongle::handle`, `halvo_dongle::handle`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/devices/receivers/headset/headset_receiver_protocol.h"
#include "fakes/transport.h"
#include "fakes/worker.h"
#include "fuzz_input.h"

using namespace hvx::devices;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  static const dongle_catalog catalog{{}, {}, {}};
  hvx::fuzz::worker worker;
  auto link = std::make_shared<hvx::fuzz::transport>(hardware_device::DeviceBus::USB);
  audio_dongle_params params;
  params.transport = link;
  params.on_status_changed = [] {};
  params.on_pid_switch_expected = [] {};
  params.on_pdl_empty_changed = [](bool) {};
  params.on_linked_device_arrival = [](const std::string&, std::shared_ptr<hardware_device::IHardwareDevice>) {};
  params.on_linked_device_removal = [](const std::string&) {};
  {
    std::unique_ptr<headset_receiver_protocol> receiver;
    if (in.flag())
      receiver = std::make_unique<halvo_dongle>(params, worker, std::chrono::hours(1), std::chrono::milliseconds(0));
    else
      receiver = std::make_unique<plenko_dongle>(params, catalog, worker, std::chrono::hours(1));
    // Reading starts as the receiver's own start would start it, without its requests.
    static_cast<hardware_device::BaseDevice&>(*receiver).hardware_device::BaseDevice::init();
    while (!in.empty()) {
      link->deliver(in.chunk());
      worker.drain();
    }
    worker.drain();
  }
  worker.clear();
  return 0;
}
