// See keep_power_on.h.
#include "fwupdaters/framework/keep_power_on.h"

#include "fwupdaters/framework/updater.h"
#include "platform/session/inhibitor.h"

namespace hvx {

keep_power_on::keep_power_on()
    : m_token(platform::session::inhibit_sleep_and_idle(program::name(), "uninterruptible operation")) {}

keep_power_on::~keep_power_on() = default;

}  // namespace hvx
