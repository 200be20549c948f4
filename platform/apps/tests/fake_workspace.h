// A workspace for unit tests: answers from tables the test fills and records
// every application it is asked to open. Installed for its lifetime.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/apps/workspace.h"

namespace hvx::apps_testing {

class fake_workspace : public hvx::platform::apps::workspace {
 public:
  fake_workspace();
  ~fake_workspace() override;

  std::filesystem::path application_for_identifier(const std::string& identifier) override;
  void open_application(const std::filesystem::path& app, open_answer answer) override;
  std::vector<hvx::platform::apps::icon_representation> icon_for_file(const std::filesystem::path& path) override;

  // Filled by the test.
  std::map<std::string, std::filesystem::path> applications;  // by identifier
  std::map<std::filesystem::path, std::vector<hvx::platform::apps::icon_representation>> icons;
  std::string open_error;  // the answer to every open

  std::vector<std::filesystem::path> opened();

 private:
  std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;
};

}  // namespace hvx::apps_testing
