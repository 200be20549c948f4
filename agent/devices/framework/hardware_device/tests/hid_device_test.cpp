// The HID transport against an emulated HID device in the emulator process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "bus_hid_record.hpp"
#include "common/util/async_job.h"
#include "common/util/refused_start_retry.h"
#include "common/util/thread_start.h"
#include "emulator_process.hpp"
#include "hardware_device/hid_device.hpp"
#include "log_watch.hpp"
#include "platform/bus/client.hpp"

namespace hardware_device {
namespace {

using hvx::testing::emulator_process;
using hvx::testing::eventually;

nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "m"}, {"kind", "hid"}, {"vendor_id", 0x46d}, {"product_id", 0xc52b}, {"ports", {2}},
             {"usages", {{0xff00, 1}}}, {"serial", "S1"}},
            // A vendor collection without any input report.
            {{"id", "mute"}, {"kind", "hid"}, {"vendor_id", 0x46d}, {"product_id", 0xc52c}, {"ports", {3}},
             {"report_descriptor", "0600ff 0901 a101 7508 9504 0901 9102 c0"}}}}};
}

struct HidTransport : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<hvx::platform::hid::hid_service> hid =
      hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path()));

  device_detection::hid_info info(const std::string& id) {
    if (auto record = device_detection::testing::bus_hid_record(*hid, id)) return *record;
    throw std::runtime_error("no device " + id);
  }
  std::vector<nlohmann::json> outputs() { return emulator.requests("hid_output"); }
};

TEST_F(HidTransport, ReportIdZeroIsNotSentAnyOtherIdIs) {
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  EXPECT_TRUE(device->write({0x00, 0x11, 0x22}));
  EXPECT_TRUE(device->write({0x05, 0x11}));
  auto sent = emulator.wait_requests("hid_output", 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["report_id"], 0);
  EXPECT_EQ(sent[0]["data"], "1122");
  EXPECT_EQ(sent[1]["report_id"], 5);
  EXPECT_EQ(sent[1]["data"], "0511");
  device->deinit();
}

TEST_F(HidTransport, WritesUpToTheMaximumLengthOnly) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HIDDevice>(info("m"), 4, hid);
  ASSERT_TRUE(device->init());
  EXPECT_FALSE(device->write({1, 2}));  // not reading yet
  EXPECT_EQ(log.count("[HardwareDevice] Device is not ready for read and write"), 1u);
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  EXPECT_TRUE(device->write({1, 2, 3, 4}));
  EXPECT_FALSE(device->write({1, 2, 3, 4, 5}));
  EXPECT_EQ(log.count("[HIDDevice] Request size exceeds the max value!"), 1u);
  EXPECT_FALSE(device->write({}));
  EXPECT_EQ(log.count("The write buffer is empty"), 1u);
  // The line carries the backend's own result: here the code the device bus answered with.
  emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_write"}, {"code", -536870185}});
  EXPECT_FALSE(device->write({1, 2}));
  EXPECT_EQ(log.count("IOHIDDeviceSetReport failed [0xe00002d7]"), 1u);
  emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_write"}});
  EXPECT_FALSE(device->write({1, 2}));
  EXPECT_EQ(log.count("IOHIDDeviceSetReport failed [0xe00002bc]"), 1u);
  EXPECT_EQ(outputs().size(), 3u);
}

TEST_F(HidTransport, InputReportsArriveInOrderOnTheReaderThreadIncludingEarlyOnes) {
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  // Sent after init, before reading starts: they wait in the queue.
  for (const char* data : {"0101", "0102"}) emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", data}});
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> got;
  std::thread::id reader;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  device->start_reading([&](const std::vector<std::uint8_t>& r) {
    std::lock_guard l(mutex);
    got.push_back(r);
    reader = std::this_thread::get_id();
    return false;  // the result is not used: reading goes on
  }, [] {});
  for (const char* data : {"0103", "0104"}) emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", data}});
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return got.size() == 4; }));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], (std::vector<std::uint8_t>{1, static_cast<std::uint8_t>(i + 1)}));
  EXPECT_NE(reader, std::this_thread::get_id());
  device->deinit();
}

