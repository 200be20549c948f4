// The protocol device over an in-process transport whose answers the tests write byte for byte:
// its ping check and identity, command time-outs, write retries, error responses, events, read
// failures and a second life after deinit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "agent/devices/vortel/protocol/identity_features.h"
#include "agent/devices/vortel/protocol/vpp_device.h"
#include "common/testing/cadro_root_test.h"
#include "log_watch.hpp"
#include "scripted_device.h"

namespace vortelpp {
namespace {

using testing::bytes;
using testing::probe_feature;
using testing::scripted_transport;
using hvx::testing::eventually;

// A USB headset of packet tag 0x5023 spoken to with software id 0x0D.
const std::map<bytes, std::vector<bytes>> headset_answers = {
    // Root function 0 for 0x0100: index 5.
    {{0x50, 0x23, 0x05, 0x00, 0x00, 0x0D, 0x01, 0x00}, {{0x50, 0x23, 0x06, 0x00, 0x00, 0x0D, 0x05, 0x00, 0x00}}},
    // Serial number "AB".
    {{0x50, 0x23, 0x03, 0x00, 0x05, 0x2D}, {{0x50, 0x23, 0x06, 0x00, 0x05, 0x2D, 0x01, 0x41, 0x42}}},
    // Hardware information: model 7, revision 2, word 0x0010, right primary, locked, two entities.
    {{0x50, 0x23, 0x03, 0x00, 0x05, 0x0D},
     {{0x50, 0x23, 0x0C, 0x00, 0x05, 0x0D, 0x07, 0x02, 0x00, 0x10, 0x81, 0x00, 0x00, 0x00, 0x02}}},
    // Entity 0: 1.2 build 10, branch "abc", main firmware.
    {{0x50, 0x23, 0x04, 0x00, 0x05, 0x1D, 0x00},
     {{0x50, 0x23, 0x0C, 0x00, 0x05, 0x1D, 0x01, 0x02, 0x00, 0x0A, 0x03, 0x61, 0x62, 0x63, 0x00}}},
    // Entity 1: 2.3 build 4 second number 5, a soft device.
    {{0x50, 0x23, 0x04, 0x00, 0x05, 0x1D, 0x01}, {{0x50, 0x23, 0x09, 0x00, 0x05, 0x1D, 0x02, 0x03, 0x04, 0x05, 0x00, 0x41}}},
};

bool is_ping(const bytes& packet) {
  return packet.size() == 7 && bytes(packet.begin(), packet.begin() + 6) == bytes{0x50, 0x23, 0x04, 0x00, 0x00, 0x1D};
}

struct ProtocolDevice : ::testing::Test {
  std::shared_ptr<scripted_transport> transport = std::make_shared<scripted_transport>(hardware_device::DeviceBus::USB, 62);
  std::shared_ptr<VppDevice> device =
      std::make_shared<VppDevice>(transport, 0x0D, 0x5023, false, VppDevice::Options{std::chrono::milliseconds(20), 1000});
  std::mutex mutex;
  std::vector<std::uint8_t> pings;
  // What the headset adds to the echo of a ping.
  std::uint8_t echo_offset = 0;

