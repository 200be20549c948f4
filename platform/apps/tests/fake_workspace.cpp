// The recording workspace; see fake_workspace.h.
#include "platform/apps/tests/fake_workspace.h"

#include <thread>

namespace hvx::apps_testing {

fake_workspace::fake_workspace() { workspace::install(this); }

fake_workspace::~fake_workspace() { workspace::install(nullptr); }

std::filesystem::path fake_workspace::application_for_identifier(const std::string& identifier) {
  auto it = applications.find(identifier);
  return it == applications.end() ? std::filesystem::path() : it->second;
}

void fake_workspace::open_application(const std::filesystem::path& app,
                                      const hvx::platform::apps::open_request& request, open_answer answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({app, request});
  }
  // The system answers on a queue of its own, never on the caller's thread.
  if (answer) std::thread([answer = std::move(answer), error = open_error] { answer(error); }).detach();
}

std::vector<hvx::platform::apps::icon_representation> fake_workspace::icon_for_file(const std::filesystem::path& path) {
  auto it = icons.find(path);
  return it == icons.end() ? std::vector<hvx::platform::apps::icon_representation>() : it->second;
}

std::filesystem::path fake_workspace::default_application(const std::string& url_or_path) {
  if (auto it = default_applications.find(url_or_path); it != default_applications.end()) return it->second;
  auto colon = url_or_path.find(':');
  if (colon == std::string::npos) return {};
  auto it = default_applications.find(url_or_path.substr(0, colon));
  return it == default_applications.end() ? std::filesystem::path() : it->second;
}

std::vector<std::filesystem::path> fake_workspace::opened() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::filesystem::path> apps;
  for (auto const& call : calls_) apps.push_back(call.app);
  return apps;
}

std::vector<fake_workspace::open_call> fake_workspace::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

}  // namespace hvx::apps_testing