// A shorter quiet time for one test; the usual second again afterwards, even when it fails.
struct reader_quiet_time {
  explicit reader_quiet_time(std::chrono::milliseconds quiet) { set_hid_reader_quiet_time(quiet); }
  ~reader_quiet_time() { set_hid_reader_quiet_time(std::chrono::seconds(1)); }
};

// The kernel ids of the process's threads now.
std::set<pid_t> process_threads() {
  std::set<pid_t> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(std::stoi(task.path().filename()));
  return ids;
}

// A device that sends nothing holds no reader thread; each report after a quiet time starts one
// again, and every report still arrives once, in order, off the caller's thread, however the
// reports fall around the reader's end.
TEST_F(HidTransport, TheReaderRunsOnlyWhileReportsCome) {
  hvx::testing::log_watch log;
  const reader_quiet_time quiet(std::chrono::milliseconds(2));
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  const auto before = process_threads();
  std::mutex mutex;
  std::vector<std::uint8_t> got;
  std::set<pid_t> readers;  // kernel thread ids, which are not reused as soon as pthread ids
  int stops = 0;
  device->start_reading([&](const std::vector<std::uint8_t>& r) {
    std::lock_guard l(mutex);
    got.push_back(r.at(1));
    readers.insert(::gettid());
    return true;
  }, [&] { ++stops; });
  // The first reader is among the threads that came with the start; every later one hands a
  // report over before it ends. The state waited for is that none of them runs, whatever other
  // threads of the process come and go meanwhile.
  std::set<pid_t> watched;
  for (pid_t id : process_threads())
    if (!before.count(id)) watched.insert(id);
  const auto no_reader_runs = [&] {
    std::set<pid_t> ids = watched;
    {
      std::lock_guard l(mutex);
      ids.insert(readers.begin(), readers.end());
    }
    const auto now = process_threads();
    return std::none_of(ids.begin(), ids.end(), [&](pid_t id) { return now.count(id) > 0; });
  };
  ASSERT_TRUE(eventually(no_reader_runs));
  constexpr int count = 200;
  for (int i = 0; i < count; ++i) {
    emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", i % 2 ? "0100" : "0101"}});
    if (i % 50 == 49) {  // now and then the reader surely ends between two reports
      ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return got.size() == static_cast<std::size_t>(i + 1); }))
          << "report " << i << log.text();
      ASSERT_TRUE(eventually(no_reader_runs));
    }
  }
  ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return got.size() == count; })) << log.text();
  for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], i % 2 ? 0 : 1) << i;
  EXPECT_GE(readers.size(), 4u);
  EXPECT_EQ(readers.count(::gettid()), 0u);
  ASSERT_TRUE(eventually(no_reader_runs));
  device->deinit();
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(log.count("[HardwareDevice] Exiting thread"), 1u);
  EXPECT_EQ(log.count("Error while read"), 0u);
  EXPECT_EQ(device->state(), HardwareDevice::Closed);
}