  void answer_as_headset() {
    transport->set_responder([this](const bytes& packet, scripted_transport& self) {
      if (is_ping(packet)) {
        {
          std::lock_guard lock(mutex);
          pings.push_back(packet[6]);
        }
        self.deliver({0x50, 0x23, 0x06, 0x00, 0x00, 0x1D, 0x00, 0x00, static_cast<std::uint8_t>(packet[6] + echo_offset)});
        return;
      }
      auto it = headset_answers.find(packet);
      if (it != headset_answers.end())
        for (const auto& chunk : it->second) self.deliver(chunk);
    });
  }
  std::shared_ptr<probe_feature> probe_at(std::uint8_t index) {
    auto probe = std::make_shared<probe_feature>(*device, index);
    device->markFeatureAsSupported(probe_feature::feature_id, probe);
    return probe;
  }
  void TearDown() override { device->deinit(); }
};

TEST_F(ProtocolDevice, ValidationPingsThenReadsTheIdentity) {
  hvx::testing::log_watch log;
  answer_as_headset();
  ASSERT_TRUE(device->init());
  EXPECT_TRUE(transport->written().empty());  // starting sends nothing
  EXPECT_EQ(device->validate(1000), 0);
  const std::vector<bytes> expected = {
      {0x50, 0x23, 0x04, 0x00, 0x00, 0x1D, 0x01}, {0x50, 0x23, 0x05, 0x00, 0x00, 0x0D, 0x01, 0x00},
      {0x50, 0x23, 0x03, 0x00, 0x05, 0x2D},       {0x50, 0x23, 0x03, 0x00, 0x05, 0x0D},
      {0x50, 0x23, 0x04, 0x00, 0x05, 0x1D, 0x00}, {0x50, 0x23, 0x04, 0x00, 0x05, 0x1D, 0x01}};
  EXPECT_EQ(transport->written(), expected);
  EXPECT_EQ(device->serialNumber(), "AB");
  EXPECT_EQ(device->model_id(), 7);
  const HardwareInfo info = device->hardwareInfo();
  EXPECT_EQ(info.secondByte, 2);
  EXPECT_EQ(info.word, 0x0010);
  EXPECT_EQ(info.rightPrimary, 1u);
  EXPECT_TRUE(info.locked);
  EXPECT_EQ(device->hardware_info().value, 0x00100207u);
  EXPECT_EQ(device->hardware_info().orientation, 1);
  const auto versions = device->componentsVersion().get_all();
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].to_string(), hardware_device::FirmwareVersion(1, 2, 10, std::nullopt, hardware_device::Component::MAIN).to_string());
  EXPECT_EQ(versions[0].branch, "abc");
  EXPECT_EQ(versions[1].component, hardware_device::Component::SOFT_DEVICE);
  EXPECT_EQ(versions[1].build, 4);
  EXPECT_EQ(versions[1].revision, 5);
  const std::string id = device->debug_id();
  EXPECT_EQ(id, "1234:0001:ffa0:TS1");
  for (const char* line : {"Initing VppDevice", "Waiting for the ping...", "Ping received!", "Serial number received: AB",
                           "Device is locked", "Validation successful!"})
    EXPECT_EQ(log.count("[Vortel++][" + id + "] " + line), 1u) << line;
  // Without the feature flag "vortel_logging_enabled" no traffic is dumped, even at debug level.
  EXPECT_EQ(log.count("Command added"), 0u);
  EXPECT_EQ(log.count("Parse_message"), 0u);
  EXPECT_EQ(log.count("command starting processing"), 0u);
  // A second start without deinit is refused.
  EXPECT_FALSE(device->init());
  EXPECT_EQ(log.count("[Vortel++][" + id + "] An init attempt has been already made!"), 1u);
}

TEST_F(ProtocolDevice, PingCounterCountsUpAndSkipsZero) {
  // Only the ping is answered: each validation then stops at the identity, which needs no answer here.
  transport->set_responder([this](const bytes& packet, scripted_transport& self) {
    if (is_ping(packet)) {
      {
        std::lock_guard lock(mutex);
        pings.push_back(packet[6]);
      }
      self.deliver({0x50, 0x23, 0x06, 0x00, 0x00, 0x1D, 0x00, 0x00, packet[6]});
    } else {
      self.deliver({0x50, 0x23, 0x05, 0x00, 0xFF, 0x00, 0x0D, 0x02});  // no such feature
    }
  });
  ASSERT_TRUE(device->init());
  for (int i = 0; i < 256; ++i) EXPECT_EQ(device->validate(1000), 11);
  std::lock_guard lock(mutex);
  ASSERT_EQ(pings.size(), 256u);
  EXPECT_EQ(pings[0], 1);
  EXPECT_EQ(pings[254], 255);
  EXPECT_EQ(pings[255], 1);
}

