// The text forms of the service's value types, the build stamp and the default bodies of the
// notification receiver.
#include <gtest/gtest.h>

#include <climits>

#include "hvx/keen_frame/api_types.hpp"
#include "hvx/keen_frame/interfaces.hpp"

namespace hvx::keen_frame {
namespace {

TEST(ApiTypesTest, enumerations_have_their_names_and_a_fallback_for_any_other_value) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {ToString(ExecutionMode::Disabled), "Disabled"},
      {ToString(ExecutionMode::OnCallStart), "OnCallStart"},
      {ToString(ExecutionMode::RestrictedAuto), "RestrictedAuto"},
      {ToString(ExecutionMode::RoomWatch), "RoomWatch"},
      {ToString(static_cast<ExecutionMode>(4)), "RadioLocation"},
      {ToString(static_cast<ExecutionMode>(5)), "VandrelExecutionMode(5)"},
      {ToString(static_cast<ExecutionMode>(-3)), "VandrelExecutionMode(-3)"},
      {ToString(static_cast<ExecutionMode>(INT_MIN)), "VandrelExecutionMode(-2147483648)"},
      {ToString(static_cast<PersonCounterState>(0)), "Disabled"},
      {ToString(static_cast<PersonCounterState>(1)), "InCallOnly"},
      {ToString(static_cast<PersonCounterState>(2)), "AlwaysOn"},
      {ToString(static_cast<PersonCounterState>(-1)), "PersonCounterState(-1)"},
      {ToString(static_cast<PersonCounterState>(3)), "PersonCounterState(3)"},
      {ToString(static_cast<GridViewGroupingPreset>(0)), "SingularTiles"},
      {ToString(static_cast<GridViewGroupingPreset>(1)), "ThreeSubtiles_PreferedSubtiles"},
      {ToString(static_cast<GridViewGroupingPreset>(2)), "ThreeSubtiles_PreferedSingularTiles"},
      {ToString(static_cast<GridViewGroupingPreset>(3)), "ThreeSubtiles_OptimizedFor2x2Grid"},
      {ToString(static_cast<GridViewGroupingPreset>(4)), "FourSubtiles_PreferedSubtiles"},
      {ToString(static_cast<GridViewGroupingPreset>(5)), "FourSubtiles_4x1ForceMode"},
      {ToString(static_cast<GridViewGroupingPreset>(6)), "FourSubtiles_OptimizedFor2x2Grid"},
      {ToString(static_cast<GridViewGroupingPreset>(7)), "SmartSwitching_V0"},
      {ToString(static_cast<GridViewGroupingPreset>(8)), "Unimplemented"},
      {ToString(static_cast<GridViewGroupingPreset>(-1)), "Unimplemented"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
  EXPECT_EQ(static_cast<int>(VerticalOrientation::Normal), 0);
  EXPECT_EQ(static_cast<int>(VerticalOrientation::UpsideDown), 1);
}

TEST(ApiTypesTest, version_and_room_zone_texts) {
  EXPECT_EQ(BuildVersion(), (Version{1, 2, 272}));
  EXPECT_EQ(ToString(BuildVersion()), "1.2.272");
  EXPECT_EQ(ToString(Version{-1, 0, 7}), "-1.0.7");
  EXPECT_EQ(ToString(RoomZoneConfig{1.5f, 2, 3.254f}), "(left=1.50m, right=2.00m, depth=3.25m)");
  EXPECT_EQ(ToString(RoomZoneConfig{-0.004f, 12.345678f, 1e6f}), "(left=-0.00m, right=12.35m, depth=1000000.00m)");
}

// Records which operations run, overriding only what an implementer must.
class Receiver : public NotificationReceiver {
 public:
  std::vector<std::string> calls;
  void NotifyMainstreamStart() override { calls.push_back("start"); }
  void NotifyMainstreamStop() override { calls.push_back("stop"); }
  void NotifyMainstreamStopNoResolutionChange() override { calls.push_back("stop-same"); }
  void RequestActivation() override { calls.push_back("activation"); }
  void RequestKeenframeMovementPause() override { calls.push_back("pause"); }
  void NotifyVideoMute() override {}
  void NotifyVideoUnMute() override {}
  void NotifyPTZMovementStart() override {}
  void NotifyPTZMovementEnd() override {}
  void NotifyCropAssistModeChanged() override {}
};

TEST(NotificationReceiverTest, the_two_defaults_forward_to_the_overrides) {
  auto receiver = std::make_shared<Receiver>();
  std::shared_ptr<NotificationReceiver> held = receiver;
  held->NotifyPause();
  EXPECT_EQ(receiver->calls, std::vector<std::string>{"pause"});
  held->NotifyActivationRequested();
  EXPECT_EQ(receiver->calls, (std::vector<std::string>{"pause", "activation"}));
}

}  // namespace
}  // namespace hvx::keen_frame
