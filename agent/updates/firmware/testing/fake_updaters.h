// Test support: the scripted fake updater program installed under an updater program's
// name in the suite's executables folder of the current CADRO_ROOT, and what it was run with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvx::fw_testing {

// Copies the fake program to the executables folder as `name` with its script (see
// fake_fw_updater.cpp); a run before the copy forgets earlier calls.
std::filesystem::path install_fake_updater(const std::string& name, const nlohmann::json& script);
// The command lines of its runs so far, each without the program path.
std::vector<std::vector<std::string>> fake_updater_calls(const std::string& name);

// Script helpers: the steps of one run.
nlohmann::json progress_line(int value);
nlohmann::json result_line(int code);
nlohmann::json run_of(std::vector<nlohmann::json> steps, int exit_status = 0);

// The value after an option in a command line; empty when the option is missing.
std::string option_value(const std::vector<std::string>& command_line, const std::string& option);

}  // namespace hvx::fw_testing
