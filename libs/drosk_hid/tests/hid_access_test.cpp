// The HID worker over a stand-in for the HID calls, and over Debian's hidapi on this machine.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_hid.hpp"
#include "hid_access.hpp"
#include "log_capture.hpp"
#include "common/testing/cadro_root_test.h"

namespace hvx::drosk {
namespace {

using namespace std::chrono_literals;
using test::fake_hid_state;

timings quick() {
  timings t;
  t.poll = 5ms;
  return t;
}

TEST(HidAccess, OpenFindsTheInterfaceByUsagePageOrTellsWhy) {
  test::log_capture log;
  auto state = std::make_shared<fake_hid_state>();
  {
    hid_access none(test::make_fake(state), quick());
    EXPECT_EQ(none.open(SOC), status_no_device);
  }
  state->add("dock/tde", 0xFF00);
  hid_access hid(test::make_fake(state), quick());
  auto before = log.texts();
  EXPECT_EQ(hid.open(SOC), status_open_failed);
  EXPECT_EQ(log.texts(), before);  // no interface of that page: nothing to say
  EXPECT_EQ(hid.open(TDE), status_ok);
  EXPECT_TRUE(log.has("Opening TDE device (dock/tde)(FF00)"));
  EXPECT_EQ(hid.close(TDE), status_ok);
  EXPECT_EQ(hid.close(TDE), status_ok);  // not open: still 0
  EXPECT_EQ(usage_page_of(7), 0xFF01);
  EXPECT_STREQ(interface_name(7), "UNKNOWN");

  state->refuse_open.insert("dock/tde");
  EXPECT_EQ(hid.open(TDE), status_open_failed);
  EXPECT_TRUE(log.has("Failed to open device : no such device"));
}

TEST(HidAccess, TransfersNeedAnOpenInterfaceAndKeepTheCallersBufferRules) {
  auto state = std::make_shared<fake_hid_state>();
  state->add("dock/soc", 0xFF01);
  hid_access hid(test::make_fake(state), quick());
  bytes buffer{0x41, 0, 0, 0};
  EXPECT_EQ(hid.write(SOC, {0x40}), (hid_outcome{status_not_open, 0}));
  EXPECT_EQ(hid.read(SOC, buffer), (hid_outcome{status_not_open, 0}));
  EXPECT_EQ(hid.poll(SOC, buffer), (hid_outcome{status_not_open, 0}));
  ASSERT_EQ(hid.open(SOC), status_ok);

  EXPECT_EQ(hid.write(SOC, {}), (hid_outcome{status_empty_buffer, 0}));
  EXPECT_TRUE(state->with([](auto& s) { return s.at("dock/soc").writes.empty(); }));
  EXPECT_EQ(hid.write(SOC, {0x40, 1, 2}), (hid_outcome{status_ok, 3}));

  // Nothing arrives: time-out, the caller's buffer as it was.
  bytes poll_buffer{0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(hid.poll(SOC, poll_buffer), (hid_outcome{status_timeout, 0}));
  EXPECT_EQ(poll_buffer, bytes(7, 0));
  state->interrupt("dock/soc", {0x42, 0x01, 0x01});
  EXPECT_EQ(hid.poll(SOC, poll_buffer), (hid_outcome{status_ok, 3}));
  EXPECT_EQ(poll_buffer, (bytes{0x42, 0x01, 0x01, 0, 0, 0, 0}));

  // A report shorter than the buffer: the whole buffer comes back, its tail as the caller made it.
  state->with([](auto& s) { s.at("dock/soc").fetches.push_back({0x41, 0xAA}); return 0; });
  bytes fetch{0x41, 0x77, 0x77, 0x77};
  EXPECT_EQ(hid.read(SOC, fetch), (hid_outcome{status_ok, 2}));
  EXPECT_EQ(fetch, (bytes{0x41, 0xAA, 0x77, 0x77}));
  // A failing read leaves the buffer alone.
  bytes untouched{0x41, 1, 2};
  test::log_capture log;
  EXPECT_EQ(hid.read(SOC, untouched), (hid_outcome{status_io_error, 0}));
  EXPECT_EQ(untouched, (bytes{0x41, 1, 2}));
  EXPECT_TRUE(log.has("Error in read : fake device error"));
}

TEST(HidAccess, TakesBothInterfacesOfOneDockAndLeavesNoHandleBehind) {
  auto state = std::make_shared<fake_hid_state>();
  // Two docks, enumerated mixed: the other dock's SOC first.
  state->add("b/soc", 0xFF01, L"S2");
  state->add("a/tde", 0xFF00, L"S1");
  state->add("b/tde", 0xFF00, L"S2");
  state->add("a/soc", 0xFF01, L"S1");
  auto first = std::make_unique<hid_access>(test::make_fake(state), quick());
  hid_access second(test::make_fake(state), quick());

  ASSERT_EQ(first->open(TDE), status_ok);
  ASSERT_EQ(first->open(SOC), status_ok);
  ASSERT_EQ(second.open(TDE), status_ok);
  ASSERT_EQ(second.open(SOC), status_ok);
  auto opened = [&](const std::string& path) { return state->with([&](auto& s) { return s.at(path).opened; }); };
  auto closed = [&](const std::string& path) { return state->with([&](auto& s) { return s.at(path).closed; }); };
  EXPECT_EQ(opened("a/tde"), 1);
  EXPECT_EQ(opened("a/soc"), 1);  // the SOC of its own dock, not the first SOC listed
  EXPECT_EQ(opened("b/tde"), 1);  // the second controller gets the other dock
  EXPECT_EQ(opened("b/soc"), 1);

  // Opening again closes the handle it replaces.
  ASSERT_EQ(first->open(TDE), status_ok);
  EXPECT_EQ(opened("a/tde"), 2);
  EXPECT_EQ(closed("a/tde"), 1);
  // Once the first controller is gone its dock is free again.
  first.reset();
  EXPECT_EQ(closed("a/tde"), 2);
  EXPECT_EQ(closed("a/soc"), 1);
  hid_access third(test::make_fake(state), quick());
  ASSERT_EQ(third.open(TDE), status_ok);
  EXPECT_EQ(opened("a/tde"), 3);
}

TEST(HidAccess, ARequestPastItsWaitReportsTimeOutAndStillRuns) {
  auto state = std::make_shared<fake_hid_state>();
  state->add("dock/soc", 0xFF01);
  timings t = quick();
  t.hid_wait = 100ms;
  hid_access hid(test::make_fake(state), t);
  ASSERT_EQ(hid.open(SOC), status_ok);
  state->with([](auto& s) { s.at("dock/soc").block_writes = true; return 0; });
  EXPECT_EQ(hid.write(SOC, {0x40, 0x01}), (hid_outcome{status_timeout, 0}));
  state->with([](auto& s) { s.at("dock/soc").block_writes = false; return 0; });
  state->changed.notify_all();
  EXPECT_TRUE(hvx::testing::eventually([&] { return state->with([](auto& s) { return s.at("dock/soc").writes.size(); }) == 1u; }));
}

TEST(HidAccess, InitAndExitFailuresAreLogged) {
  test::log_capture log;
  auto state = std::make_shared<fake_hid_state>();
  state->init_result = -1;
  state->exit_result = -1;
  { hid_access hid(test::make_fake(state), quick()); }
  EXPECT_TRUE(log.has("hid_init failed : no such device"));
  EXPECT_TRUE(log.has("hid_exit failed"));
  EXPECT_EQ(state->calls.front(), "init");
  EXPECT_EQ(state->calls.back(), "exit");
}

TEST(HidAccessNative, FindsNoDockHereAndSaysNothingWrong) {
  std::error_code ec;
  bool has_nodes = std::filesystem::directory_iterator("/sys/class/hidraw", ec) != std::filesystem::directory_iterator();
  if (!ec && has_nodes) GTEST_SKIP() << "this machine has HID devices";
  test::log_capture log;
  {
    hid_access hid(make_native_hid_api(), timings{});
    EXPECT_EQ(hid.open(TDE), status_no_device);
    EXPECT_EQ(hid.open(SOC), status_no_device);
    EXPECT_EQ(hid.close(TDE), status_ok);
  }
  EXPECT_EQ(log.texts(log_level::warning), std::vector<std::string>{});
}

}  // namespace
}  // namespace hvx::drosk