// A reader that the system refuses (a task limit reached): at the start the transport says it is
// not reading, so that its owner's opening fails and is tried again; at a report's wake the
// reader is asked for again on the jobs' timer, so that the report arrives without another one.
// However many tries a refusal lasts, it is told once when it begins and once when it ends.
TEST_F(HidTransport, AReaderThatCannotStartIsToldAtTheStartAndAskedForAgainAtAWake) {
  hvx::testing::log_watch log;
  const reader_quiet_time quiet(std::chrono::milliseconds(2));
  // The timers' thread runs before the limit, as it does in the agent.
  const hvx::util::timer_retry timers_running(std::chrono::milliseconds(1), [] { return true; });
  std::mutex mutex;
  std::vector<std::uint8_t> got;
  std::set<pid_t> readers;
  const auto on_report = [&](const std::vector<std::uint8_t>& r) {
    std::lock_guard l(mutex);
    got.push_back(r.at(1));
    readers.insert(::gettid());
    return true;
  };
  const auto refusals_told = [&] { return log.count("[HardwareDevice] Unable to start the reader thread"); };
  const auto ends_told = [&] {
    return log.count("[HardwareDevice] The reader thread has started: the chunks that waited are read");
  };

  // The owner's opening, tried again on a new transport while the refusal lasts: the retries
  // say they are retries, and their refusals are not told again.
  hvx::util::refuse_thread_starts_for_testing(true);
  for (int attempt = 1; attempt <= 4; ++attempt) {
    const hvx::util::refused_start_retry retrying(attempt > 1);
    auto refused = std::make_shared<HIDDevice>(info("m"), 62, hid);
    ASSERT_TRUE(refused->init());
    refused->start_reading(on_report, [] {});
    EXPECT_FALSE(refused->is_reading());
    EXPECT_EQ(refused->state(), HardwareDevice::Initialized);
    refused->deinit();
  }
  hvx::util::refuse_thread_starts_for_testing(false);
  EXPECT_EQ(refusals_told(), 1u);

  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  device->start_reading(on_report, [] {});
  EXPECT_TRUE(device->is_reading());
  for (std::uint8_t spell = 1; spell <= 2; ++spell) {
    SCOPED_TRACE(spell);
    emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", spell == 1 ? "0101" : "0103"}});
    ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return got.size() == 3u * spell - 2; }));
    // The reader has gone quiet and ended: the next report wakes a new one.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(mutex);
      const auto now = process_threads();
      return std::none_of(readers.begin(), readers.end(), [&](pid_t id) { return now.count(id) > 0; });
    }));
    hvx::util::refuse_thread_starts_for_testing(true);
    const auto before = hvx::util::thread_refusals();
    emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", spell == 1 ? "0102" : "0104"}});
    // Several of the timer's tries refused, and another report's wake meanwhile.
    ASSERT_TRUE(eventually([&] { return hvx::util::thread_refusals() >= before + 3; }));
    emulator.command({{"cmd", "input_report"}, {"device", "m"}, {"data", "01ff"}});
    ASSERT_TRUE(eventually([&] { return hvx::util::thread_refusals() >= before + 6; }));
    hvx::util::refuse_thread_starts_for_testing(false);
    ASSERT_TRUE(eventually([&] { std::lock_guard l(mutex); return got.size() == 3u * spell; })) << log.text();
    EXPECT_EQ(got[3 * spell - 2], spell == 1 ? 2 : 4);
    EXPECT_EQ(refusals_told(), 1u + spell) << log.text();
    ASSERT_TRUE(eventually([&] { return ends_told() == spell; }));
  }
  device->deinit();
  EXPECT_EQ(ends_told(), 2u);
}

// A HID layer of a test's own, for one device that it neither lists nor watches: the record of
// that device (a fresh node each time, with its input report size), opened by the layer's own
// kind of connection.
class one_device_hid : public hvx::platform::hid::hid_service {
 public:
  explicit one_device_hid(std::string path) : m_path(std::move(path)) {}

  device_detection::hid_info info() const {
    hvx::platform::device_node node;
    node.id = hvx::platform::next_node_id();
    node.path = m_path;
    node.properties = {{"MaxInputReportSize", 64}};
    device_detection::hid_info record;
    record.path = node.path;
    record.service = device_detection::io_service_handle(std::move(node));
    return record;
  }
  std::vector<hvx::platform::device_node> devices() override { return {}; }
  hvx::platform::watch_ptr watch(node_callback, node_callback) override { return nullptr; }

 private:
  const std::string m_path;
};

// A connection of such a layer that only starts, stops and takes output reports: it refuses
// feature reports and input reports asked for.
class output_only_connection : public hvx::platform::hid::hid_connection {
 public:
  bool set_feature_report(std::uint8_t, std::span<const std::uint8_t>, std::string&) override { return false; }
  bool get_feature_report(std::uint8_t, std::size_t, std::vector<std::uint8_t>&, std::string&) override {
    return false;
  }
  bool get_input_report(std::uint8_t, std::size_t, std::vector<std::uint8_t>&, std::string&) override { return false; }
};

// A HID layer of the test's own whose one delivery thread hands out input reports as fast as it
// can and also answers the writes, as the device bus's reader does: a write waits (2 s at most)
// until that thread has taken it.
class flooding_hid final : public one_device_hid {
 public:
  std::atomic<int> unanswered_writes{0};

  flooding_hid() : one_device_hid("test:hid/flood") {}
  std::unique_ptr<hvx::platform::hid::hid_connection> open(const hvx::platform::device_node&, std::string&) override {
    return std::make_unique<connection>(*this);
  }

 private:
  class connection final : public output_only_connection {
   public:
    explicit connection(flooding_hid& owner) : m_owner(owner) {}
    ~connection() override { stop(); }

