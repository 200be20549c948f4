// The packaged head model: the archive the library carries, the engine the factory makes and the
// heads it finds in real pictures, against the faces OpenCV's own cascade finds at full size.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/testing/cadro_root_test.h"
#include "common/testing/fresh_process.h"
#include "hvx/core/errors.hpp"
#include "hvx/detect/roi_heatmap_engine.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/web_cam/head_engine.hpp"
#include "hvx/testing/log_capture.hpp"
#include "hvx/testing/test_helpers.hpp"

namespace hvx::keen_frame::web_cam {
namespace {

namespace fs = std::filesystem;
using config::NeuralNetworkEngineType;
using hvx::testing::ErrorOf;
using hvx::testing::LogCapture;
using hvx::testing::run_command;

// Checks the packaged head model from its bytes up to its results: the archive inside the library,
// the engine built from it, the heads found in scenes, and the refusal of a model of another size.
// The cases share the fixture's root folder, where models are unpacked below "cache" and scenes
// are read from "scenes". ModelFiles shows whether an engine has left unpacked files behind. Scene
// needs the scene script to have run first, which the head-finding case does itself.
class HeadEngineTest : public hvx::testing::cadro_root_test {
 protected:
  // The unpacked model files (lock files aside) below the caches folder.
  std::vector<std::string> ModelFiles() { return hvx::testing::FilesBelow(root() / "cache", ".lock"); }

  // Reads raw RGB rows without padding: 273 × 3 = 819 bytes a row, so 161 rows take 131859 bytes.
  image::MemoryFrame Scene(const std::string& name) {
    std::string bytes = hvx::testing::read_file(root() / "scenes" / (name + ".rgb"));
    image::MemoryFrame frame;
    frame.AssignFromBytes(image::ColorFormat::RGB24, {273, 161}, 273 * 3,
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), {}, {});
    return frame;
  }
};

TEST_F(HeadEngineTest, the_library_carries_the_built_archive_of_one_model_folder) {
  std::string built = hvx::testing::read_file(KF4_HEADS_ARCHIVE);
  ASSERT_FALSE(built.empty());
  std::span<const std::uint8_t> packaged = PackagedHeadModel();
  ASSERT_EQ(packaged.size(), built.size());
  EXPECT_TRUE(std::equal(packaged.begin(), packaged.end(), reinterpret_cast<const std::uint8_t*>(built.data())));

  // The symbol's own size is the archive's, and it lies in .rodata.
  auto symbol = run_command(std::string("readelf -sW ") + KF4_NEURALNETWORKS_LIBRARY +
                            " | awk '$8 == \"KF4RerAzusHeadsWeights\" {print $3; print $4, $7}'");
  // Prints the index of the .rodata section, taken from the brackets readelf puts around it, to
  // compare with the section index of the symbol.
  auto rodata = run_command(std::string("readelf -SW ") + KF4_NEURALNETWORKS_LIBRARY +
                            " | sed -n 's/^ *\\[ *\\([0-9]*\\)\\] \\.rodata .*/\\1/p'");
  ASSERT_FALSE(rodata.output.empty());
  std::istringstream fields(symbol.output);
  std::string size, rest;
  // The awk program prints two lines: the size first, then the symbol's type and section index.
  std::getline(fields, size);
  std::getline(fields, rest);
  EXPECT_EQ(std::stoull(size, nullptr, 0), built.size()) << symbol.output;  // readelf writes large sizes in hex
  // The newline that getline took off is put back, since the sed output still ends with its own.
  EXPECT_EQ(rest + "\n", "OBJECT " + rodata.output);
  auto list = run_command(std::string("tar -tvf ") + KF4_HEADS_ARCHIVE);
  ASSERT_EQ(list.status, 0);
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // listing opens with a directory of owner and group 0.
  EXPECT_EQ(list.output.rfind("drwxr-xr-x 0/0", 0), 0u) << list.output;
  std::istringstream lines(list.output);
  std::vector<std::string> names;
  // The name is what follows the last space of a tar line, which holds as long as no name has a
  // space in it.
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"KF4RerAzusHeads.mlmodelc/",
                                             "KF4RerAzusHeads.mlmodelc/haarcascade_frontalface_default.xml",
                                             "KF4RerAzusHeads.mlmodelc/metadata.json"}));
  // POSIX ustar records: the magic with its version.
  EXPECT_EQ(built.substr(257, 8), std::string("ustar\0" "00", 8));
  EXPECT_EQ(DefaultProcessingSize(), (Size{273, 161}));
}

