// See agent_crash_handler.h.
#include "agent/updates/crash/agent_crash_handler.h"

#include "agent/updates/crash/crash_files.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "proto/hvx/protocol/sentry.pb.h"

namespace hvx::sentry {

// The sender is stored before the body runs because request_events tests it. Asking for the
// agent's own events and attaching to the crash handler are independent steps: a failed request is
// only logged, and the attachment still follows.
agent_crash_handler::agent_crash_handler(std::unique_ptr<event_sender> sender) : sender_(std::move(sender)) {
  request_events(project_by_type(project_type::agent));
  attach_crash_handler();
}

agent_crash_handler::~agent_crash_handler() { sender_.reset(); }

void agent_crash_handler::manage_events(const std::string& program) {
  const auto p = find_project(program);
  if (p.type == project_type::unknown) {
    hvx::util::log_error("[sentry] Can't manage events: unsupported project: %s\n", program.c_str());
    return;
  }
  request_events(p);
}

void agent_crash_handler::request_events(const project& p) {
  hvx::protocol::sentry::SentryGetEvents ask;
  ask.set_new_events_project_name(p.program_name);
  ask.set_new_events_data_dir(hvx::util::paths::user_data_root().string());
  auto reply = hvx::router::get(routes::get_events, ask);
  // This test has to stay below the request. Without a sender the request still goes out, but its
  // reply is neither waited for nor read.
  if (!sender_) return;
  if (!reply || !reply->wait()) {
    hvx::util::log_error("[sentry] send_events: Failed to get events data\n");
    return;
  }
  hvx::protocol::sentry::SentryEventsData events;
  if (!reply->get_payload(events)) {
    hvx::util::log_error("[sentry] send_events: Failed to unpack events data\n");
    return;
  }
  // Only the event id and the project name go to the sender, and an empty list is not enqueued.
  std::vector<queued_event> queued;
  for (const auto& e : events.event()) queued.push_back({e.event_id(), e.project_name()});
  if (!queued.empty()) sender_->enqueue(queued);
}

}  // namespace hvx::sentry