    bool start(input_callback on_input, std::function<void()>) override {
      m_delivery = std::thread([this, on_input = std::move(on_input)] {
        // Reports for a few seconds at most, so that a start that waits for the flood to end
        // shows as a slow start rather than as a test that never ends.
        const auto flood_until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        std::uint8_t next = 0;
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
          if (m_writes_waiting > 0) {
            m_writes_waiting = 0;
            ++m_writes_answered;
            m_cv.notify_all();
          }
          if (std::chrono::steady_clock::now() >= flood_until) {
            m_cv.wait(lock, [&] { return m_stopping || m_writes_waiting > 0; });
            continue;
          }
          lock.unlock();
          on_input({0x01, next++});
          lock.lock();
        }
      });
      return true;
    }
    void stop() override {
      {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
      }
      m_cv.notify_all();
      if (m_delivery.joinable()) m_delivery.join();
    }
    bool set_output_report(std::uint8_t, std::span<const std::uint8_t>, std::string& error) override {
      std::unique_lock lock(m_mutex);
      const auto answered = m_writes_answered;
      ++m_writes_waiting;
      m_cv.notify_all();
      if (m_cv.wait_for(lock, std::chrono::seconds(2), [&] { return m_writes_answered != answered || m_stopping; }))
        return true;
      ++m_owner.unanswered_writes;
      error = "the delivery thread never took the write";
      return false;
    }

   private:
    flooding_hid& m_owner;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopping = false;
    int m_writes_waiting = 0;
    std::uint64_t m_writes_answered = 0;
    std::thread m_delivery;
  };
};

// Reports pour in while reading starts: however a report's start of the reader falls around
// start_reading's, neither waits for a reader that is busy with reports. The HID layer's thread
// stays free to answer the reader's writes, start_reading returns while reports still come, and
// the reports reach the callback once each, in order. Every other start is deinitialised at
// once: each start still ends with one "Exiting thread" at its deinit, and no stop callback.
TEST(HidTransportStart, ReadingStartsAmidAFloodOfReportsWithoutWaitingForABusyReader) {
  hvx::testing::log_watch log;
  auto hid = std::make_shared<flooding_hid>();
  // Many starts, each a chance for the two to meet; on a loaded machine fewer, within the time.
  constexpr int most_starts = 20000;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int starts = 0;
  int slow_starts = 0;
  std::atomic<int> stops{0};
  for (; starts < most_starts && std::chrono::steady_clock::now() < until && slow_starts == 0 &&
         hid->unanswered_writes == 0;
       ++starts) {
    const int i = starts;
    auto device = std::make_shared<HIDDevice>(hid->info(), 62, hid);
    ASSERT_TRUE(device->init());
    std::atomic<int> reports{0};
    std::atomic<int> wrote{-1};  // the first report's write: 1 sent, 0 refused
    std::atomic<int> out_of_turn{0};
    const auto began = std::chrono::steady_clock::now();
    device->start_reading([&](const std::vector<std::uint8_t>& report) {
      // Every report once and in order, those queued before reading started first.
      if (report.at(1) != static_cast<std::uint8_t>(reports)) ++out_of_turn;
      // The first report of each start is answered with a write, as a device's protocol does.
      if (reports++ == 0) wrote = device->write({0x02, 0x00}) ? 1 : 0;
      return true;
    }, [&] { ++stops; });
    // Far beyond what starting a thread takes, however loaded the machine: a start that took
    // this long waited for a reader that only ends once reports stop.
    if (std::chrono::steady_clock::now() - began > std::chrono::milliseconds(1500)) ++slow_starts;
    if (i % 2 == 0) {
      // Without eventually()'s pause between looks: the starts follow each other closely.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (wrote < 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      ASSERT_GE(wrote, 0) << "start " << i << ": " << reports << " reports";
      EXPECT_EQ(wrote, 1) << "start " << i;
    }
    device->deinit();
    ASSERT_EQ(out_of_turn, 0) << "start " << i << ": " << reports << " reports";
  }
  EXPECT_EQ(slow_starts, 0);
  EXPECT_EQ(hid->unanswered_writes, 0);
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(log.count("[HardwareDevice] Exiting thread"), static_cast<std::size_t>(starts));
  EXPECT_EQ(log.count("Error while read"), 0u);
}

