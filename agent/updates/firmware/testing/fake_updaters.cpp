// See fake_updaters.h.
#include "agent/updates/firmware/testing/fake_updaters.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/util/paths.h"

namespace hvx::fw_testing {

namespace {

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

std::filesystem::path install_fake_updater(const std::string& name, const nlohmann::json& script) {
  const auto program = hvx::util::paths::app_executables_folder() / name;
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(CADRO_FAKE_FW_UPDATER, program, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  write(program.string() + ".script.json", script.dump());
  std::filesystem::remove(program.string() + ".calls");
  return program;
}

std::vector<std::vector<std::string>> fake_updater_calls(const std::string& name) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in((hvx::util::paths::app_executables_folder() / name).string() + ".calls");
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_array()) calls.push_back(parsed.get<std::vector<std::string>>());
  }
  return calls;
}

nlohmann::json progress_line(int value) { return {{"line", {{"progress", value}}}}; }
nlohmann::json result_line(int code) { return {{"line", {{"result", code}}}}; }
nlohmann::json run_of(std::vector<nlohmann::json> steps, int exit_status) {
  return {{"steps", steps}, {"exit", exit_status}};
}

std::string option_value(const std::vector<std::string>& command_line, const std::string& option) {
  auto at = std::find(command_line.begin(), command_line.end(), option);
  if (at == command_line.end() || std::next(at) == command_line.end()) return {};
  return *std::next(at);
}

}  // namespace hvx::fw_testing
