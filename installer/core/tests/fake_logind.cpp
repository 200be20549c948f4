// Test support; see fake_logind.h.
#include "installer/core/tests/fake_logind.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hvx::installer::testing {

fake_logind::fake_logind(const std::filesystem::path& folder, long uid, const std::string& display,
                         const std::string& session) {
  std::filesystem::create_directories(folder);
  // The bus alone; the objects come from the script.
  bus_ = std::make_unique<hvx::testing::fake_logind>(folder, false);
  EXPECT_TRUE(bus_->ready()) << "the private bus did not start";
  // The script is told the bus's address, which address() reads from the environment, so the bus
  // has to be up before this process starts.
  logind_ = std::make_unique<hvx::testing::test_process>(
      std::vector<std::string>{"/usr/bin/python3", CADRO_SOURCE_DIR "/installer/core/tests/fake_logind.py", address(),
                               std::to_string(uid), display, session},
      folder / "logind.out");
  // Waiting for the script's word keeps a test from asking before the objects are there.
  EXPECT_TRUE(logind_->wait_for_output("ready")) << logind_->output();
}

// The script goes first, while the bus it is connected to still runs.
fake_logind::~fake_logind() {
  logind_.reset();
  bus_.reset();
}

std::string fake_logind::address() const {
  // getenv answers null for an unset variable, from which no std::string may be built.
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address ? address : "";
}

}  // namespace hvx::installer::testing
