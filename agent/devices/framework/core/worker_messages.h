// The messages that every family's worker thread queues the same way: a router request, a
// task, a removal, a change of the primary dock and the end of a firmware update. Each family
// adds its own arrivals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/devices/framework/core/action_fifo.h"
#include "common/ipc/request.h"

namespace hvx::devices {

struct request_message {
  std::shared_ptr<hvx::router::request> request;
  action_fifo::route_handler handler;
  std::uint32_t token = 0;
};

struct task_message {
  std::function<void()> task;
  const void* owner = nullptr;  // only to find and drop the task
};

// The device (or one of its interfaces) went away.
struct removal_message {};

// The primary dock of a dock kind changed.
struct primary_hub_message {
  std::string hub_id;
  int hub_kind = 0;
};

struct exit_fwu_message {
  bool result = false;
};

}  // namespace hvx::devices