// The answer machinery drops an echo of another value as a bad ping, so the ping ends by its
// time-out rather than by a wrong echo.
TEST_F(ProtocolDevice, WrongEchoFailsValidation) {
  hvx::testing::log_watch log;
  answer_as_headset();
  echo_offset = 1;
  ASSERT_TRUE(device->init());
  EXPECT_EQ(device->validate(150), static_cast<int>(CommandError::Timeout));
  EXPECT_EQ(log.count("Waiting for the ping FAILED! [-3]"), 1u);
  EXPECT_EQ(transport->written().size(), 1u);
}

TEST_F(ProtocolDevice, UnrelatedAnswersWhileThePingIsAwaitedAreDropped) {
  answer_as_headset();
  auto table = transport;
  transport->set_responder([this](const bytes& packet, scripted_transport& self) {
    if (is_ping(packet)) {
      self.deliver({0x50, 0x23, 0x04, 0x00, 0x05, 0x1D, 0x01});        // another feature
      self.deliver({0x50, 0x23, 0x06, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x01});  // root, another function
      self.deliver({0x50, 0x23, 0x06, 0x00, 0x00, 0x1D, 0x00, 0x00, packet[6]});
      return;
    }
    auto it = headset_answers.find(packet);
    if (it != headset_answers.end())
      for (const auto& chunk : it->second) self.deliver(chunk);
  });
  ASSERT_TRUE(device->init());
  EXPECT_EQ(device->validate(1000), 0);
}

TEST_F(ProtocolDevice, AnAnswerForAnotherRequestLeavesTheCommandWaitingUntilItsTimeOut) {
  hvx::testing::log_watch log;
  transport->set_responder([](const bytes&, scripted_transport& self) {
    self.deliver({0x50, 0x23, 0x03, 0x00, 0x07, 0x2D});  // function 2 where 3 was asked
  });
  ASSERT_TRUE(device->init());
  auto probe = probe_at(7);
  bytes response{0xEE};
  CommandError error = CommandError::NoError;
  EXPECT_FALSE(probe->sendRequestSync(3, {}, response, error, 150, device_target));
  EXPECT_EQ(error, CommandError::Timeout);
  EXPECT_EQ(response, bytes{0xEE});
  EXPECT_EQ(log.count("Command timeout. Request: [0, 7, 3d]"), 1u);
}

TEST_F(ProtocolDevice, ErrorResponsesFailOnlyTheWaitingCommand) {
  hvx::testing::log_watch log;
  int answered = 0;
  transport->set_responder([&answered](const bytes& packet, scripted_transport& self) {
    if (answered++ == 0) {
      // An error that names another function still ends the waiting command.
      self.deliver({0x50, 0x23, 0x05, 0x00, 0xFF, 0x00, 0x0D, 0x05});
    } else {
      self.deliver({0x50, 0x23, 0x04, 0x00, 0x07, 0x3D, 0x2A});
      // A late error after the answer: nothing waits for it.
      self.deliver({0x50, 0x23, 0x05, 0x00, 0xFF, 0x07, 0x3D, 0x09});
    }
  });
  ASSERT_TRUE(device->init());
  auto probe = probe_at(7);
  bytes response;
  CommandError error = CommandError::NoError;
  EXPECT_FALSE(probe->sendRequestSync(3, {}, response, error, 1000, device_target));
  EXPECT_EQ(static_cast<int>(error), 5);
  auto command = probe->sendCommand(3, {}, 1000, device_target, 0);
  command->wait_until_complete();
  EXPECT_EQ(command->get_status(), CommandStatus::Completed);
  EXPECT_EQ(command->get_response(), bytes{0x2A});
  ASSERT_TRUE(eventually([&] { return log.count("Error response [9] without a request waiting, dropped") == 1; }));
  EXPECT_EQ(command->get_status(), CommandStatus::Completed);
  EXPECT_EQ(command->get_error(), CommandError::NoError);
}

