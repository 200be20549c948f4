// The actions controller over the Vexo library's codec of the special keys
// and an emulated Vexo mouse on the device bus: the control table read from
// the device, the reporting requests byte for byte, diverted presses into
// their triggers, the swap and another program's change.
#include "agent/actions/actions_controller.h"
#include "agent/actions/tests/actions_testing.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "emulator_process.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"
#include "vexo_emulation.h"

#include <gtest/gtest.h>

namespace {

namespace dv = hvx::devices;
namespace co = hvx::devices::common_options;
using hvx::testing::emulator_process;
using hvx::testing::eventually;
using nlohmann::json;
using strings = std::vector<std::string>;

// The zero bytes that pad a request, as hex text with two digits per byte. The requests compared
// below are 20 bytes long: 4 of header and 16 of parameters.
std::string zeros(int n) { return std::string(2 * static_cast<std::size_t>(n), '0'); }

json mouse() {
    // Placing 1b04 at index 3 fixes the third byte of its requests, which requests() filters on.
    return {{"features", {"0003", "0005", {{"id", "1b04"}, {"index", 3}}}},
            {"special_keys",
             {{"reset_capable", true},
              {"controls",
               {{{"cid", "0050"}, {"flags", 0x30}, {"group_mask", 3}},
                {{"cid", "0051"}, {"flags", 0x30}, {"group_mask", 3}},
                {{"cid", "0052"}, {"flags", 0x30}, {"additional", 8}},
                {{"cid", "0053"}, {"flags", 0x30}, {"additional", 8}},
                {{"cid", "00c3"}, {"flags", 0x30}, {"additional", 1}},
                {{"cid", "00c4"}, {"flags", 0x10}}}}}}};
}

class vexo_controller : public ::testing::Test {
protected:
    void SetUp() override {
        emulator = std::make_unique<emulator_process>(json{{"devices", {vexo::testing::vexo_hid_entry("m", mouse())}}});
        ASSERT_TRUE(emulator->ready());
        auto client = hvx::platform::bus::client::connect(emulator->bus_path());
        hid = hvx::platform::hid::make_bus_hid_service(client);
        transport = vexo::testing::open_hid(hid, "m");
        ASSERT_TRUE(transport);
        // 0x0D ends up as the low digit of each request's fourth byte, with the function number as
        // the high digit: 3d is function 3 sent by this program.
        device = std::make_shared<vexo::HidDevice>(transport, 0x0D, 1, vexo::HidDeviceTimings{});
        ASSERT_TRUE(device->init());
    }
    void TearDown() override {
        // The controller is made and destroyed on the worker, and goes before the device and
        // transport it works over. It may be null, as TearDown also runs when SetUp stopped early.
        if (controller) fifo.run([&] { controller.reset(); });
        device.reset();
        transport.reset();
    }
    dv::actions_controller& make() {
        // The returned reference holds until the next make() or TearDown.
        fifo.run([&] { controller = dv::actions_controller::create(device, {}, "mouse1", fifo); });
        return *controller;
    }
    // The special-keys requests the device received, as written.
    strings requests() {
        strings data;
        for (auto const& r : emulator->requests("hid_output")) {
            std::string const d = r["data"];
            // Keeps what went to feature index 3, so traffic for other features does not disturb
            // the positions and counts the tests check.
            if (d.rfind("11ff03", 0) == 0) data.push_back(d);
        }
        return data;
    }
    json personality(json command) {
        command["cmd"] = "personality";
        command["device"] = "m";
        command["action"] = "special_keys";
        return emulator->command(command);
    }
    template <class F>
    bool on_worker(F f) {
        bool result = false;
        // f writes to a local by reference, so this relies on run() returning only once f is done.
        fifo.run([&] { result = f(); });
        return result;
    }

