// Test support: logind's seat, session and user objects on the private
// system bus of platform/session's test support, reporting one console user
// (or none), so that code asking logind over sd-bus meets the real protocol.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/testing/test_process.h"
#include "platform/session/testing/fake_logind.h"

namespace hvx::installer::testing {

class fake_logind {
 public:
  // uid -1: seat0 has no active session. Sets DBUS_SYSTEM_BUS_ADDRESS.
  // The session's id is "c1" unless given (tests that run side by side and
  // start processes of the session tell theirs apart by it).
  fake_logind(const std::filesystem::path& folder, long uid, const std::string& display,
              const std::string& session = "c1");
  ~fake_logind();

  std::string address() const;

 private:
  std::unique_ptr<hvx::testing::fake_logind> bus_;
  std::unique_ptr<hvx::testing::test_process> logind_;
};

}  // namespace hvx::installer::testing
