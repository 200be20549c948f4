// Our interface in the shape of Zoom's client SDK: its shared instance with
// the delegate, the feature registration and the meeting commands, and the
// delegate's ten notifications, each handing over the SDK's record as its
// bytes. The vendor's SDK cannot be installed here; two backends stand in:
// none (the SDK is absent: registration fails and nothing is ever notified)
// and a bridge to a meeting application that serves the SDK's calls over
// the Unix socket that CADRO_MEETING_SDK names (docs/meeting-sdk.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zoom_sdk {

using record = std::vector<std::uint8_t>;

// Bytes of the records up to and including the status the plug-in reads.
inline constexpr std::size_t conf_event_status_offset = 32;
inline constexpr std::size_t conf_event_minimum_size = 36;
inline constexpr std::size_t status_offset = 16;
inline constexpr std::size_t minimum_size = 20;

// Called on the SDK's own thread.
class zoom_sdk_delegate {
public:
    virtual ~zoom_sdk_delegate() = default;
    virtual void conf_event_info(record info) = 0;
    virtual void conf_audio_info(record info) = 0;
    virtual void camera_info(record info) = 0;
    virtual void screen_share_info(record info) = 0;
    virtual void conf_chat_info(record info) = 0;
    virtual void im_presence_status(record info) = 0;
    virtual void audio_info(record info) = 0;
    virtual void pt_event_info(record info) = 0;
    virtual void conf_device_info(record info) = 0;
    virtual void ui_control_info(record info) = 0;
};

// What GetSDKAvailableFeatures gives, handed on unchanged to RegisterFeature.
struct available_features {
    std::string value;
};

class sdk_implement {
public:
    virtual ~sdk_implement() = default;
    // The SDK holds the delegate weakly. Once a new delegate (or none) is set,
    // no notification reaches the old one any more.
    virtual void set_delegate(std::weak_ptr<zoom_sdk_delegate> delegate) = 0;
    virtual available_features get_sdk_available_features() = 0;
    virtual bool register_feature(available_features const& features) = 0;
    virtual void set_conf_event_cmd(std::int32_t command) = 0;
    // 0 when accepted.
    virtual std::int32_t set_conf_audio_cmd(std::int32_t command) = 0;
    virtual std::int32_t set_camera_cmd(std::int32_t command) = 0;
    virtual std::int32_t set_conf_chat_cmd(std::int32_t command) = 0;
    virtual std::int32_t set_screen_share_cmd(std::int32_t command) = 0;
};

// The process's SDK, made at the first call: the bridge when
// CADRO_MEETING_SDK names a socket that answers, else none.
sdk_implement* shared_instance();

}  // namespace zoom_sdk
