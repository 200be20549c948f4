// Keeps the machine from sleeping or idling while an update runs.
#pragma once

#include <memory>

namespace hvx::platform::session {
class inhibitor;
}

namespace hvx {

class keep_power_on {
 public:
  keep_power_on();
  ~keep_power_on();
  keep_power_on(const keep_power_on&) = delete;
  keep_power_on& operator=(const keep_power_on&) = delete;

 private:
  std::unique_ptr<platform::session::inhibitor> m_token;
};

}  // namespace hvx
