// The nine routes of a camera device and their handlers: common settings, camera, video,
// audio and auto-framing settings, capabilities, start of streaming and factory reset.
// Handlers run on the camera's worker thread and complete every request they are given.
#pragma once

#include <memory>

#include "agent/devices/rerazu/camera/camera_host.h"
#include "agent/devices/rerazu/camera/camera_persistence.h"
#include "common/ipc/protobuf_responder.h"
#include "common/ipc/request.h"

namespace hvx::devices {

class camera_routes {
 public:
  using request_ptr = std::shared_ptr<hvx::router::request>;
  using status = hvx::router::request::status;

  camera_routes(camera_host& host, camera_persistence& persistence, hvx::router::protobuf_responder& responder)
      : host_(host), persistence_(persistence), responder_(responder) {}

  // Registers the routes in their fixed order; the responder unregisters them.
  void register_routes();

  status on_common_settings(request_ptr request);
  status on_camera_settings(request_ptr request);
  status on_video_settings(request_ptr request);
  status on_audio_settings(request_ptr request);
  status on_keenframe_settings(request_ptr request);
  status on_capabilities(request_ptr request);
  status on_start_streaming(request_ptr request);
  status on_factory_reset(request_ptr request);

 private:
  template <typename Record>
  status on_settings(const request_ptr& request);
  // Keeps what the camera accepted, by the camera's persistence rules.
  template <typename Record>
  bool store_accepted(const Record& accepted);
  template <typename Record>
  void reapply_stored(uvc_device_impl_base& impl);
  std::string path(const char* format) const;

  camera_host& host_;
  camera_persistence& persistence_;
  hvx::router::protobuf_responder& responder_;
};

}  // namespace hvx::devices
