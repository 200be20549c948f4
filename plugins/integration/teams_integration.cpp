// The Teams routes; see teams_integration.h.
#include "plugins/integration/teams_integration.h"

#include "common/ipc/integration_paths.h"
#include "plugins/integration/app_keystroke.h"
#include "plugins/integration/route_reply.h"
#include "proto/hvx/protocol/application.pb.h"

namespace hvx {
namespace {

namespace paths = hvx::integration_paths;
using hvx::protocol::Result;

std::shared_ptr<hvx::protocol::application::Activity> activity_prototype() {
    return std::make_shared<hvx::protocol::application::Activity>();
}

}  // namespace

teams_integration::teams_integration() {
    add_get_set_broadcast(paths::teams_mic, member_handler(&teams_integration::mic_handler), activity_prototype());
    add_get_set_broadcast(paths::teams_camera, member_handler(&teams_integration::camera_handler),
                          activity_prototype());
    add_get_set_broadcast(paths::teams_hand, member_handler(&teams_integration::hand_handler), activity_prototype());
    add_get_set_broadcast(paths::teams_chat, member_handler(&teams_integration::chat_handler), activity_prototype());
    add_get_set_broadcast(paths::teams_sharing, member_handler(&teams_integration::sharing_handler),
                          activity_prototype());
    add_get_set_broadcast(paths::teams_meeting, member_handler(&teams_integration::meeting_handler),
                          activity_prototype());
    add_set(paths::teams_recording, member_handler(&teams_integration::recording_handler), activity_prototype());
}

teams_integration::~teams_integration() { remove_routes(); }

teams_integration::status teams_integration::shortcut_on_set(request_ptr const& r, bool (*shortcut)(),
                                                             char const* failure) {
    if (!r->is_set()) return r->complete(Result::NOT_IMPLEMENTED, "");
    return complete_action(r, shortcut(), failure);
}

teams_integration::status teams_integration::mic_handler(request_ptr r) {
    return shortcut_on_set(r, teams_mic_toggle, "teams mic toggle fail");
}
teams_integration::status teams_integration::camera_handler(request_ptr r) {
    return shortcut_on_set(r, teams_camera_toggle, "teams camera toggle fail");
}
teams_integration::status teams_integration::hand_handler(request_ptr r) {
    return shortcut_on_set(r, teams_hand_toggle, "teams hand toggle fail");
}
teams_integration::status teams_integration::chat_handler(request_ptr r) {
    return shortcut_on_set(r, teams_chat_toggle, "teams chat toggle fail");
}
teams_integration::status teams_integration::sharing_handler(request_ptr r) {
    return shortcut_on_set(r, teams_sharing_toggle, "teams sharing toggle fail");
}
teams_integration::status teams_integration::meeting_handler(request_ptr r) {
    return shortcut_on_set(r, teams_leave, "teams leave fail");
}
teams_integration::status teams_integration::recording_handler(request_ptr r) {
    return complete_action(r, teams_recording_toggle(), "teams recording toggle fail");
}

}  // namespace hvx
