// Test support: logind on a private message bus that the process's system
// bus address names, reporting one console user (or none), so that code
// asking logind over sd-bus meets the real protocol.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/testing/test_process.h"

namespace hvx::installer::testing {

class fake_logind {
 public:
  // uid -1: seat0 has no active session. Sets DBUS_SYSTEM_BUS_ADDRESS.
  fake_logind(const std::filesystem::path& folder, long uid, const std::string& display);
  ~fake_logind();

  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::string previous_;
  bool had_previous_ = false;
  std::unique_ptr<hvx::testing::test_process> bus_;
  std::unique_ptr<hvx::testing::test_process> logind_;
};

}  // namespace hvx::installer::testing
