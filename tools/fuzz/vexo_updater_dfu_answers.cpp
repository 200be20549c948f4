// The answers and events of the firmware-update features VexoUpdater drives itself (DFU
// control 00C2 and 00C3, the packet transfer 00D0, the resumable transfer 00D1), each from the
// fuzz input through the feature's own request: a hostile device's reply is refused or read,
// never a crash.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "fakes/vexo_device.h"
#include "fwupdaters/vexo/dfu_features.h"

using namespace vexo;

// Interprets the input as a series of ops on four update features that share one device: low op
// bytes make a request from a table, high ones hand a feature an event. Requests and events mix
// freely, so a transfer can be continued or applied without having been started. Status results
// are ignored, and an exception that escapes is a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  hvx::fuzz::vexo_device device(in);
  constexpr int t = 100;
  Feature00C2DFUControl control(device, 1);
  Feature00C3DFUControl power_cycle(device, 2);
  Feature00D0DFU packets(device, 3);
  Feature00D1ResumableDFU resumable(device, 4);
  // Empty handlers, set before the first op, give events a subscriber from the start.
  packets.subscribe([](DfuStatus, std::uint32_t) {});
  resumable.subscribe([](const ResumableDfuStatus&) {});

  // Ops 0 to 12 are positions in this table, so new entries go at the end. The last entry uses no
  // device; its `in.byte() - 8` gives -8 to 247, so status values below zero are tried too.
  const std::vector<std::function<void()>> calls = {
      [&] { bool v = false; control.getDFUStatus(v, t); },
      [&] { control.startDFU(in.flag(), in.u16(), t); },
      [&] { bool e = false; std::uint8_t p = 0, s = 0; ActionType a{}; std::vector<std::uint8_t> x;
            power_cycle.getDfuControl(e, p, s, a, x, t); },
      [&] { power_cycle.setDfuControl(in.flag(), in.byte(), t); },
      [&] { DfuStatus s = 0; std::uint32_t n = 0; packets.dfuStart(in.chunk(), s, n, t); },
      [&] { DfuStatus s = 0; std::uint32_t n = 0; packets.dfuSendPacket(in.u16(), in.chunk(), s, n, t); },
      [&] { packets.restart(in.byte(), t); },
      [&] { bool a = false, b = false, c = false; resumable.getCapabilities(a, b, c, t); },
      [&] { ResumableDfuStatus s; resumable.startDFU(in.byte(), in.chunk(), s, t); },
      [&] { ResumableDfuStatus s; resumable.getDFUStatus(in.byte(), s, t); },
      [&] { ResumableDfuStatus s; CommandError e{}; resumable.applyDFU(in.byte(), in.flag(), in.flag(), s, e, t); },
      [&] { ResumableDfuStatus s; resumable.transferDFUData(in.chunk(), s, t); },
      [&] { ResumableDfuStatus s; to_resumable_dfu_status(in.chunk(), s); dfu_status_name(in.byte() - 8); },
  };
  // Chosen by the op modulo 4: 0x80 picks `packets`, 0x83 `power_cycle`.
  std::vector<Feature*> with_events = {&packets, &resumable, &control, &power_cycle};
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    if (op < calls.size()) {
      calls[op]();
    } else if (op >= 0x80) {
      Feature* feature = with_events[op % with_events.size()];
      // Read in its own statement so that this byte comes before the chunk; the order in which
      // call arguments are evaluated is not fixed.
      const std::uint8_t function = in.byte();
      feature->onEvent(function & 0x0F, in.chunk());
    }
  }
  packets.unsubscribe();
  resumable.unsubscribe();
  return 0;
}