TEST_F(ProtocolDevice, RequestsFromManyThreadsGetTheirOwnAnswersOneWriteAtATimeAndAnIdleDevicesIsWrittenByItsCaller) {
  std::atomic<int> writing{0};
  std::atomic<bool> overlapped{false};
  std::mutex threads_mutex;
  std::vector<std::thread::id> writers;
  transport->set_responder([&](const bytes& packet, scripted_transport& self) {
    if (writing.fetch_add(1) != 0) overlapped = true;
    {
      std::lock_guard lock(threads_mutex);
      writers.push_back(std::this_thread::get_id());
    }
    // Function 3 of index 7 with one parameter byte: its complement comes back.
    if (packet.size() == 7 && packet[4] == 0x07 && packet[5] == 0x3D)
      self.deliver({0x50, 0x23, 0x04, 0x00, 0x07, 0x3D, static_cast<std::uint8_t>(~packet[6])});
    writing.fetch_sub(1);
  });
  ASSERT_TRUE(device->init());
  auto probe = probe_at(7);
  bytes response;
  ASSERT_TRUE(probe->sendRequestSync(3, {0x11}, response, 1000, device_target));
  EXPECT_EQ(response, bytes{0xEE});
  {
    std::lock_guard lock(threads_mutex);
    ASSERT_FALSE(writers.empty());
    EXPECT_EQ(writers.back(), std::this_thread::get_id()) << "nothing else under way: the caller writes";
  }
  std::atomic<int> right{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const auto asked = static_cast<std::uint8_t>(t * 50 + i);
        bytes answer;
        if (probe->sendRequestSync(3, {asked}, answer, 1000, device_target) && answer == bytes{static_cast<std::uint8_t>(~asked)})
          ++right;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(right, 200);
  EXPECT_FALSE(overlapped) << "two writes at once";
  // A request whose answer never comes is still timed, and the next one is answered.
  EXPECT_FALSE(probe->sendRequestSync(3, {}, response, 100, device_target));
  EXPECT_TRUE(probe->sendRequestSync(3, {0x01}, response, 1000, device_target));
  EXPECT_EQ(response, bytes{0xFE});
}

TEST_F(ProtocolDevice, ZeroTimeOutOnUsbExpiresAtOnce) {
  ASSERT_TRUE(device->init());
  auto probe = probe_at(7);
  bytes response;
  CommandError error = CommandError::NoError;
  EXPECT_FALSE(probe->sendRequestSync(1, {}, response, error, 0, device_target));
  EXPECT_EQ(error, CommandError::Timeout);
}

TEST_F(ProtocolDevice, ThreeRefusedWritesFailTheCommand) {
  hvx::testing::log_watch log;
  ASSERT_TRUE(device->init());
  auto probe = probe_at(7);
  transport->refuse_writes(3);
  bytes response;
  CommandError error = CommandError::NoError;
  EXPECT_FALSE(probe->sendRequestSync(3, {}, response, error, 1000, device_target));
  EXPECT_EQ(error, CommandError::WriteFailed);
  EXPECT_EQ(transport->written().size(), 3u);
  for (int attempt = 1; attempt <= 3; ++attempt)
    EXPECT_EQ(log.count("[Vortel++] Failed to send packet, attempt [" + std::to_string(attempt) + "]"), 1u);
  EXPECT_EQ(log.count("[Vortel++] Error writing request: [0, 7, 3d]"), 1u);
}

// A write the transport refuses, and the owner ends what the device runs (the headset went, the
// host leaves) during the pause before the next try: the pause and the tries end then, the
// command failing as cancelled, with nothing more written. Before, only the device's own stop
// ended the pause, which its deinit sets after the request under way.
TEST_F(ProtocolDevice, TheOwnersEndEndsThePauseBetweenTheTriesOfAWrite) {
  auto slow = std::make_shared<VppDevice>(transport, 0x0D, 0x5023, false, VppDevice::Options{std::chrono::minutes(1), 1000});
  std::atomic<bool> ending{false};
  slow->set_interruption([&] { return ending.load(); });
  ASSERT_TRUE(slow->init());
  auto probe = std::make_shared<probe_feature>(*slow, 7);
  slow->markFeatureAsSupported(probe_feature::feature_id, probe);
  transport->refuse_writes(3);
  auto sent = std::async(std::launch::async, [&] {
    bytes response;
    CommandError error = CommandError::NoError;
    probe->sendRequestSync(3, {}, response, error, 1000, device_target);
    return error;
  });
  ASSERT_TRUE(eventually([&] { return transport->written().size() == 1; }));
  ending = true;
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the pause waited its minute";
  EXPECT_EQ(sent.get(), CommandError::Canceled);
  EXPECT_EQ(transport->written().size(), 1u);
  slow->set_interruption(nullptr);
  slow->deinit();
}

TEST_F(ProtocolDevice, ASecondWriteThatSucceedsIsLogged) {
  hvx::testing::log_watch log;
  transport->set_responder([](const bytes&, scripted_transport& self) { self.deliver({0x50, 0x23, 0x03, 0x00, 0x07, 0x3D}); });
  ASSERT_TRUE(device->init());
  auto probe = probe_at(7);
  transport->refuse_writes(1);
  bytes response;
  EXPECT_TRUE(probe->sendRequestSync(3, {}, response, 1000, device_target));
  EXPECT_EQ(log.count("[Vortel++] Packet sent successfully on attempt [2]"), 1u);
  EXPECT_EQ(log.count("attempt [2]"), 1u);
}

// The headset removed while a request is being written (the transport holds the write): the
// device's deinit lets the write end before it deinitialises its transport, for a request the
// queue thread writes and for one its caller writes itself, and the request fails. This
// transport has no gate of its own that would hold its deinit until the write ends, so the order
// seen is the device's.
TEST(ProtocolDeviceDeinit, EndsTheWriteUnderWayOfTheQueueAndOfACallerBeforeItsTransport) {
  for (const bool callers_own : {false, true}) {
    SCOPED_TRACE(callers_own ? "a caller's own write" : "the queue thread's write");
    auto transport = std::make_shared<scripted_transport>(hardware_device::DeviceBus::USB, 62);
    auto device = std::make_shared<VppDevice>(transport, 0x0D, 0x5023, false,
                                              VppDevice::Options{std::chrono::milliseconds(20), 1000});
    ASSERT_TRUE(device->init());
    auto probe = std::make_shared<probe_feature>(*device, 7);
    device->markFeatureAsSupported(probe_feature::feature_id, probe);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    transport->set_responder([&](const bytes& packet, scripted_transport&) {
      if (packet.size() > 4 && packet[4] == 0x07) {
        held = true;
        released.wait();
      }
    });
    auto sent = std::async(std::launch::async, [&] {
      return callers_own ? probe->sendCommandAndWait(3, {}, 10000, device_target, 0)
                         : probe->sendCommand(3, {}, 10000, device_target, 0);
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    auto deinit = std::async(std::launch::async, [&] { device->deinit(); });
    // A device that deinitialises its transport under the write does so at once.
    const bool under_the_write = transport->wait_deinits(1, std::chrono::milliseconds(300));
    release.set_value();
    deinit.get();
    EXPECT_FALSE(under_the_write) << "the transport was deinitialised while the write was inside it";
    EXPECT_EQ(transport->deinits_during_a_write(), 0u);
    const auto command = sent.get();
    command->wait_until_complete();
    EXPECT_EQ(command->get_status(), CommandStatus::Failed);
  }
}

TEST_F(ProtocolDevice, ReadFailureCancelsWhatWaitsAndEveryLaterCommand) {
  hvx::testing::log_watch log;
  ASSERT_TRUE(device->init());
  auto probe = probe_at(7);
  auto waiting = probe->sendCommand(3, {}, 10000, device_target, 0);
  ASSERT_TRUE(transport->wait_written(1));
  transport->fail_reading();
  waiting->wait_until_complete();
  EXPECT_EQ(waiting->get_error(), CommandError::Canceled);
  EXPECT_EQ(log.count("Device read failed. Seems we lost connection with the device"), 1u);
  auto later = probe->sendCommand(3, {}, 1000, device_target, 0);
  EXPECT_EQ(later->get_status(), CommandStatus::Failed);
  EXPECT_EQ(later->get_error(), CommandError::Canceled);
}

TEST_F(ProtocolDevice, RequestsBeforeTheStartFailInsteadOfWaiting) {
  probe_feature probe(*device, 7);
  bytes response;
  CommandError error = CommandError::NoError;
  EXPECT_FALSE(probe.sendRequestSync(3, {}, response, error, 1000, device_target));
  EXPECT_EQ(error, CommandError::Canceled);
  EXPECT_TRUE(transport->written().empty());
}

TEST_F(ProtocolDevice, EventsReachTheFeatureAtTheirIndexAgainAfterARestart) {
  ASSERT_TRUE(device->init());
  for (int life = 0; life < 2; ++life) {
    auto probe = probe_at(7);
    transport->deliver({0x50, 0x23, 0x04, 0x00, 0x09, 0x10, 0x01});  // no feature at index 9
    transport->deliver({0x50, 0x23, 0x05, 0x00, 0x07, 0x30, 0xAA, 0xBB});
    ASSERT_TRUE(eventually([&] { return probe->events().size() == 1; }));
    EXPECT_EQ(probe->events()[0].first, 3);
    EXPECT_EQ(probe->events()[0].second, (bytes{0xAA, 0xBB}));
    device->deinit();
    EXPECT_EQ(device->fetchExistingFeature(probe_feature::feature_id), nullptr);
    ASSERT_TRUE(device->init());
  }
  // The ping counter starts again at 1 after deinit.
  answer_as_headset();
  EXPECT_EQ(device->validate(1000), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(pings, std::vector<std::uint8_t>{1});
}

TEST_F(ProtocolDevice, RemovedPeripheralsLoseTheirQueuedRequestsAndTheirWrites) {
  struct observer : BridgeObserver {
    std::shared_ptr<hardware_device::IHardwareDevice> transport;
    void onPeripheralAdded(std::shared_ptr<hardware_device::IHardwareDevice> t, std::shared_ptr<IVppDevice>, std::uint16_t,
                           std::uint16_t) override {
      transport = std::move(t);
    }
    void onPeripheralRemoved(std::shared_ptr<IVppDevice>, std::uint16_t, std::uint16_t) override {}
  } seen;
  ASSERT_TRUE(device->init());
  device->setBridgeObserver(&seen);
  device->addPeripheral(3, [](const bytes&, const Command::AbandonCheck&) { return true; });
  ASSERT_NE(seen.transport, nullptr);
  EXPECT_EQ(seen.transport->path(), "scripted_bridge_3");
  EXPECT_TRUE(seen.transport->write({0x00}));
  auto probe = probe_at(7);
  auto first = probe->sendCommand(1, {}, 10000, 3, 0);
  auto second = probe->sendCommand(1, {}, 10000, 3, 0);
  ASSERT_TRUE(transport->wait_written(1));
  device->removePeripheral(3);
  second->wait_until_complete();
  EXPECT_EQ(second->get_error(), CommandError::Canceled);
  EXPECT_EQ(transport->written().size(), 1u);  // the second never left
  EXPECT_FALSE(seen.transport->write({0x00}));
  device->setBridgeObserver(nullptr);
}

}  // namespace
}  // namespace vortelpp
