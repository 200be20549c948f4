// Snapshots of real faces through the packaged head model: the participant's box lies round the
// face that OpenCV's own cascade finds at full size.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"
#include "hvx/detect/roi_heatmap_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/web_cam/head_detector.hpp"
#include "hvx/keen_frame/web_cam/head_engine.hpp"
#include "hvx/keen_frame/web_cam/participants.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

class FaceSceneTest : public hvx::testing::cadro_root_test {};

// Runs the whole chain on images: a script writes the snapshots and the reference faces, the
// packaged model detects heads, and the tracker picks one. The centre of that box must fall inside
// a reference face.
TEST_F(FaceSceneTest, TheParticipantsBoxLiesRoundTheFace) {
  const auto folder = root() / "scenes";
  std::filesystem::create_directories(folder);
  // Error output is merged into the captured text, so a failing script explains itself in the
  // assertion message.
  auto made = hvx::testing::run_command("/usr/bin/python3 " KF4_SNAPSHOT_SCENES " '" + folder.string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const nlohmann::json faces = nlohmann::json::parse(hvx::testing::read_file(folder / "faces.json"));

  // Heads come out in 1280 x 720 coordinates although the snapshots are 640 x 360. The finder
  // below is given the same size, as its frame centre depends on it.
  auto detector = HeadDetector::Create(
      NormalizedRoiDetector::Create(image::CreateCPUYuvToRgbConverterScaler(),
                                    std::make_unique<detect::RoiHeatmapEngine>(
                                        CreateHeadEngine(config::NeuralNetworkEngineType::Default))),
      {1280, 720});
  for (const std::string name : {"astronaut", "two"}) {
    const std::string bytes = hvx::testing::read_file(folder / (name + ".yuyv"));
    image::MemoryFrame snapshot;
    snapshot.AssignFromBytes(image::ColorFormat::YUYV, {640, 360}, 0,
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), {}, {});
    detector->FeedFrame(snapshot);
    const HeadsDetection detection = detector->Process();
    // A fresh tracker for each snapshot, so the person from the first image is not matched against
    // heads in the second.
    ParticipantsTracker participants(CreateSingleParticipantFinder({{1280, 720}, 0.8f, 0.25f, 5.0f}));
    participants.UpdateDetection(detection);
    ASSERT_EQ(participants.GetParticipants().size(), 1u) << name;
    const Rect2f box = participants.GetParticipants()[0].rect;
    const float cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    bool round_a_face = false;
    // Without reference faces the final check would fail for a reason that has nothing to do with
    // the detector.
    ASSERT_FALSE(faces[name].empty()) << name;
    for (const auto& f : faces[name]) {
      const float x = f[0], y = f[1], w = f[2], h = f[3];
      // One enclosing face is enough, and points on its border count as inside.
      round_a_face |= cx >= x && cx <= x + w && cy >= y && cy <= y + h;
    }
    EXPECT_TRUE(round_a_face) << name << ": " << ToString(box) << " in none of " << faces[name].dump();
  }
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
