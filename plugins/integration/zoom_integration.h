// The routes under "/app/zoom/" and the plug-in's picture of the current
// Zoom meeting, kept by the SDK's notifications: whether a meeting runs and
// whether microphone, camera, chat and screen sharing are on. Where the SDK
// cannot act, a route sends Zoom's keyboard shortcut instead.
#pragma once

#include "common/ipc/endpoint_base.h"
#include "plugins/integration/zoom_sdk/zoom_sdk.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hvx {

// The SDK's delegate. Notifications arrive on the SDK's thread; each one
// only reads its status and posts the change to the main run loop, holding
// the delegate weakly, so that work still queued when the delegate goes
// finds nothing. Everything else runs on the main thread.
class ZoomClientDelegate : public zoom_sdk::zoom_sdk_delegate,
                           public std::enable_shared_from_this<ZoomClientDelegate> {
public:
    void onMicUpdate(std::int32_t status);
    void onCameraUpdate(std::int32_t status);
    void onChatUpdate(std::int32_t status);
    void onSharingUpdate(std::int32_t status);
    void changeSharingStatus(std::int32_t status);
    void changeSharingUiStatus(std::int32_t status);
    void onMeetingUpdate(std::int32_t count);

    bool micToggle();
    bool cameraToggle();
    bool chatToggle();
    bool sharingToggle();

    bool isMicActive() const { return m_mic_status == 1; }
    bool isCameraActive() const { return m_camera_status == 1; }
    bool isChatActive() const { return m_chat_status == 3; }
    bool isSharingActive() const { return m_sharing_status == 1; }
    bool isMeetingActive() const { return m_session_count != 0; }

    // The SDK in use, or null before set-up.
    void use_sdk(zoom_sdk::sdk_implement* sdk) { sdk_ = sdk; }

    void conf_event_info(zoom_sdk::record info) override;
    void conf_audio_info(zoom_sdk::record info) override;
    void camera_info(zoom_sdk::record info) override;
    void screen_share_info(zoom_sdk::record info) override;
    void conf_chat_info(zoom_sdk::record info) override;
    void im_presence_status(zoom_sdk::record) override {}
    void audio_info(zoom_sdk::record) override {}
    void pt_event_info(zoom_sdk::record) override {}
    void conf_device_info(zoom_sdk::record) override {}
    void ui_control_info(zoom_sdk::record) override {}

private:
    using update = void (ZoomClientDelegate::*)(std::int32_t);
    // Reads the status at its offset and posts the update to the main thread.
    void post_status(char const* kind, zoom_sdk::record const& info, std::size_t offset, update method);
    // The shared pattern of the microphone, camera, chat and sharing states.
    void change(std::int32_t& field, std::int32_t status, bool (ZoomClientDelegate::*active)() const,
                char const* line, std::string (*name)(std::int32_t), char const* path);

    std::int32_t m_mic_status = 2;
    std::int32_t m_camera_status = 2;
    std::int32_t m_chat_status = 4;
    std::int32_t m_sharing_status = 2;
    std::int32_t m_sharing_ui_status = 3;
    std::int32_t m_session_count = 0;
    zoom_sdk::sdk_implement* sdk_ = nullptr;
};

class zoom_integration : public hvx::router::endpoint_base {
public:
    // Registers the routes and, unless "meeting_plugins_enabled" is false,
    // connects the delegate to the SDK.
    zoom_integration();
    ~zoom_integration() override;

    ZoomClientDelegate& client() { return *delegate; }

private:
    using request_ptr = std::shared_ptr<hvx::router::request>;
    using status = hvx::router::request::status;

    status mic_handler(request_ptr r);
    status camera_handler(request_ptr r);
    status chat_handler(request_ptr r);
    status sharing_handler(request_ptr r);
    status meeting_handler(request_ptr r);
    status hand_handler(request_ptr r);
    status recording_handler(request_ptr r);
    status accept_handler(request_ptr r);
    status decline_handler(request_ptr r);

    // A route of GET and SET: SET runs the action, GET replies the state.
    status toggle_or_state(request_ptr const& r, bool (ZoomClientDelegate::*sdk_toggle)(), bool (*shortcut)(),
                           bool (ZoomClientDelegate::*state)() const, char const* failure);
    status shortcut_only(request_ptr const& r, bool (*shortcut)(), char const* failure);

    std::shared_ptr<ZoomClientDelegate> delegate;
    zoom_sdk::sdk_implement* sdk = nullptr;
};

}  // namespace hvx
