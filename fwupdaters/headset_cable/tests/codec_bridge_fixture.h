// What the codec library's tests share: an emulated codec bridge entry, and a test that runs
// the emulator as a process and points the library's process-wide state at it.
#pragma once

#include <gtest/gtest.h>

#include "common/util/fwu_clock.h"
#include "emulator_process.hpp"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"
#include "platform/bus/client.hpp"
#include "platform/usb/usb_service.hpp"

namespace codec_testing {

using json = nlohmann::json;

// Audio-control interface: the class-specific header, then an Extension Unit with id 4.
inline constexpr const char* ac_extra = "0a240100011900010100" "0f240804da0b010102030000010300";

// A codec bridge at port 2 with the serial "MV0001": the maker's 0x0A01, or 0x0BDA/0x4050.
inline json codec(int vid, json bridge = json::object()) {
  return {{"id", "codec"}, {"kind", "usb"}, {"vendor_id", vid}, {"product_id", vid == 0x0BDA ? 0x4050 : 0x0A01},
          {"ports", {2}}, {"serial", "MV0001"},
          {"interfaces", {{{"class", 1}, {"subclass", 1}, {"protocol", 0}, {"number", 0}, {"extra", ac_extra}}}},
          {"personality", "codec_bridge"}, {"codec_bridge", bridge}};
}

struct EmulatedCodec : ::testing::Test {
  explicit EmulatedCodec(json devices) : emulator(json{{"devices", devices}}) {
    hvx::fwu::clock::set_percent_for_testing(1);
    rvc::reset_library_for_testing();
    rvc::set_usb_service_for_testing(
        hvx::platform::usb::make_bus_usb_service(hvx::platform::bus::client::connect(emulator.bus_path())));
  }
  ~EmulatedCodec() override {
    rvc::reset_library_for_testing();
    rvc::set_usb_service_for_testing(nullptr);
    hvx::fwu::clock::reset_for_testing();
  }
  std::vector<json> controls() { return emulator.requests("usb_control"); }
  std::vector<json> controls_after(std::size_t before) {
    auto all = controls();
    return {all.begin() + static_cast<long>(before), all.end()};
  }
  hvx::testing::emulator_process emulator;
};

}  // namespace codec_testing
