// ZubrikRealtekUpdater's target ids and image checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "common/testing/cadro_root_test.h"
#include "fwupdaters/zubrik/fw_validation.h"

namespace hvx::zubrik::fw_validation {
namespace {

using bytes = std::vector<std::uint8_t>;

// Runs validate_target_id and validate_fw over tables of cases and compares both the verdict and
// the printed text. The image rows start from a builder that makes an accepted image, or from a
// plain filled buffer, and some then change a few bytes or the length. Each image is written to a
// file, so the reading is exercised together with the checks. Standard output is captured around
// each call, because the reason for a refusal appears only there.
struct target_case {
  const char* target;
  bool valid;
  target_component component;
  const char* line;
};

TEST(ZubrikTarget, TakesTheDocksIdsAndAComponentInAnyCase) {
  const target_case cases[] = {
      {"2B9A_0A20_SER1_MB", true, target_component::MB, ""},
      {"2b9a_0a21_hub", true, target_component::HUB, ""},
      {"2B9A_0A20_X_audb", true, target_component::AUDB, ""},
      {"2B9A_0A20_X_Pd", true, target_component::PD, ""},
      {"2B9A_0A20_mst", true, target_component::MST, ""},
      {"1234", false, target_component::PD, "Target ID is not correct\n"},
      {"2B9A_0A20", false, target_component::PD, "Target ID is not correct\n"},
      {"2B9A_0A22_X_MB", false, target_component::PD, "Target ID is not correct\n"},
      {"2B9B_0A20_X_MB", false, target_component::PD, "Target ID is not correct\n"},
      {"2B9A_0A20_a_b_MB", false, target_component::PD, "Target ID is not correct\n"},
      {"2B9A_0A20_X_SCALER", false, target_component::PD, "Component selected is not correct\n"},
  };
  for (const auto& c : cases) {
    target_component component = target_component::PD;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(validate_target_id(c.target, component), c.valid) << c.target;
    // The whole output is compared, so an accepted target must print nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.target;
    // The component is compared only for accepted targets, since a refused one does not set it.
    if (c.valid) {
      EXPECT_EQ(component, c.component) << c.target;
    }
  }
}

// Passes the sign check on its first byte alone. The ids are stored high byte first: 0x2B 0x9A,
// then 0x54 and pid_low, so 0x12 makes 0x5412, the hub board's.
bytes hub_image(std::uint8_t pid_low) {
  bytes image(0x10000, 0);
  image[0x7F10] = 0x55;
  image[0x7F12] = 0x2B;
  image[0x7F13] = 0x9A;
  image[0x7F14] = 0x54;
  image[0x7F15] = pid_low;
  return image;
}

// The zero at 0x7F05 is not among the accepted second letters, so 'P' alone carries the project
// check.
bytes pd_image() {
  bytes image(0x20000, 0);
  image[0x7F00] = 0x55;
  image[0x7F04] = 'P';
  return image;
}

// Works on its own copy and returns it, so a row can derive its image in one expression.
template <typename Change>
bytes changed(bytes image, Change change) {
  change(image);
  return image;
}

struct image_case {
  const char* name;
  target_component component;
  bytes image;
  bool valid;
  const char* failure;  // the last line printed on failure
};

class ZubrikImages : public hvx::testing::cadro_root_test {};

TEST_F(ZubrikImages, CheckLengthSignAndIdentity) {
  // Some rows sit right at a limit: 0x10001 bytes for the hub and 0x1FFFF for PD. The 1000 bytes
  // of 0x55 end long before the sign at 0x7000.
  const image_case cases[] = {
      {"main board", target_component::MB, hub_image(0x11), true, ""},
      {"hub board", target_component::HUB, hub_image(0x12), true, ""},
      {"audio board", target_component::AUDB, hub_image(0x13), true, ""},
      {"hub image of another board", target_component::HUB, hub_image(0x11), false, "FW PID missmatch"},
      {"hub image one byte long", target_component::HUB, changed(hub_image(0x12), [](bytes& b) { b.push_back(0); }),
       false, "FW size mismatch "},
      {"hub sign AA in its second byte", target_component::HUB,
       changed(hub_image(0x12), [](bytes& b) { b[0x7F10] = 0; b[0x7F11] = 0xAA; }), true, ""},
      {"hub without sign", target_component::HUB, changed(hub_image(0x12), [](bytes& b) { b[0x7F10] = 0; }), false,
       "FW Sign mismatch "},
      {"hub of another maker", target_component::MB, changed(hub_image(0x11), [](bytes& b) { b[0x7F13] = 0; }), false,
       "FW VID missmatch"},
      {"PD with 55 00 and P", target_component::PD, pd_image(), true, ""},
      {"PD project by its second letter", target_component::PD,
       changed(pd_image(), [](bytes& b) { b[0x7F04] = 'X'; b[0x7F05] = '_'; }), true, ""},
      {"PD of another project", target_component::PD,
       changed(pd_image(), [](bytes& b) { b[0x7F04] = 'X'; b[0x7F05] = 'B'; }), false, "FW Project ID mismatch "},
      {"PD too short", target_component::PD, bytes(0x1FFFF, 0), false, "FW size mismatch "},
      {"MST signed", target_component::MST, changed(bytes(0x8000, 0), [](bytes& b) { b[0x7001] = 0xAA; }), true, ""},
      {"MST shorter than its sign", target_component::MST, bytes(1000, 0x55), false, "FW Sign mismatch "},
  };
  for (const auto& c : cases) {
    const auto path = root() / "image.bin";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before validate_fw opens it. Opening it also truncates what the previous row left.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.image.data()),
                                                 static_cast<std::streamsize>(c.image.size()));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(validate_fw(path.string(), c.component), c.valid) << c.name;
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (!c.valid) {
      // Searched for rather than compared whole, since the PD check prints the image's length
      // first.
      EXPECT_NE(out.find(std::string(c.failure) + "\n"), std::string::npos) << c.name << ": " << out;
    }
  }
  ::testing::internal::CaptureStdout();
  // No row writes a file of this name, so the call fails before any component check.
  EXPECT_FALSE(validate_fw((root() / "missing.bin").string(), target_component::HUB));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File open fail errno_t: 1\n");
}

}  // namespace
}  // namespace hvx::zubrik::fw_validation
