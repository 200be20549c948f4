// hvx::hid on a scripted transport: the interrupt thread's retry ladder, its stop, and the texts
// of failed reports.
#include "hvx/hid/hid_device.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/testing/cadro_root_test.h"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::hid {
namespace {

using hvx::testing::ErrorOf;
using hvx::testing::eventually;
using namespace std::chrono_literals;

constexpr int failure = -1, report = 3, wait_out = 2;

// Reads answer from a script: -1 a read error, 3 a report of three bytes, 2 a read that waits
// its whole time unless interrupted (as a connection without reports does); an empty script
// times out quickly. Reports on request give whatever id the test sets.
class ScriptedTransport final : public Device::Transport {
 public:
  struct State {
    std::mutex mutex;
    std::deque<int> reads;
    int reads_done = 0;
    std::condition_variable woken;
    bool interrupted = false;
    int waiting_reads = 0;      // a read of `wait_out` under way
    int interrupted_reads = 0;  // reads of `wait_out` that Interrupt ended
    int timed_out_reads = 0;    // reads of `wait_out` that waited their whole time
    int write_result = 3;
    int input_result = 3;
    std::uint8_t input_id = 0x42;
  };
  explicit ScriptedTransport(std::shared_ptr<State> state) : state_(std::move(state)) {}

  int Write(std::span<const std::uint8_t> r) override { return state_->write_result; }
  int GetInputReport(std::span<std::uint8_t> r) override {
    r[0] = state_->input_id;
    r[1] = 2;
    r[2] = 1;
    return state_->input_result;
  }
  int ReadTimeout(std::span<std::uint8_t> r, int milliseconds) override {
    int next = 0;
    {
      std::unique_lock lock(state_->mutex);
      ++state_->reads_done;
      if (!state_->reads.empty()) {
        next = state_->reads.front();
        state_->reads.pop_front();
      }
      if (next == wait_out) {
        ++state_->waiting_reads;
        const bool woken = state_->woken.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                                  [&] { return state_->interrupted; });
        --state_->waiting_reads;
        ++(woken ? state_->interrupted_reads : state_->timed_out_reads);
        state_->interrupted = false;
        return 0;
      }
    }
    if (next == 0) std::this_thread::sleep_for(5ms);
    if (next == report) std::copy_n("\x40\x01\x00", 3, r.begin());
    return next;
  }
  std::string Error() const override { return "device not responding"; }
  void Interrupt() override {
    std::lock_guard lock(state_->mutex);
    state_->interrupted = true;
    state_->woken.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

struct HidScripted : ::testing::Test {
  std::shared_ptr<ScriptedTransport::State> state = std::make_shared<ScriptedTransport::State>();
  Device device{std::make_unique<Device::Impl>(std::make_unique<ScriptedTransport>(state), "SN0001")};
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> reports;
  std::vector<std::string> errors;

  void Listen() {
    device.SetInterruptReportCallback(
        [this](std::span<const std::uint8_t> r) {
          std::lock_guard lock(mutex);
          reports.emplace_back(r.begin(), r.end());
        },
        [this](std::string_view e) {
          std::lock_guard lock(mutex);
          errors.emplace_back(e);
        });
  }
  void Script(std::initializer_list<int> reads) {
    std::lock_guard lock(state->mutex);
    state->reads.insert(state->reads.end(), reads);
  }
  bool ScriptDone() {
    std::lock_guard lock(state->mutex);
    return state->reads.empty();
  }
  int ReadsDone() {
    std::lock_guard lock(state->mutex);
    return state->reads_done;
  }
  using State = ScriptedTransport::State;
  int Read(int State::*count) {
    std::lock_guard lock(state->mutex);
    return (*state).*count;
  }
};

TEST_F(HidScripted, AReportBetweenFourErrorsKeepsTheThreadFiveInARowEndIt) {
  hvx::testing::LogCapture log;
  Script({failure, failure, failure, failure, report, failure, failure, failure, failure, report});
  Listen();
  ASSERT_TRUE(eventually([&] { return ScriptDone(); }, 20s));
  int reads = ReadsDone();
  ASSERT_TRUE(eventually([&] { return ReadsDone() > reads + 2; }));  // still reading
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (std::vector<std::uint8_t>{0x40, 0x01, 0x00}));
  }
  // Five errors in a row, time-outs among them, end the thread with one error callback.
  Script({failure, 0, failure, failure, 0, 0, failure, failure});
  ASSERT_TRUE(eventually([&] { std::lock_guard lock(mutex); return !errors.empty(); }, 20s));
  reads = ReadsDone();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(errors, std::vector<std::string>{"device not responding"});
  }
  auto warnings = log.texts(logger::LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 12u);
  EXPECT_EQ(warnings[0], "HID: SN0001: Error reading HID interrupt report (will retry): device not responding");
  EXPECT_EQ(log.texts(logger::LogLevel::Error),
            std::vector<std::string>{"HID: SN0001: Error reading HID interrupt report (stop trying): device not responding"});
  std::this_thread::sleep_for(50ms);  // a thread that still ran would read again meanwhile
  EXPECT_EQ(ReadsDone(), reads);
}

