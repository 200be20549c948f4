// Test support: a fresh CADRO_ROOT with the process log captured in it, and
// a bounded wait for a log line.
#pragma once

#include <memory>
#include <string>

#include "common/testing/cadro_root_test.h"
#include "common/testing/test_process.h"

namespace hvx::testing {

class logged_root_test : public cadro_root_test {
 protected:
  void SetUp() override {
    cadro_root_test::SetUp();
    log_ = std::make_unique<log_capture>(root() / "logs");
  }
  void TearDown() override {
    log_.reset();
    cadro_root_test::TearDown();
  }
  std::string log_text() { return log_->text(); }
  bool wait_for_log(const std::string& text) {
    return eventually([&] { return log_text().find(text) != std::string::npos; });
  }

 private:
  std::unique_ptr<log_capture> log_;
};

}  // namespace hvx::testing
