// Commands, their channels and the feed that orders them.
#include <gtest/gtest.h>

#include <thread>

#include "agent/devices/vortel/protocol/command.h"

namespace vortelpp {
namespace {

std::shared_ptr<Command> command(std::uint8_t first_byte, std::uint8_t target = device_target) {
  return std::make_shared<Command>(std::vector<std::uint8_t>{first_byte, 0x07, 0x3D}, 0x073D, 5000, nullptr, target);
}

TEST(VortelCommand, EndOfSequenceByTheMoreFragmentsFlag) {
  EXPECT_TRUE(Command({}, 0, 0, nullptr, device_target).is_end_of_sequence());
  EXPECT_TRUE(command(0x00)->is_end_of_sequence());
  EXPECT_TRUE(command(0x02)->is_end_of_sequence());
  EXPECT_FALSE(command(0x01)->is_end_of_sequence());
  EXPECT_FALSE(command(0x03)->is_end_of_sequence());
}

TEST(VortelCommand, StartsPendingAndWaitsUntilItEnds) {
  auto c = command(0x00);
  EXPECT_EQ(c->get_status(), CommandStatus::Pending);
  EXPECT_EQ(c->get_error(), CommandError::NoError);
  EXPECT_EQ(Command(CommandStatus::Completed).get_status(), CommandStatus::Completed);
  Command(CommandStatus::Failed).wait_until_complete();  // returns at once

  std::thread answer([c] {
    c->set_status(CommandStatus::Processing, CommandError::NoError);
    c->set_response({0x42});
    c->set_status(CommandStatus::Completed, CommandError::NoError);
  });
  c->wait_until_complete();
  answer.join();
  EXPECT_EQ(c->get_status(), CommandStatus::Completed);
  EXPECT_EQ(c->get_response(), std::vector<std::uint8_t>{0x42});
}

TEST(VortelCommand, EndActionRunsOnceWhateverFollows) {
  auto c = command(0x00, 3);
  std::vector<std::uint8_t> calls;
  c->set_end_action([&](std::uint8_t target) { calls.push_back(target); });
  c->set_status(CommandStatus::Processing, CommandError::NoError);
  EXPECT_TRUE(calls.empty());
  c->set_status(CommandStatus::Completed, CommandError::NoError);
  // A fragment that completed when written and whose write then failed.
  c->set_status(CommandStatus::Failed, CommandError::WriteFailed);
  EXPECT_EQ(calls, std::vector<std::uint8_t>{3});
  EXPECT_EQ(c->get_error(), CommandError::WriteFailed);
}

TEST(VortelCommandFeed, PeripheralsGoBeforeTheDeviceItself) {
  CommandFeed feed;
  EXPECT_FALSE(feed.is_ready_for_transmission());
  EXPECT_EQ(feed.pop_command(), nullptr);
  auto own = command(0x00);
  auto bridged = command(0x00, 2);
  feed.push_command(own, device_target);
  feed.push_command(bridged, 2);
  EXPECT_TRUE(feed.is_ready_for_transmission());
  EXPECT_EQ(feed.pop_command(), bridged);
  EXPECT_EQ(feed.pop_command(), own);
  EXPECT_FALSE(feed.is_ready_for_transmission());
}

TEST(VortelCommandFeed, OneBridgedRequestInFlightUntilItEnds) {
  CommandFeed feed;
  auto first = command(0x00, 4);
  auto second = command(0x00, 4);
  feed.push_command(first, 4);
  feed.push_command(second, 4);
  EXPECT_EQ(feed.pop_command(), first);
  EXPECT_FALSE(feed.is_ready_for_transmission());
  EXPECT_EQ(feed.pop_command(), nullptr);
  // The feed's end action frees the channel when the command ends.
  first->set_status(CommandStatus::Completed, CommandError::NoError);
  EXPECT_TRUE(feed.is_ready_for_transmission());
  EXPECT_EQ(feed.pop_command(), second);
  // Ending the first again does not let a third request out beside the second.
  auto third = command(0x00, 4);
  feed.push_command(third, 4);
  first->set_status(CommandStatus::Failed, CommandError::Canceled);
  EXPECT_EQ(feed.pop_command(), nullptr);
  feed.finish_transmission(4);
  EXPECT_EQ(feed.pop_command(), third);
  // The device's own channel lets every command out.
  auto a = command(0x00);
  auto b = command(0x00);
  feed.push_command(a, device_target);
  feed.push_command(b, device_target);
  EXPECT_EQ(feed.pop_command(), a);
  EXPECT_EQ(feed.pop_command(), b);
}

TEST(VortelCommandFeed, CancellingAChannelFailsItsCommandsInOrder) {
  CommandFeed feed;
  std::vector<std::shared_ptr<Command>> queued{command(0x00, 1), command(0x00, 1), command(0x00, 1)};
  std::vector<std::shared_ptr<Command>> ended;
  for (auto& c : queued) feed.push_command(c, 1);
  // After the feed's own end action was given, a wrapper records the order.
  for (auto& c : queued) {
    auto* raw = c.get();
    c->set_end_action([&ended, raw, &queued](std::uint8_t) {
      for (auto& q : queued)
        if (q.get() == raw) ended.push_back(q);
    });
  }
  auto other = command(0x00, 2);
  feed.push_command(other, 2);
  feed.cancel_commands(5);  // never used: nothing happens
  feed.cancel_commands(1);
  EXPECT_EQ(ended, queued);
  for (auto& c : queued) {
    EXPECT_EQ(c->get_status(), CommandStatus::Failed);
    EXPECT_EQ(c->get_error(), CommandError::Canceled);
  }
  EXPECT_EQ(other->get_status(), CommandStatus::Pending);
}

TEST(VortelCommandFeed, DestructionCancelsEverythingAndLateEndsAreHarmless) {
  auto waiting = command(0x00, 6);
  auto taken = command(0x00, 6);
  {
    CommandFeed feed;
    feed.push_command(taken, 6);
    feed.push_command(waiting, 6);
    EXPECT_EQ(feed.pop_command(), taken);
  }
  EXPECT_EQ(waiting->get_error(), CommandError::Canceled);
  // The command taken out before the feed went ends later without touching it.
  taken->set_status(CommandStatus::Completed, CommandError::NoError);
  EXPECT_EQ(taken->get_status(), CommandStatus::Completed);
}

}  // namespace
}  // namespace vortelpp
