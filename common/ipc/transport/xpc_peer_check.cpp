// See xpc_peer_check.h.
#include "common/ipc/transport/xpc_peer_check.h"

#include <errno.h>

#include "common/util/log.h"

namespace hvx::ipc {

using hvx::util::log_error;
using hvx::util::log_info;

// Builds the signing requirement for a peer and tests a message's sender against it, turning each
// failure into a log line and a result that the caller must act on, as nothing here closes a link.
bool create_peer_requirement(std::optional<platform::peer_identity::requirement>& requirement,
                             const std::string& identifier, const std::string& team_id) {
  int status = 0;
  requirement = platform::peer_identity::requirement::create(identifier, team_id, &status);
  if (!requirement) {
    log_error("[XPC security] failed to create signing requirement [%d]\n", status);
    return false;
  }
  return true;
}

platform::peer_identity::verdict verify_message_sender(const platform::peer_identity::requirement& requirement,
                                                       const platform::xpc::event& message) {
  // A message without a sender, or with a pid of 0 or below, is refused with ESRCH here, because
  // the check below dereferences the sender's credentials.
  if (!message.sender || message.sender->pid <= 0) {
    log_error("[XPC security] SecCodeCreateWithXPCMessage error [%d]\n", ESRCH);
    return {ESRCH, "the message came without its sender"};
  }
  platform::peer_identity::verdict result = platform::peer_identity::check(requirement, *message.sender);
  if (!result.passed()) {
    log_error("[XPC security] SecCodeCheckValidity error [%d]\n", result.status);
    log_info("[XPC security] process [%d] does not satisfy [%s]: %s\n", static_cast<int>(message.sender->pid),
             requirement.text().c_str(), result.reason.c_str());
  }
  // A failed verdict is returned like a passed one, so callers have to test passed().
  return result;
}

}  // namespace hvx::ipc
