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
  using workspace::open_application;
  void open_application(const std::filesystem::path& app, const hvx::platform::apps::open_request& request,
                        open_answer answer) override;
  std::filesystem::path default_application(const std::string& url_or_path) override;
  std::vector<hvx::platform::apps::icon_representation> icon_for_file(const std::filesystem::path& path) override;

  // Filled by the test.
  std::map<std::string, std::filesystem::path> applications;  // by identifier
  std::map<std::filesystem::path, std::vector<hvx::platform::apps::icon_representation>> icons;
  std::string open_error;  // the answer to every open
  std::map<std::string, std::filesystem::path> default_applications;  // by URL scheme ("https") or path

  struct open_call {
    std::filesystem::path app;
    hvx::platform::apps::open_request request;
  };
  std::vector<std::filesystem::path> opened();
  std::vector<open_call> calls();

 private:
  std::mutex mutex_;
  std::vector<open_call> calls_;
};

}  // namespace hvx::apps_testing
