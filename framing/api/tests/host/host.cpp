// A program of a user of the API library, built against its installed headers and library alone:
// it prints what the library answers, one line each, for the test beside it to compare.
#include <iostream>
#include <sstream>

#include "hvx/core/errors.hpp"
#include "hvx/image/camera_frame_getter.hpp"
#include "hvx/image/memory_frame.hpp"
#include "hvx/keen_frame/api_types.hpp"
#include "hvx/keen_frame/external_data.hpp"
#include "hvx/keen_frame/grid_view.hpp"
#include "hvx/keen_frame/scene_info.hpp"

namespace {

using namespace hvx::keen_frame;

// The smallest getter that can be started: it accepts any format and size, yet reports that it has
// no frame. This lets main look at the PTZ handling of the wrapper around it without needing image
// data.
class Source : public hvx::image::OnDemandFrameGetterBase {
 public:
  void DoGetSupportedColorFormats(std::vector<hvx::image::ColorFormat>&) const override {}
  void DoGetSupportedResolutions(std::vector<hvx::Size>&, hvx::image::ColorFormat) const override {}

 protected:
  void DoSetFPSHint(float) override {}
  bool DoStart(hvx::image::ColorFormat, const hvx::Size&) override { return true; }
  bool DoGetCurrentFrame(hvx::image::AllocatableFrame&) override { return false; }
  void DoStop() override {}
};

}  // namespace

int main() {
  // The enum values are cast from plain integers, -1 among them, so the output shows the library's
  // answer for numbers and not for names known to this program.
  std::cout << ToString(static_cast<ExecutionMode>(5)) << "\n"
            << ToString(static_cast<ExecutionMode>(4)) << "\n"
            << ToString(static_cast<PersonCounterState>(-1)) << "\n"
            << ToString(static_cast<GridViewGroupingPreset>(8)) << "\n"
            << ToString(BuildVersion()) << "\n"
            << ToString(RoomZoneConfig{1.5f, 2, 3.254f}) << "\n"
            << grid_tile::ToString(static_cast<grid_tile::StreamSource>(2)) << "\n"
            << grid_tile::ToString(static_cast<grid_tile::SubtilesDestinationLayout>(11)) << "\n"
            << grid_tile::ToString(grid_tile::TileInfo{7, 1, {}, {}}) << "\n"
            << grid_view::ToString(grid_view::StreamSource{"cam1", "main"}) << "\n"
            << grid_view::ToString(grid_view::StreamSource{"", "main"}) << "\n"
            << grid_view::ToString(grid_view::StreamSource{}) << "\n";
  // The stream has no persons, so the lookup must throw. Catching the exception by its type here
  // also shows that it can cross the library boundary.
  grid_view::StreamInfo stream;
  stream.source = {"cam1", "main"};
  try {
    stream.person(7);
  } catch (const hvx::RuntimeErrorWithStackTrace& e) {
    std::cout << e.what() << "\n";
  }
  ExternalDataProducer producer;
  // No callback is set, so both sends drop their data; the warning is due for the first one only.
  producer.SendExternalCameraData("cam1", {});
  producer.SendExternalCameraData("cam1", {});

  auto getter = hvx::image::MakeFixedPositionCameraFrameGetter(std::shared_ptr<hvx::image::IOnDemandFrameGetter>(std::make_shared<Source>()),
                                                              hvx::PTZ{1, 2, 3});
  hvx::image::MemoryFrame frame;
  // The nines are markers: if the call before Start throws without touching ptz, they are printed
  // after the message.
  hvx::PTZ ptz{9, 9, 9};
  try {
    getter->GetCurrentFrame(frame, ptz);
  } catch (const hvx::LogicErrorWithStackTrace& e) {
    std::cout << e.what() << " " << ptz.pan << " " << ptz.tilt << " " << ptz.zoom << "\n";
  }
  // After Start the same call is allowed. The source returns false, so this line shows what the
  // wrapper returns and leaves in ptz when no frame arrives.
  getter->Start(hvx::image::ColorFormat::NV12, {2, 2});
  const bool delivered = getter->GetCurrentFrame(frame, ptz);
  std::cout << delivered << " " << ptz.pan << " " << ptz.tilt << " " << ptz.zoom << "\n";
  return 0;
}
