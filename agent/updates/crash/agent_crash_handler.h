// The agent's crash-report handler: asks the privileged updater for the crash events of a
// program and hands them to its sender. The agent makes it with an empty sender slot, so it
// asks, the updater prepares the events, and nothing is uploaded; a test harness may put a
// sender into the slot.
#pragma once

#include <memory>
#include <string>

#include "agent/updates/crash/crash_projects.h"
#include "agent/updates/crash/event_sender.h"
#include "agent/updates/crash_reports.h"

namespace hvx::sentry {

namespace routes {
inline constexpr char get_events[] = "/internal/elevated/sentry/get_events";
}  // namespace routes

class agent_crash_handler : public agent_handler {
 public:
  // Asks for the agent's own new events and attaches the process to the crash handler.
  explicit agent_crash_handler(std::unique_ptr<event_sender> sender = nullptr);
  ~agent_crash_handler() override;

  void manage_events(const std::string& program) override;

 private:
  void request_events(const project& p);

  std::unique_ptr<event_sender> sender_;
};

}  // namespace hvx::sentry
