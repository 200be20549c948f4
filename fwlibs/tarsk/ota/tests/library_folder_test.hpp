// Test support of the OTA tests: each case in a folder of its own, which the library log (written
// to the current folder) goes to and is read back from, with the firmware clock at 2 %.
#pragma once

#include <filesystem>
#include <string>

#include "common/testing/cadro_root_test.h"
#include "common/util/fwu_clock.h"

namespace tarsk::testing {

struct library_folder_test : hvx::testing::cadro_root_test {
  void SetUp() override {
    cadro_root_test::SetUp();
    hvx::fwu::clock::set_percent_for_testing(2);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(root());
  }
  void TearDown() override {
    std::filesystem::current_path(previous);
    hvx::fwu::clock::reset_for_testing();
    cadro_root_test::TearDown();
  }
  // The library log of this case ("zv_" and its time stamp).
  std::string log() {
    for (const auto& f : std::filesystem::directory_iterator(root()))
      if (f.path().filename().string().rfind("zv_", 0) == 0) return hvx::testing::read_file(f.path());
    return {};
  }

  std::filesystem::path previous;
};

}  // namespace tarsk::testing
