// Adapts a bus subscription to the device layers' watch token.
#pragma once

#include "platform/bus/client.hpp"
#include "platform/devices/watch.hpp"

namespace hvx::platform::bus {

class subscription_watch final : public watch_token {
 public:
  explicit subscription_watch(subscription_ptr s) : m_subscription(std::move(s)) {}

 private:
  subscription_ptr m_subscription;
};

inline watch_ptr as_watch(subscription_ptr s) { return std::make_unique<subscription_watch>(std::move(s)); }

}  // namespace hvx::platform::bus