// The packaged model stays loaded for the process once an engine used it, and the case checks
// that each engine unpacks it: it runs in a process of its own.
TEST_F(HeadEngineTest, every_engine_type_gives_the_same_engine_and_only_the_log_line_differs) {
  hvx::testing::InFreshProcess([&] {
    struct Case {
      int type;
      std::string text;
    };
    // 7 is no enumerator; it shows that an unknown value still makes an engine and is logged by
    // its number.
    const Case cases[] = {
        {0, "Default"}, {1, "CPU"}, {2, "GPU"}, {3, "GPU_With_CPU_Fallback"}, {7, "NeuralNetworkEngineType(7)"},
    };
    for (const Case& c : cases) {
      LogCapture log;
      std::unique_ptr<detect::HeatmapEngine> engine = CreateHeadEngine(static_cast<NeuralNetworkEngineType>(c.type));
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->GetName(), "CoreML");
      EXPECT_EQ(engine->GetProcessingSize(), (Size{273, 161}));
      auto records = log.records();
      // The capture may hold other records too, so the line is found by its opening words and not
      // by its position.
      auto line = std::find_if(records.begin(), records.end(), [](const hvx::testing::LogRecord& r) {
        return r.text.rfind("Creating Head Engine with", 0) == 0;
      });
      ASSERT_NE(line, records.end());
      EXPECT_EQ(line->text, "Creating Head Engine with " + c.text + " engine type");
      EXPECT_EQ(line->level, logger::LogLevel::Debug);
      // The record is written inside CreateHeadEngineFrom, but its context names the public
      // factory by hand.
      EXPECT_EQ(line->function, "CreateHeadEngine");
      // The unpacked files are there while the engine lives; the check after the reset below
      // expects them gone.
      EXPECT_FALSE(ModelFiles().empty());

      // A black frame runs and gives no head.
      image::MemoryFrame black;
      black.Allocate(image::ColorFormat::RGB24, {273, 161});
      {
        // The view gets a block of its own so that it ends before the engine reads the frame.
        image::Frame::ReadWriteDataView view(black);
        std::fill(view.buffer().begin(), view.buffer().end(), 0);
      }
      image::MemoryFrame heatmap;
      engine->ProcessFrame(heatmap, black);
      EXPECT_EQ(heatmap.color_format(), image::ColorFormat::Grey);
      EXPECT_EQ(heatmap.size(), (Size{273, 161}));
      // The engine has to go before the folder is looked at, because its unpacked files are
      // expected to last as long as it does.
      engine.reset();
      EXPECT_EQ(ModelFiles(), std::vector<std::string>{}) << c.text;
    }
  });
}