TEST_F(HidScripted, TwoEmptyCallbacksStopTheThreadAndStartNone) {
  Listen();
  ASSERT_TRUE(eventually([&] { return ReadsDone() > 2; }));
  device.SetInterruptReportCallback(nullptr, nullptr);
  int reads = ReadsDone();
  std::this_thread::sleep_for(50ms);  // a thread that still ran would read again meanwhile
  EXPECT_EQ(ReadsDone(), reads);
}

// A camera's teardown stops the threads of its HID connections: the stop ends the read under
// way instead of sitting out its time-out.
TEST_F(HidScripted, AStopEndsTheReadUnderWay) {
  Script({wait_out});
  Listen();
  ASSERT_TRUE(eventually([&] { return Read(&State::waiting_reads) == 1; }));
  device.SetInterruptReportCallback(nullptr, nullptr);
  EXPECT_EQ(Read(&State::interrupted_reads), 1);
  EXPECT_EQ(Read(&State::timed_out_reads), 0);
  EXPECT_EQ(ReadsDone(), 1);
}

// A device that went away fails its reads; a stop during the pause before the next read ends
// the pause, and no read follows. The pause (1 s) begins after the thread's start: a stop that
// sat it out, woken by nothing but its end, would return no sooner than 1 s after the start,
// whatever read follows it or not.
TEST_F(HidScripted, AStopEndsTheRetryPauseWithoutAnotherRead) {
  hvx::testing::LogCapture log;
  Script({failure});
  const auto started = std::chrono::steady_clock::now();
  Listen();
  ASSERT_TRUE(eventually([&] { return ScriptDone() && !log.texts(logger::LogLevel::Warning).empty(); }));
  device.SetInterruptReportCallback(nullptr, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "the stop sat out the retry pause";
  EXPECT_EQ(ReadsDone(), 1);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(errors.empty());
}

// After a stop that interrupted nothing, a new thread reads as before.
TEST_F(HidScripted, ARestartedThreadReadsAgain) {
  Script({wait_out});
  Listen();
  ASSERT_TRUE(eventually([&] { return Read(&State::waiting_reads) == 1; }));
  Listen();
  EXPECT_EQ(Read(&State::interrupted_reads), 1);
  Script({report});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return reports.size() == 1;
  }));
}

TEST_F(HidScripted, FailedReportsNameTheDeviceAndLeaveItUsable) {
  state->input_id = 0x40;
  EXPECT_EQ(ErrorOf([&] { device.ReadInputReport(0x42); }),
            "HID: SN0001: failed to get input report: requested report id 66 but got 64");
  state->input_id = 0x42;
  auto status = device.ReadInputReport(0x42);
  EXPECT_EQ(std::vector<std::uint8_t>(status.begin(), status.end()), (std::vector<std::uint8_t>{0x42, 0x02, 0x01}));
  state->input_result = -1;
  EXPECT_EQ(ErrorOf([&] { device.ReadInputReport(0x42); }),
            "HID: SN0001: failed to get input report: device not responding");

  const std::uint8_t request[] = {0x41, 0x01, 0x00};
  EXPECT_EQ(device.WriteOutputReport(request), 3);
  state->write_result = -1;
  EXPECT_EQ(ErrorOf([&] { device.WriteOutputReport(request); }),
            "HID: SN0001: failed to send output report id: 65, size: 3, error: device not responding");
  EXPECT_EQ(ErrorOf([&] { device.WriteOutputReport({}); }),
            "HID: SN0001: failed to send output report: device not responding");
}

// The C locale (the daemon's: it sets none) and a UTF-8 locale give the same text.
TEST(HidText, WideStringsBecomeTheirUtf8InAnyLocale) {
  struct TextCase {
    std::wstring wide;
    std::string utf8;
  };
  const TextCase cases[] = {
      {L"SN0001", "SN0001"},
      {L"\u00ff\u00fe" L"SN", "\xC3\xBF\xC3\xBE" "SN"},  // the serial a camera reports as "ÿþSN"
      {L"A\u0142" L"B", "A\xC5\x82" "B"},
      {L"\u20ac\u07ff\u0800\uffff", "\xE2\x82\xAC\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {L"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      // No scalar values: a lone surrogate, a value past U+10FFFF.
      {std::wstring{L'x', static_cast<wchar_t>(0xD800), L'y'}, "x\xEF\xBF\xBDy"},
      {std::wstring{static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
      {L"", ""},
  };
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    for (const auto& c : cases) {
      EXPECT_EQ(ToString(std::wstring_view(c.wide)), c.utf8) << locale;
      EXPECT_EQ(ToString(c.wide.c_str()), c.utf8) << locale;
    }
  }
  std::setlocale(LC_CTYPE, before.c_str());
  EXPECT_EQ(ToString(static_cast<const wchar_t*>(nullptr)), "");
}

}  // namespace
}  // namespace hvx::hid
