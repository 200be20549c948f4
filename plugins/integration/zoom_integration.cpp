// The Zoom integration; see zoom_integration.h.
#include "plugins/integration/zoom_integration.h"

#include "common/ipc/integration_paths.h"
#include "common/ipc/router.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "common/util/main_runloop.h"
#include "plugins/integration/app_keystroke.h"
#include "plugins/integration/route_reply.h"
#include "proto/hvx/protocol/application.pb.h"

#include <cstring>

namespace hvx {
namespace {

namespace paths = hvx::integration_paths;
using hvx::protocol::application::Activity;

// Keeps a small state machine of the Zoom meeting and serves it over the router. SDK records come
// in on the SDK's thread, are cut down to one integer each and are posted to the main run loop,
// where the update methods store it and broadcast when an on/off answer flips. Requests go the
// other way: a SET tries an SDK command chosen from the stored state and falls back to a keyboard
// shortcut, while a GET replies from that state. Most SDK commands leave the state alone, and the
// notification that follows brings it up to date.
constexpr char plugins_enabled_flag[] = "meeting_plugins_enabled";

// Serves microphone, camera, sharing and the sharing dialog alike. Here 3 is closed and 4 is open,
// the reverse of chat_name(), so the two can't be swapped. An unlisted value is printed as its
// number.
std::string state_name(std::int32_t value) {
    switch (value) {
        case 0: return "Unknown";
        case 1: return "ON";
        case 2: return "OFF";
        case 3: return "Dialog closed";
        case 4: return "Dialog open";
        default: return std::to_string(value);
    }
}

std::string chat_name(std::int32_t value) {
    switch (value) {
        case 0: return "Unknown";
        case 3: return "Dialog open";
        case 4: return "Dialog closed";
        default: return std::to_string(value);
    }
}

std::string meetings_name(std::int32_t value) {
    switch (value) {
        case 0: return "None";
        case 1: return "Single";
        case 2: return "Multiple";
        default: return std::to_string(value);
    }
}

void broadcast_activity(char const* path, bool active) {
    Activity activity;
    activity.set_active(active);
    hvx::router::broadcast(path, activity);
}

std::shared_ptr<Activity> activity_prototype() { return std::make_shared<Activity>(); }

}  // namespace

// Copies the status out before posting, so the queued work needs nothing of the record. A record
// too short for four bytes at the offset is logged and dropped: with an offset of 4, seven bytes
// are too few and eight will do. Without a run loop the notification is dropped silently. The
// delegate must be owned by a shared_ptr, or weak_from_this() gives an empty pointer and no update
// runs.
void ZoomClientDelegate::post_status(char const* kind, zoom_sdk::record const& info, std::size_t offset,
                                     update method) {
    if (info.size() < offset + sizeof(std::int32_t)) {
        hvx::util::log_error("[Zoom] Dropped %s record of %zu bytes\n", kind, info.size());
        return;
    }
    std::int32_t status = 0;
    // The record is plain bytes with no promised alignment, so the value is copied, in the
    // machine's own byte order, rather than read through a cast pointer.
    std::memcpy(&status, info.data() + offset, sizeof status);
    auto* loop = hvx::util::main_runloop::instance();
    if (loop == nullptr) return;
    std::weak_ptr<ZoomClientDelegate> weak = weak_from_this();
    loop->post([weak, method, status] {
        if (auto self = weak.lock()) ((*self).*method)(status);
    });
}

void ZoomClientDelegate::conf_event_info(zoom_sdk::record info) {
    post_status("conference event", info, zoom_sdk::conf_event_status_offset, &ZoomClientDelegate::onMeetingUpdate);
}
void ZoomClientDelegate::conf_audio_info(zoom_sdk::record info) {
    post_status("conference audio", info, zoom_sdk::status_offset, &ZoomClientDelegate::onMicUpdate);
}
void ZoomClientDelegate::camera_info(zoom_sdk::record info) {
    post_status("camera", info, zoom_sdk::status_offset, &ZoomClientDelegate::onCameraUpdate);
}
void ZoomClientDelegate::screen_share_info(zoom_sdk::record info) {
    post_status("screen share", info, zoom_sdk::status_offset, &ZoomClientDelegate::onSharingUpdate);
}
void ZoomClientDelegate::conf_chat_info(zoom_sdk::record info) {
    post_status("conference chat", info, zoom_sdk::status_offset, &ZoomClientDelegate::onChatUpdate);
}

// The predicate reads the same field that is overwritten here, so it has to be asked before and
// after the assignment. Every new status is logged, but only a flip of the predicate is broadcast:
// a microphone going from 2 to 0 logs "Unknown" and sends nothing, while 2 to 1 also broadcasts
// true. The line must hold exactly one %s, for the name.
void ZoomClientDelegate::change(std::int32_t& field, std::int32_t status, bool (ZoomClientDelegate::*active)() const,
                                char const* line, std::string (*name)(std::int32_t), char const* path) {
    if (status == field) return;
    bool const before = (this->*active)();
    field = status;
    hvx::util::log_info(line, name(status).c_str());
    bool const now = (this->*active)();
    if (now != before) broadcast_activity(path, now);
}

void ZoomClientDelegate::onMicUpdate(std::int32_t status) {
    change(m_mic_status, status, &ZoomClientDelegate::isMicActive, "[Zoom] Mic state: [%s]\n", state_name,
           paths::zoom_mic);
}

void ZoomClientDelegate::onCameraUpdate(std::int32_t status) {
    change(m_camera_status, status, &ZoomClientDelegate::isCameraActive, "[Zoom] Camera state: [%s]\n", state_name,
           paths::zoom_camera);
}

void ZoomClientDelegate::onChatUpdate(std::int32_t status) {
    // Other values are ignored, so that they can't overwrite a known open or closed state, on
    // which chatToggle() depends.
    if (status != 0 && status != 3 && status != 4) return;
    change(m_chat_status, status, &ZoomClientDelegate::isChatActive, "[Zoom] Chat UI: [%s]\n", chat_name,
           paths::zoom_chat);
}

// One status number carries two separate states: 1 and 2 tell whether sharing runs, 3 and 4
// whether its dialog is closed or open, and 0 makes both unknown. Each goes to its own field, so a
// dialog notification leaves the sharing state as it was.
void ZoomClientDelegate::onSharingUpdate(std::int32_t status) {
    switch (status) {
        case 1:
        case 2: changeSharingStatus(status); break;
        case 3:
        case 4: changeSharingUiStatus(status); break;
        case 0:
            changeSharingStatus(0);
            changeSharingUiStatus(0);
            break;
        default: break;
    }
}

void ZoomClientDelegate::changeSharingStatus(std::int32_t status) {
    change(m_sharing_status, status, &ZoomClientDelegate::isSharingActive, "[Zoom] Sharing state: [%s]\n",
           state_name, paths::zoom_sharing);
}

// The dialog state is logged but not broadcast; sharingToggle() reads it before it starts sharing.
void ZoomClientDelegate::changeSharingUiStatus(std::int32_t status) {
    if (status == m_sharing_ui_status) return;
    m_sharing_ui_status = status;
    hvx::util::log_info("[Zoom] Sharing UI: [%s]\n", state_name(status).c_str());
}

// Takes the number of meetings, where any count but 0 is an active meeting. From 0 to 1 it
// broadcasts true and queries the states; from 1 to 2 it only logs; from 2 to 0 it broadcasts
// false and resets the rest.
void ZoomClientDelegate::onMeetingUpdate(std::int32_t count) {
    if (count == m_session_count) return;
    bool const before = isMeetingActive();
    m_session_count = count;
    hvx::util::log_info("[Zoom] Active meetings: [%s]\n", meetings_name(count).c_str());
    if (isMeetingActive() != before) broadcast_activity(paths::zoom_meeting, isMeetingActive());
    if (count != 0) {
        // Only a meeting that has just begun asks for the other states: a
        // second meeting beside the first changes nothing of them.
        if (sdk_ != nullptr && !before) {
            sdk_->set_conf_audio_cmd(3);
            sdk_->set_camera_cmd(3);
            sdk_->set_conf_chat_cmd(3);
            sdk_->set_screen_share_cmd(3);
        }
        return;
    }
    // With no meeting left, the states return to the values they have at construction. Going
    // through the update methods makes whatever was still on broadcast its false, after the
    // meeting's own. Sharing takes two calls, because 2 resets the sharing state and 3 the dialog.
    onMicUpdate(2);
    onCameraUpdate(2);
    onChatUpdate(4);
    onSharingUpdate(2);
    onSharingUpdate(3);
}

// True means that the SDK took the command, not that the microphone has changed: m_mic_status
// waits for the notification, so a second call before it arrives sends the same command again.
// With status 0 neither direction can be chosen, and the false sends the caller to the shortcut,
// as a refused command does.
bool ZoomClientDelegate::micToggle() {
    if (m_session_count == 0 || sdk_ == nullptr) return false;
    if (m_mic_status == 2) {
        std::int32_t const result = sdk_->set_conf_audio_cmd(1);
        if (result == 0) {
            hvx::util::log_info("[Zoom] Enabling mic\n");
            return true;
        }
        hvx::util::log_error("[Zoom] Failed to enable mic: [%d]\n", result);
        return false;
    }
    if (m_mic_status == 1) {
        std::int32_t const result = sdk_->set_conf_audio_cmd(2);
        if (result == 0) {
            hvx::util::log_info("[Zoom] Disabling mic\n");
            return true;
        }
        hvx::util::log_error("[Zoom] Failed to disable mic: [%d]\n", result);
        return false;
    }
    return false;
}

// Works as micToggle() does, on the camera's status and command.
bool ZoomClientDelegate::cameraToggle() {
    if (m_session_count == 0 || sdk_ == nullptr) return false;
    if (m_camera_status == 2) {
        std::int32_t const result = sdk_->set_camera_cmd(1);
        if (result == 0) {
            hvx::util::log_info("[Zoom] Enabling camera\n");
            return true;
        }
        hvx::util::log_error("[Zoom] Failed to enable camera: [%d]\n", result);
        return false;
    }
    if (m_camera_status == 1) {
        std::int32_t const result = sdk_->set_camera_cmd(2);
        if (result == 0) {
            hvx::util::log_info("[Zoom] Disabling camera\n");
            return true;
        }
        hvx::util::log_error("[Zoom] Failed to disable camera: [%d]\n", result);
        return false;
    }
    return false;
}

// Here 2 opens and 1 closes, the reverse of the on and off commands for microphone and camera.
bool ZoomClientDelegate::chatToggle() {
    if (m_session_count == 0 || sdk_ == nullptr) return false;
    if (m_chat_status == 4) {
        std::int32_t const result = sdk_->set_conf_chat_cmd(2);
        if (result == 0) {
            hvx::util::log_info("[Zoom] Opening chat\n");
            // Unlike the other toggles, this one records the new state at once, which also
            // broadcasts it. A later notification with the same status is then dropped by change()
            // as no news.
            onChatUpdate(3);
            return true;
        }
        hvx::util::log_error("[Zoom] Failed to open chat: [%d]\n", result);
        return false;
    }
    if (m_chat_status == 3) {
        std::int32_t const result = sdk_->set_conf_chat_cmd(1);
        if (result == 0) {
            hvx::util::log_info("[Zoom] Closing chat\n");
            onChatUpdate(4);
            return true;
        }
        hvx::util::log_error("[Zoom] Failed to close chat: [%d]\n", result);
        return false;
    }
    return false;
}

bool ZoomClientDelegate::sharingToggle() {
    if (m_session_count == 0 || sdk_ == nullptr) return false;
    if (m_sharing_status == 2) {
        // Sharing is started by command only while its dialog is known to be closed. With the
        // dialog open or unknown, the false leaves the request to the shortcut. Stopping has no
        // such condition.
        if (m_sharing_ui_status != 3) return false;
        std::int32_t const result = sdk_->set_screen_share_cmd(1);
        if (result == 0) {
            hvx::util::log_info("[Zoom] Starting sharing\n");
            return true;
        }
        hvx::util::log_error("[Zoom] Failed to start sharing: [%d]\n", result);
        return false;
    }
    if (m_sharing_status == 1) {
        std::int32_t const result = sdk_->set_screen_share_cmd(2);
        if (result == 0) {
            hvx::util::log_info("[Zoom] Stopping sharing\n");
            return true;
        }
        hvx::util::log_error("[Zoom] Failed to stop sharing: [%d]\n", result);
        return false;
    }
    return false;
}

// The routes are registered before the flag and the SDK are looked at, so they answer in either
// case. Without an SDK the delegate's sdk_ stays null, its toggles return false and each SET uses
// the shortcut.
zoom_integration::zoom_integration() : delegate(std::make_shared<ZoomClientDelegate>()) {
    add_get_set_broadcast(paths::zoom_mic, member_handler(&zoom_integration::mic_handler), activity_prototype());
    add_get_set_broadcast(paths::zoom_camera, member_handler(&zoom_integration::camera_handler), activity_prototype());
    add_get_set_broadcast(paths::zoom_chat, member_handler(&zoom_integration::chat_handler), activity_prototype());
    add_get_set_broadcast(paths::zoom_sharing, member_handler(&zoom_integration::sharing_handler),
                          activity_prototype());
    add_get_set_broadcast(paths::zoom_meeting, member_handler(&zoom_integration::meeting_handler),
                          activity_prototype());
    add_set(paths::zoom_hand, member_handler(&zoom_integration::hand_handler), activity_prototype());
    add_set(paths::zoom_recording, member_handler(&zoom_integration::recording_handler), activity_prototype());
    add_set(paths::zoom_accept, member_handler(&zoom_integration::accept_handler), activity_prototype());
    add_set(paths::zoom_decline, member_handler(&zoom_integration::decline_handler), activity_prototype());

    auto* flags = hvx::features::instance();
    // Missing features and a missing flag both count as enabled.
    if (flags != nullptr && !flags->get_bool(plugins_enabled_flag, true)) return;
    sdk = zoom_sdk::shared_instance();
    if (sdk == nullptr) {
        hvx::util::log_error("[Zoom] Failed to init features\n");
        return;
    }
    // The delegate is in place before any feature is registered, so that notifications which
    // follow from the registration find a receiver.
    sdk->set_delegate(delegate);
    delegate->use_sdk(sdk);
    if (sdk->register_feature(sdk->get_sdk_available_features())) {
        sdk->set_conf_event_cmd(1);
    } else {
        hvx::util::log_error("[Zoom] Failed to init features\n");
    }
}

zoom_integration::~zoom_integration() {
    // The SDK holds the delegate weakly; taking it back here also waits for a
    // notification being delivered, so that none posts work once the plug-in
    // has let go of the host's run loop.
    if (sdk != nullptr) sdk->set_delegate({});
    // Updates still queued on the run loop hold only weak pointers, so they do nothing once this
    // reference, the integration's own, is gone.
    delegate.reset();
    remove_routes();
}

// A SET toggles; the value in its message is not read. The shortcut runs only if the SDK toggle is
// absent or returned false, since doing both would switch the state twice and leave it where it
// began. The failure text is for the case that both fail. For example, a SET on the microphone
// with status 0 gets false from micToggle() and goes on to zoom_mic_toggle().
zoom_integration::status zoom_integration::toggle_or_state(request_ptr const& r,
                                                           bool (ZoomClientDelegate::*sdk_toggle)(),
                                                           bool (*shortcut)(),
                                                           bool (ZoomClientDelegate::*state)() const,
                                                           char const* failure) {
    if (r->is_set()) {
        return complete_action(r, (sdk_toggle != nullptr && ((*delegate).*sdk_toggle)()) || shortcut(), failure);
    }
    Activity activity;
    activity.set_active(((*delegate).*state)());
    return r->complete_success(activity);
}

// For actions of which the delegate keeps no state: the reply tells only whether the shortcut
// function returned true.
zoom_integration::status zoom_integration::shortcut_only(request_ptr const& r, bool (*shortcut)(),
                                                         char const* failure) {
    return complete_action(r, shortcut(), failure);
}

zoom_integration::status zoom_integration::mic_handler(request_ptr r) {
    return toggle_or_state(r, &ZoomClientDelegate::micToggle, zoom_mic_toggle, &ZoomClientDelegate::isMicActive,
                           "zoom mic toggle fail");
}
zoom_integration::status zoom_integration::camera_handler(request_ptr r) {
    return toggle_or_state(r, &ZoomClientDelegate::cameraToggle, zoom_camera_toggle,
                           &ZoomClientDelegate::isCameraActive, "zoom camera toggle fail");
}
// After an SDK command that succeeded, a GET already replies the new state, because chatToggle()
// stores it itself.
zoom_integration::status zoom_integration::chat_handler(request_ptr r) {
    return toggle_or_state(r, &ZoomClientDelegate::chatToggle, zoom_chat_toggle, &ZoomClientDelegate::isChatActive,
                           "zoom chat toggle fail");
}
zoom_integration::status zoom_integration::sharing_handler(request_ptr r) {
    return toggle_or_state(r, &ZoomClientDelegate::sharingToggle, zoom_sharing_toggle,
                           &ZoomClientDelegate::isSharingActive, "zoom sharing toggle fail");
}
// There is no SDK toggle for leaving, so a SET goes straight to the shortcut. The session count
// stays until the SDK reports it, and until then a GET still replies active.
zoom_integration::status zoom_integration::meeting_handler(request_ptr r) {
    return toggle_or_state(r, nullptr, zoom_leave, &ZoomClientDelegate::isMeetingActive, "zoom leave fail");
}
zoom_integration::status zoom_integration::hand_handler(request_ptr r) {
    return shortcut_only(r, zoom_hand_toggle, "zoom hand toggle fail");
}
zoom_integration::status zoom_integration::recording_handler(request_ptr r) {
    return shortcut_only(r, zoom_recording_toggle, "zoom recording toggle fail");
}
// Neither this handler nor the one for declining looks at the session count, so both act with no
// meeting running.
zoom_integration::status zoom_integration::accept_handler(request_ptr r) {
    return shortcut_only(r, zoom_accept, "zoom accept fail");
}
zoom_integration::status zoom_integration::decline_handler(request_ptr r) {
    return shortcut_only(r, zoom_decline, "zoom decline fail");
}

}  // namespace hvx
