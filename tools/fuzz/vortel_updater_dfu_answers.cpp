// The answers and events of the firmware-update features VortelUpdater drives itself (the
// generic DFU 010A, the companion-chip DFU 0112, the headset OTA 0503), each from the fuzz
// input through the feature's own request: a hostile device's reply is refused or read, never
// a crash.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "fakes/vortel_device.h"
#include "fwupdaters/vortel/fwu_features.h"

using namespace vortelpp;

// Drives three update features on one fake device with a single fuzz input that supplies both the
// choices and the arguments. Callbacks that do nothing are registered first, so that event
// handlers have something to call. The loop then picks a request or an event by op byte until the
// input is used up, and the subscriptions of the companion and OTA features are dropped while all
// objects still exist.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  hvx::fuzz::vortel_device device(in);
  Feature010AiGenericDFU generic(device, 1);
  Feature0112iCompanionChipDFU companion(device, 2);
  Feature0503iHeadsetOTA ota(device, 3);
  const auto ignore = [](std::uint8_t) {};
  // Callbacks of the generic feature are set per event number, so events 0, 1 and 3 each need
  // their own registration.
  for (std::uint8_t event : {0, 1, 3}) generic.setCallback(ignore, event);
  companion.subscribe(ignore, ignore);
  ota.subscribe(ignore);

  const std::vector<std::function<void()>> calls = {
      [&] { std::array<std::uint8_t, 32> sha{}; std::uint16_t c = 0; std::uint8_t t = 0; int e = 0;
            generic.prepareDFU(sha, c, t, e); },
      [&] { int e = 0; generic.writeChunk(in.chunk(), e); },
      [&] { std::uint8_t t = 0; int e = 0; generic.verify(t, e); },
      [&] { std::uint8_t t = 0; int e = 0; generic.install(t, e); },
      [&] { int e = 0; generic.confirm(e); },
      [&] { int e = 0; generic.abort(e); },
      [&] { std::uint8_t s = 0; std::uint32_t o = 0; std::uint16_t c = 0; std::array<std::uint8_t, 32> sha{}; int e = 0;
            generic.getDFUState(s, o, c, sha, e); },
      [&] { std::uint8_t a = 0; companion.isCompanionChipDFUAvailable(a); },
      [&] { companion.initiateCompanionChipDFU(); },
      [&] { bool b = false; ota.startOTA(b); },
      [&] { bool a = false; std::uint16_t m = 0; ota.sendFileHeader(in.byte(), in.byte(), in.chunk(), a, m); },
      [&] { std::uint8_t e = 0; ota.downloadImgData(in.byte(), in.u16(), in.chunk(), e); },
      [&] { std::uint8_t s = 0; ota.sendEOF(s); },
      [&] { ota.abortOTA(); },
  };
  std::vector<Feature*> with_events = {&generic, &companion, &ota};
  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    // Ops 0 to 13 pick one of the 14 requests, 14 to 127 do nothing, and 128 upward deliver an
    // event.
    if (op < calls.size()) {
      calls[op]();
    } else if (op >= 0x80) {
      // With three features, op 128 gives 128 % 3 = 2, the OTA feature, and op 129 gives 0, the
      // generic one.
      Feature* feature = with_events[op % with_events.size()];
      const std::uint8_t function = in.byte();
      // Only the low four bits are passed on, so the handlers see 0 to 15: 0x1A arrives as 0x0A.
      feature->onEvent(function & 0x0F, in.chunk());
    }
  }
  companion.unsubscribe();
  ota.unsubscribe();
  return 0;
}
