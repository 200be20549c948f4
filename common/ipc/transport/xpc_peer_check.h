// The peer check of both ends of the service link between the agent and the
// privileged updater: the requirement and the check of a message's sender.
#pragma once

#include <optional>
#include <string>

#include "platform/peer_identity/peer_identity.h"
#include "platform/xpc/xpc.h"

namespace hvx::ipc {

// Builds the requirement for the identifier and team; false (logged
// "[XPC security] failed to create signing requirement [%d]") when it cannot be built.
bool create_peer_requirement(std::optional<platform::peer_identity::requirement>& requirement,
                             const std::string& identifier, const std::string& team_id);

// Whether the process that sent the message runs the program the requirement
// names; failures are logged with their status and reason.
platform::peer_identity::verdict verify_message_sender(const platform::peer_identity::requirement& requirement,
                                                       const platform::xpc::event& message);

// The protocol message text of a link message: the string under the empty key.
inline constexpr const char* message_text_key = "";

}  // namespace hvx::ipc
