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

void fake_workspace::open_application(const std::filesystem::path& app, open_answer answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(app);
  }
  // The system answers on a queue of its own, never on the caller's thread.
  std::thread([answer = std::move(answer), error = open_error] { answer(error); }).detach();
}

std::vector<hvx::platform::apps::icon_representation> fake_workspace::icon_for_file(const std::filesystem::path& path) {
  auto it = icons.find(path);
  return it == icons.end() ? std::vector<hvx::platform::apps::icon_representation>() : it->second;
}

std::vector<std::filesystem::path> fake_workspace::opened() {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

}  // namespace hvx::apps_testing