TEST_F(HidTransport, DeinitWakesTheBlockedReadQuietly) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  int stops = 0;
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [&] { ++stops; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader is now waiting for a report
  device->deinit();
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(log.count("[HardwareDevice] Exiting thread"), 1u);
  EXPECT_EQ(log.count("Error while read"), 0u);
  EXPECT_EQ(device->state(), HardwareDevice::Closed);
  EXPECT_EQ(emulator.wait_requests("hid_close", 1).size(), 1u);
  // A closed transport opens anew from the same record.
  EXPECT_TRUE(device->init());
  EXPECT_EQ(emulator.requests("hid_open").size(), 2u);
}

TEST_F(HidTransport, LifecycleRefusalsAndSecondInit) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  EXPECT_EQ(log.count("[HardwareDevice] Connection not established!"), 1u);
  EXPECT_FALSE(device->write({1}));
  ASSERT_TRUE(device->init());
  ASSERT_TRUE(device->init());
  EXPECT_EQ(emulator.requests("hid_open").size(), 1u);
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});  // refused while reading
  EXPECT_EQ(log.count("[HardwareDevice] Connection not established!"), 2u);
  device->deinit();
  // Deinit of a transport that never read: nothing to join, state closed.
  auto idle = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(idle->init());
  idle->deinit();
  EXPECT_EQ(idle->state(), HardwareDevice::Closed);
}

TEST_F(HidTransport, DeviceWithoutInputReportsDoesNotStayOpen) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HIDDevice>(info("mute"), 62, hid);
  EXPECT_FALSE(device->init());
  EXPECT_EQ(log.count("Failed to get kIOHIDMaxInputReportSizeKey"), 1u);
  EXPECT_EQ(emulator.wait_requests("hid_close", 1).size(), 1u);
  emulator.command({{"cmd", "fault"}, {"device", "m"}, {"fault", "fail_next_open"}, {"code", -536870203}});
  auto refused = std::make_shared<HIDDevice>(info("m"), 62, hid);
  EXPECT_FALSE(refused->init());
  EXPECT_EQ(log.count("IOHIDDeviceOpen failed [-536870203]"), 1u);
}

// A device unplugged while the transport's write is on the bus (its answer held): the deinit
// that follows the removal waits for the write before it closes the connection and frees what
// the write uses, and the write fails as one to a removed device.
TEST_F(HidTransport, DeinitWaitsForTheWriteUnderWayOfADeviceRemoved) {
  hvx::testing::log_watch log;
  auto device = std::make_shared<HIDDevice>(info("m"), 62, hid);
  ASSERT_TRUE(device->init());
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  ASSERT_EQ(emulator.command({{"cmd", "hold"}, {"device", "m"}, {"op", "hid_output"}})["ok"], true);
  auto write = std::async(std::launch::async, [&] { return device->write({0x01, 0x02}); });
  ASSERT_TRUE(emulator.wait_held("m"));
  ASSERT_EQ(emulator.command({{"cmd", "unplug"}, {"device", "m"}})["ok"], true);
  auto closed_meanwhile = emulator.release_after("m", std::chrono::milliseconds(300), "hid_close");
  device->deinit();
  EXPECT_EQ(closed_meanwhile.get().size(), 0u) << "the connection closed under its write";
  EXPECT_FALSE(write.get());
  EXPECT_EQ(log.count("IOHIDDeviceSetReport failed"), 1u);
  EXPECT_EQ(emulator.requests("hid_close").size(), 1u);
  EXPECT_EQ(device->state(), HardwareDevice::Closed);
  EXPECT_FALSE(device->write({0x01, 0x02}));
}

// A HID layer of the test's own whose writes run a hook of the test on the writing thread, and
// whose connection notes whether it was destroyed while one of its writes was still inside it.
class hooked_hid final : public one_device_hid {
 public:
  std::function<void()> during_write;
  std::atomic<int> destroyed_inside_a_write{0};

  hooked_hid() : one_device_hid("test:hid/hooked") {}

  // Hands a report to the open connection's input callback, as the layer's delivery thread does.
  void deliver(std::vector<std::uint8_t> report) {
    std::lock_guard lock(m_input_mutex);
    if (m_input) m_input(std::move(report));
  }