TEST_F(HeadEngineTest, finds_the_heads_opencv_finds_and_none_where_there_are_none) {
  fs::create_directories(root() / "scenes");
  // The script's error output is joined to its normal output, so a failed run shows its reason in
  // the assertion.
  auto made = run_command("/usr/bin/python3 " KF4_SCENES_SCRIPT " '" + (root() / "scenes").string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  nlohmann::json faces = nlohmann::json::parse(hvx::testing::read_file(root() / "scenes" / "faces.json"));

  // One engine serves all the scenes in turn, so a result left over from an earlier scene would
  // show up as a wrong count in a later one.
  detect::RoiHeatmapEngine engine(CreateHeadEngine(NeuralNetworkEngineType::Default));
  struct Case {
    std::string scene;
    std::size_t heads;
  };
  // The scenes without heads come after those with heads, which also shows that earlier heads do
  // not linger.
  const Case cases[] = {{"astronaut", 1}, {"two", 2}, {"coffee", 0}, {"chelsea", 0}, {"blank", 0}};
  for (const Case& c : cases) {
    image::MemoryFrame frame = Scene(c.scene);
    std::vector<Rect2f> heads;
    engine.ProcessFrame(heads, frame);
    ASSERT_EQ(heads.size(), c.heads) << c.scene;
    if (c.heads == 0) continue;
    // Each head's centre lies in one face box of OpenCV's cascade at full size, one head per box.
    const auto& boxes = faces[c.scene];
    // The cascade must agree on the count first; otherwise matching heads to boxes one by one
    // would mean little.
    ASSERT_EQ(boxes.size(), c.heads) << c.scene << ": " << boxes.dump();
    // Marks the boxes already matched, so two heads on the same face cannot both pass.
    std::vector<bool> taken(boxes.size(), false);
    for (const Rect2f& head : heads) {
      // For a head at x = 100 with width 20 the centre is 110; comparing centres allows the two
      // boxes to differ in size.
      float cx = head.x + head.width / 2, cy = head.y + head.height / 2;
      bool inside = false;
      for (std::size_t b = 0; b < boxes.size(); ++b) {
        float x = boxes[b][0], y = boxes[b][1], w = boxes[b][2], h = boxes[b][3];
        // The edges count as inside, and the first free box that fits is claimed.
        if (!taken[b] && cx >= x && cx <= x + w && cy >= y && cy <= y + h) {
          taken[b] = inside = true;
          break;
        }
      }
      EXPECT_TRUE(inside) << c.scene << ": head " << ToString(head) << " in none of " << boxes.dump();
    }

    // The heatmap: grey, of the processing size, a head's inside at full likelihood.
    const image::MemoryFrame& heatmap = engine.GetLastHeatmap();
    EXPECT_EQ(heatmap.color_format(), image::ColorFormat::Grey);
    EXPECT_EQ(heatmap.size(), (Size{273, 161}));
    image::Frame::ReadOnlyDataView view(heatmap);
    // A likelihood of 1 becomes 1 × 255 + 0.5 = 255.5, which a byte holds as 255.
    EXPECT_EQ(*std::max_element(view.buffer().begin(), view.buffer().end()), 255) << c.scene;
  }
}

// The archive has the right folder and model names and a working cascade, so the size is the one
// thing that differs from what the factory expects.
TEST_F(HeadEngineTest, a_model_of_another_size_is_refused_and_leaves_nothing) {
  const fs::path folder = root() / "other" / "KF4RerAzusHeads.mlmodelc";
  fs::create_directories(folder);
  fs::copy_file("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml",
                folder / "haarcascade_frontalface_default.xml");
  // The shapes list batch, height, width and channels, so 100, 200 here is reported as (200x100)
  // in the message below.
  hvx::testing::write_file(folder / "metadata.json", R"({
    "inputs": [{"name": "x", "type": "multiArray", "dataType": "Float32", "shape": [1, 100, 200, 3]}],
    "outputs": [{"name": "Identity", "type": "multiArray", "dataType": "Float32", "shape": [1, 100, 200, 1]}],
    "backend": "cascade", "weights": "haarcascade_frontalface_default.xml"})");
  // Changing into the parent folder first makes the model folder the top entry of the archive, as
  // in the packaged one.
  ASSERT_EQ(run_command("tar --format=ustar -C '" + (root() / "other").string() + "' -cf '" +
                        (root() / "other.tar").string() + "' KF4RerAzusHeads.mlmodelc").status, 0);
  std::string bytes = hvx::testing::read_file(root() / "other.tar");
  // The span only views the string, which therefore has to outlive the call below.
  std::span<const std::uint8_t> archive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(ErrorOf<RuntimeErrorWithStackTrace>(
                [&] { details::CreateHeadEngineFrom(archive, NeuralNetworkEngineType::CPU); }),
            "Current CoreML weights support only (200x100) processing size, requested: (273x161)");
  // The size is checked after the engine was built, so this shows that the refused engine took its
  // unpacked files with it.
  EXPECT_EQ(ModelFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace hvx::keen_frame::web_cam
