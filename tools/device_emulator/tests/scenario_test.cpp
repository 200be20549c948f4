/*
 * Checks how scenario JSON is turned into device descriptions, by calling parse_scenario directly,
 * with no emulator process and no sockets. One test reads a good scenario and looks at both the
 * values given and the defaults filled in. The other feeds it one bad entry after another and
 * expects an exception whose text names the member or value at fault. The tests share no state and
 * may run in any order.
 */
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace hvx::emulator {
namespace {

TEST(Scenario, ReadsDevicesWithBehaviour) {
  // The hub leaves out "present" and "personality" so that their defaults, true and "generic", can
  // be checked; the second device sets its own.
  auto s = parse_scenario(nlohmann::json::parse(R"({"devices":[
    {"id":"hub","kind":"usb","vendor_id":1,"product_id":2,"ports":[1]},
    {"id":"m","kind":"hid","vendor_id":1,"product_id":3,"usages":[[1,2]],"present":false,
     "plug_after_ms":10,"faults":["fail_next_open"],"personality":"echo"}]})"));
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_TRUE(s.devices[0].present);
  EXPECT_EQ(s.devices[0].personality, "generic");
  EXPECT_FALSE(s.devices[1].present);
  EXPECT_EQ(s.devices[1].plug_after_ms, 10);
  EXPECT_EQ(s.devices[1].faults, std::vector<std::string>{"fail_next_open"});
}

TEST(Scenario, RefusesBadEntriesWithTheirPlace) {
  struct row { const char* text; const char* expected; };
  // Each text is valid JSON, so a refusal comes from the scenario rules and not from the JSON
  // parser. Several values sit just outside what is allowed: port 0 where ports start at 1, 70000
  // where 16 bits end at 65535, and "0g", which has an even length but a digit that is not
  // hexadecimal.
  const row rows[] = {
      {R"([])", "must be an object"},
      {R"({"devices":{}})", "\"devices\" must be a list"},
      {R"({"devices":[{"kind":"usb"}]})", "devices[0]: missing \"id\""},
      {R"({"devices":[{"id":"a","kind":"toaster"}]})", "unknown kind \"toaster\""},
      {R"({"devices":[{"id":"a","kind":"usb","product_id":1,"ports":[1]}]})", "missing \"vendor_id\""},
      {R"({"devices":[{"id":"a","kind":"usb","vendor_id":70000,"product_id":1,"ports":[1]}]})", "\"vendor_id\" out of range"},
      {R"({"devices":[{"id":"a","kind":"usb","vendor_id":1,"product_id":1,"ports":[0]}]})", "port numbers from 1 to 15"},
      {R"({"devices":[{"id":"a","kind":"hid","vendor_id":1,"product_id":1,"report_descriptor":"xyz"}]})", "hexadecimal"},
      {R"({"devices":[{"id":"a","kind":"hid","vendor_id":1,"product_id":1,"usages":[[1]]}]})", "[usage page, usage]"},
      {R"({"devices":[{"id":"a","kind":"bluetooth"}]})", "missing \"address\""},
      {R"({"devices":[{"id":"a","kind":"audio","object_id":1,"uid":"u"}]})", "missing \"transport\""},
      {R"({"devices":[{"id":"a","kind":"ble","identifier":"x","faults":["explode"]}]})", "unknown fault"},
      {R"({"devices":[{"id":"a","kind":"ble","identifier":"x"},{"id":"a","kind":"ble","identifier":"y"}]})", "duplicate id"},
      {R"({"devices":[{"id":"a","kind":"hid","vendor_id":1,"product_id":1,"feature_reports":{"seven":"07"}}]})", "report id \"seven\""},
      {R"({"devices":[{"id":"a","kind":"hid","vendor_id":1,"product_id":1,"feature_reports":{"7":"0g"}}]})", "hexadecimal"},
      {R"({"devices":[{"id":"a","kind":"usb","vendor_id":1,"product_id":1,"ports":[1],"interfaces":[{"class":14,"extra":7}]}]})", "\"extra\" must be hexadecimal"},
      {R"({"devices":[{"id":"a","kind":"usb","vendor_id":1,"product_id":1,"ports":[1],"serial":12}]})", "\"serial\" must be a text"},
      {R"({"devices":[{"id":"a","kind":"usb","vendor_id":1,"product_id":1,"ports":[1],"device_class":"x"}]})", "\"device_class\" must be an integer"},
      {R"({"devices":[{"id":"a","kind":"bluetooth","address":"x","rfcomm_channels":["5"]}]})", "channel numbers from 1 to 30"},
      {R"({"devices":[{"id":"a","kind":"ble","identifier":"x","name":false}]})", "\"name\" must be a text"},
      {R"({"devices":[{"id":"a","kind":"ble","identifier":"x","reboot_ms":"soon"}]})", "\"reboot_ms\" must be an integer"},
  };
  for (const auto& r : rows) {
    // Only std::runtime_error counts as a refusal. The JSON library's own exceptions do not derive
    // from it, so a wrong type that parse_scenario left for the library to trip over would escape
    // this catch and fail the test.
    try {
      parse_scenario(nlohmann::json::parse(r.text));
      // Records the failure without leaving the loop, so the remaining rows are still tried.
      ADD_FAILURE() << "accepted " << r.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.expected), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace hvx::emulator