    // Members are destroyed from the last to the first, so the log watch, the engine and the
    // worker outlive the device and the controller.
    hvx::testing::log_watch log;
    hvx::actions_testing::recording_engine engine;
    hvx::actions_testing::test_worker fifo;
    std::unique_ptr<emulator_process> emulator;
    std::shared_ptr<hvx::platform::hid::hid_service> hid;
    std::shared_ptr<hardware_device::IHardwareDevice> transport;
    std::shared_ptr<vexo::HidDevice> device;
    std::unique_ptr<dv::actions_controller> controller;
};

TEST_F(vexo_controller, the_control_table_comes_from_the_device) {
    auto& c = make();
    // Of the six controls in mouse(), two are offered. 0x50 and 0x51 are the pair that swapping
    // works on, 0x52 is left out with the log line checked below (82 is 0x52), and 0xC4 has other
    // flags.
    EXPECT_EQ(c.get_control_ids(), (std::vector<std::uint16_t>{0x53, 0xC3}));
    EXPECT_TRUE(c.swap_buttons_supported());
    EXPECT_TRUE(c.supports_gesture(0xC3));
    EXPECT_TRUE(c.supports_horizontal_scrolling(0x53));
    auto const sent = requests();
    // One getCount and one getCidInfo for each of the six controls.
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ(sent[0], "11ff030d" + zeros(16)) << "getCount";
    EXPECT_EQ(sent[1], "11ff031d00" + zeros(15)) << "getCidInfo of index 0";
    EXPECT_EQ(log.count("[actions_controller] Failed to find horizontal scrolling action for entry with Control ID: 82 "
                        "[mouse1]"),
              1u);
}

TEST_F(vexo_controller, an_assigned_keystroke_diverts_its_control_and_a_press_reaches_the_trigger) {
    auto& c = make();
    // Creating the controller has already sent the table reads, so they are counted first.
    // Authorization and assignment together must then add a single request.
    auto const before = requests().size();
    fifo.run([&] { c.apply_authorization(true); });
    co::action_state keys;
    keys.type = co::ACTION_KEYSTROKE;
    keys.keystroke = co::keystroke_params{{"MetaLeft", "c"}, std::nullopt};
    ASSERT_TRUE(on_worker([&] { return c.set_action(0xC3, keys); }));
    auto const sent = requests();
    // In the expected bytes, 00c3 is the control, then 23 joins divert (01), its mark (02) and the
    // raw XY mark (20). The second 00c3 is the remap target, and 08 is the raw wheel mark.
    ASSERT_EQ(sent.size(), before + 1);
    // divert on (value and mark), raw XY off (marked), remap onto itself, raw wheel off (marked).
    EXPECT_EQ(sent.back(), "11ff033d00c32300c308" + zeros(10));
    // Entry 4 is 00c3 in the order of mouse(), so this checks the state the device took on and not
    // just the bytes sent.
    EXPECT_EQ(personality({{"state", true}})["controls"][4]["divert"], true);

    personality({{"event", "pressed"}, {"cids", {"00c3"}}});
    ASSERT_TRUE(eventually([&] { return engine.actions().size() == 1; }));
    // The event lists the controls held at that moment, so an empty list means 00c3 was let go. It
    // has to be json::array(), since empty braces would give null.
    personality({{"event", "pressed"}, {"cids", json::array()}});
    ASSERT_TRUE(eventually([&] { return engine.actions().size() == 2; }));
    EXPECT_EQ(engine.actions(), (strings{"3 keys 0 MetaLeft+c", "3 keys 1 MetaLeft+c"}));
}

TEST_F(vexo_controller, swapping_remaps_the_primary_buttons_without_change_marks) {
    auto& c = make();
    ASSERT_TRUE(on_worker([&] { return c.set_swap_buttons(true); }));
    auto const sent = requests();
    ASSERT_GE(sent.size(), 2u);
    // Each request names a control, a flag byte of 00 and its new target: 0050 to 0051, then 0051
    // to 0050. The table reads come earlier, so the two are taken from the end.
    EXPECT_EQ(sent[sent.size() - 2], "11ff033d005000005100" + zeros(10));
    EXPECT_EQ(sent[sent.size() - 1], "11ff033d005100005000" + zeros(10));
    bool swapped = false;
    ASSERT_TRUE(on_worker([&] { return c.get_swap_buttons(swapped); }));
    EXPECT_TRUE(swapped) << "read back from the device";
}

TEST_F(vexo_controller, another_programs_change_is_flushed_and_the_reset_asks_the_capability_first) {
    auto& c = make();
    // Software id 1 instead of 0x0D marks the change as another program's. The data follows the
    // same layout: control 00c3, flags 00, target 00c3, then 00.
    json external{{"cmd", "personality"}, {"device", "m"}, {"action", "external"}, {"feature", "1b04"},
                  {"function", 3},        {"swid", 1},      {"data", "00c30000c300"}};
    emulator->command(external);
    ASSERT_TRUE(eventually([&] {
        // The change named one control, yet two entries are flushed, so the flush is not limited
        // to the control that was touched.
        return log.count("[actions_controller] Flush Actions cid reporting for 2 entries [mouse1]") == 1;
    }));
    EXPECT_EQ(log.count("[actions_controller] External change notification for Actions cid reporting [mouse1]"), 1u);
    ASSERT_TRUE(on_worker([&] { return c.reset_cid_settings(); }));
    // mouse() declares reset_capable, so the capability query, function 4, is followed by the
    // reset, function 5.
    auto const sent = requests();
    EXPECT_EQ(sent[sent.size() - 2], "11ff034d" + zeros(16)) << "getCapabilities";
    EXPECT_EQ(sent[sent.size() - 1], "11ff035d" + zeros(16)) << "resetAllCidReportSettings";
    EXPECT_EQ(personality({{"state", true}})["resets"], 1);
}

}  // namespace
