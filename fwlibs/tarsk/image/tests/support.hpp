// Test support of the Tarsk format tests: the generated fixture files, and the library log of
// the test process, which runs in a fresh folder of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "tarsk/bytes.hpp"
#include "tarsk/zv_error.hpp"

namespace tarsk::testing {

// A file made by tests/fixtures/make_tarsk_images.py, and what it says it made.
Bytes fixture(const std::string& name);
const nlohmann::json& manifest();

// The bytes written as hex text ("50 41 06"), for data that the Parts give byte by byte.
Bytes hex(std::string_view text);

// The ZVError that f throws (a test failure when it throws none).
template <typename F>
ZVError error_of(F f) {
  try {
    f();
  } catch (const ZVError& e) {
    return e;
  }
  ADD_FAILURE() << "no ZVError";
  return ZVError(ErrorKind::Success);
}

// The lines of the library log in the current folder.
std::vector<std::string> log_lines();
// The lines written since the watch began, without their time stamps.
class log_watch {
 public:
  log_watch();
  std::vector<std::string> texts() const;
  bool saw(const std::string& text) const;

 private:
  std::size_t start_;
};

}  // namespace tarsk::testing
