// The python crop-to-PTZ conversion that the daemon's end-to-end test checks every write
// against, on known conversions, so that the check stands on known values.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/cadro_root_test.h"

namespace {

const std::string python = KF4_E2E_PYTHON;
const std::string scripts = KF4_E2E_SCRIPTS;

// A 1280x720 frame: with pan and tilt -10..10 and zoom 100..500 (all steps 1), the described
// examples; with the emulated camera's ranges (pan and tilt -36000..36000), worked by hand.
TEST(calc_ptz_check, gives_the_conversions_known_values) {
  struct known {
    const char* ranges;
    const char* crop;
    const char* ptz;
  };
  const char* small = "[-10, 10, 1, 0]";
  const char* camera = "[-36000, 36000, 1, 0]";
  const known cases[] = {
      {small, "0,0,1280,720", "0 0 100"},          {small, "320,180,640,360", "0 0 200"},
      {small, "640,0,640,360", "10 10 200"},       {small, "0,0,0,720", "0 0 -1"},
      {small, "480,270,320,180", "0 0 400"},       {small, "600,330,80,60", "0 0 500"},
      {camera, "640,0,640,360", "36000 36000 200"}, {camera, "800,200,400,226", "29538 6846 319"},
      {camera, "0,360,640,360", "-36000 -36000 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ranges) + " " + c.crop);
    auto r = hvx::testing::run_command(
        python + " -c 'import json, sys; sys.path.insert(0, sys.argv[1]); import calc_ptz_check as c; "
                 "pt = json.loads(sys.argv[2]); v = c.Converter(1280, 720, {\"pan\": pt, \"tilt\": pt, "
                 "\"zoom\": [100, 500, 1, 100]}); print(*v.ptz([int(n) for n in sys.argv[3].split(\",\")]))' " +
        scripts + " \"" + c.ranges + "\" " + c.crop);
    EXPECT_EQ(r.output, std::string(c.ptz) + "\n");
  }
  auto r = hvx::testing::run_command(
      python + " -c 'import sys; sys.path.insert(0, sys.argv[1]); import calc_ptz_check as c; "
                 "v = c.Converter(640, 480, {\"pan\": [-10, 10, 1, 0], \"tilt\": [-10, 10, 1, 0], "
                 "\"zoom\": [100, 500, 1, 100]}); print(v.fw, v.fh, *c.Converter(1280, 720, v.r).crop_rect(10, 10, 200))' " +
      scripts);
  EXPECT_EQ(r.output, "853 480 640 0 640 360\n");
}

}  // namespace
