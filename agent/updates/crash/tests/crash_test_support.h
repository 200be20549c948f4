// What the crash-report tests share: the test deployment of the crash-report projects and
// service, with the same ids and keys in every test (the process keeps its table).
#pragma once

#include <string>

#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"

namespace hvx::crash_testing {

inline constexpr char agent_id[] = "1000000000000001";
inline constexpr char agent_key[] = "0123456789abcdef0123456789abcdef";
inline constexpr char roles_id[] = "1000000000000002";
inline constexpr char roles_key[] = "fedcba9876543210fedcba9876543210";
inline constexpr char updater_id[] = "1000000000000003";
inline constexpr char updater_key[] = "00000000000000000000000000000abc";

// "crash-reports.json" of the deployment, naming the service at base_url. The Vexo
// updater's entry is malformed on purpose.
inline void install_crash_deployment(const std::string& base_url) {
  const std::string text = std::string(R"({"ingest_host": "o99.ingest.example", "base_url": ")") + base_url +
                           R"(", "projects": {"CadroAgent": {"id": ")" + agent_id + R"(", "key": ")" + agent_key +
                           R"("}, "CadroIntegration": {"id": ")" + roles_id + R"(", "key": ")" + roles_key +
                           R"("}, "CadroUpdater": {"id": ")" + updater_id + R"(", "key": ")" + updater_key +
                           R"("}, "VexoUpdater": {"id": "12", "key": "XYZ"}}})";
  const auto file = hvx::util::paths::deployment_folder() / "crash-reports.json";
  hvx::testing::write_file(file, text);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace hvx::crash_testing
