// Test support; see fake_logind.h.
#include "installer/core/tests/fake_logind.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hvx::installer::testing {

fake_logind::fake_logind(const std::filesystem::path& folder, long uid, const std::string& display) {
  std::filesystem::create_directories(folder);
  auto const socket = folder / "system_bus_socket";
  address_ = "unix:path=" + socket.string();
  bus_ = std::make_unique<hvx::testing::test_process>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_,
                               "--print-address=1"},
      folder / "bus.out");
  EXPECT_TRUE(bus_->wait_for_output("unix:path=")) << "the private bus did not start";
  logind_ = std::make_unique<hvx::testing::test_process>(
      std::vector<std::string>{"/usr/bin/python3", CADRO_SOURCE_DIR "/installer/core/tests/fake_logind.py", address_,
                               std::to_string(uid), display},
      folder / "logind.out");
  EXPECT_TRUE(logind_->wait_for_output("ready")) << logind_->output();
  if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    had_previous_ = true;
    previous_ = previous;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

fake_logind::~fake_logind() {
  if (had_previous_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  logind_.reset();
  bus_.reset();
}

}  // namespace hvx::installer::testing