  std::unique_ptr<hvx::platform::hid::hid_connection> open(const hvx::platform::device_node&, std::string&) override {
    return std::make_unique<connection>(*this);
  }

 private:
  class connection final : public output_only_connection {
   public:
    explicit connection(hooked_hid& owner) : m_owner(owner) {}
    ~connection() override {
      if (m_writing) ++m_owner.destroyed_inside_a_write;
    }
    bool start(input_callback on_input, std::function<void()>) override {
      std::lock_guard lock(m_owner.m_input_mutex);
      m_owner.m_input = std::move(on_input);
      return true;
    }
    void stop() override {
      std::lock_guard lock(m_owner.m_input_mutex);
      m_owner.m_input = nullptr;
    }
    bool set_output_report(std::uint8_t, std::span<const std::uint8_t>, std::string&) override {
      hooked_hid& owner = m_owner;
      m_writing = true;
      if (owner.during_write) owner.during_write();
      // Nothing of this connection is touched from here on: it may be gone.
      if (owner.destroyed_inside_a_write == 0) m_writing = false;
      return true;
    }

   private:
    hooked_hid& m_owner;
    bool m_writing = false;
  };

  std::mutex m_input_mutex;
  hvx::platform::hid::hid_connection::input_callback m_input;
};

// A deinit reached from inside one of the transport's own writes (through a callback of that
// write) cannot wait for the write, and would free the connection under it: it is refused with
// the gate's error line and changes nothing; the write ends, and a deinit from outside then
// closes the transport.
TEST(HidTransportGate, ADeinitFromInsideAWriteIsRefusedAndFreesNothingUnderIt) {
  hvx::testing::log_watch log;
  auto hid = std::make_shared<hooked_hid>();
  auto device = std::make_shared<HIDDevice>(hid->info(), 62, hid);
  ASSERT_TRUE(device->init());
  device->start_reading([](const std::vector<std::uint8_t>&) { return true; }, [] {});
  hid->during_write = [&] { device->deinit(); };
  EXPECT_TRUE(device->write({0x01, 0x02}));
  EXPECT_EQ(hid->destroyed_inside_a_write, 0) << "the connection was freed under its write";
  EXPECT_EQ(log.count("[use_gate] Close refused: it comes from inside a use of the same gate"), 1u);
  EXPECT_EQ(device->state(), HardwareDevice::Reading);
  hid->during_write = nullptr;
  device->deinit();
  EXPECT_EQ(device->state(), HardwareDevice::Closed);
  EXPECT_FALSE(device->write({0x01, 0x02}));
}

// The first reader may go quiet and end before start_reading has looked at it again (a loaded
// machine, a short quiet time): reading has started all the same, and is never taken back for a
// start that failed, so that the next report still starts a reader.
TEST(HidTransportStart, ReadingStaysStartedWhenTheFirstReaderEndsBeforeTheStartReturns) {
  const reader_quiet_time quiet(std::chrono::milliseconds(0));
  auto hid = std::make_shared<hooked_hid>();
  // Many starts, each a chance for the first reader to end first; on a loaded machine fewer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int starts = 0;
  for (; starts < 5000 && std::chrono::steady_clock::now() < until; ++starts) {
    HIDDevice device(hid->info(), 62, hid);
    ASSERT_TRUE(device.init());
    std::promise<void> arrived;
    auto report = arrived.get_future();
    device.start_reading([&](const std::vector<std::uint8_t>&) {
      arrived.set_value();
      return true;
    }, [] {});
    ASSERT_EQ(device.state(), HardwareDevice::Reading) << "start " << starts;
    hid->deliver({0x01, 0x02});
    ASSERT_EQ(report.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "start " << starts;
    device.deinit();
  }
  EXPECT_GT(starts, 0);
}

TEST_F(HidTransport, IdentityComesFromTheRecord) {
  auto record = info("m");
  HIDDevice device(record, 62, hid);
  EXPECT_EQ(device.vid(), 0x46d);
  EXPECT_EQ(device.usage_page(), 0xff00);
  EXPECT_EQ(device.serial_number(), "S1");
  EXPECT_EQ(device.native_id(), record.native_id);
  EXPECT_EQ(device.bus(), DeviceBus::USB);
  EXPECT_EQ(device.max_write_len(), 62);
}

}  // namespace
}  // namespace hardware_device
