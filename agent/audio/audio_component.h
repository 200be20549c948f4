// A headset's system audio devices under "/audio/<device id>/": the volume and mute of its
// output and input, making either the system default, and the input level meter. Its routes
// are links of the headset's responder, so they run on the headset's worker thread; the audio
// work is the volume component's.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "agent/audio/volume_component.h"
#include "common/ipc/protobuf_responder.h"

namespace hvx::audio {

class audio_component : public hvx::router::protobuf_responder {
 public:
  using volume_factory = std::function<std::unique_ptr<volume_component_base>(const std::string& device_id,
                                                                              const audio_record& record)>;
  // None when the headset's audio devices cannot be used. The volume component is made on the
  // process's audio layer unless a factory is given.
  static std::unique_ptr<audio_component> create(const std::string& device_id, const audio_record& record,
                                                 const hvx::router::protobuf_responder& responder,
                                                 const volume_factory& make_volume = {});
  ~audio_component() override;

  // Applies mute and volume unless the device already has them, or the request is the
  // all-default Volume on a channel this route never set; an error text, or empty.
  std::string apply_volume(const Volume& volume);

 private:
  using request_ptr = std::shared_ptr<hvx::router::request>;
  using status = hvx::router::request::status;

  audio_component(const hvx::router::protobuf_responder& responder, std::string device_id);
  bool init(const audio_record& record, const volume_factory& make_volume);
  std::string path(const char* format) const;

  status on_volume(request_ptr r);
  status on_make_default(request_ptr r);
  status on_start_meter(request_ptr r);
  status on_stop_meter(request_ptr r);

  std::string device_id_;
  std::unique_ptr<volume_component_base> volume_;
  // The last Volume applied on each channel that a SET changed.
  std::map<int, Volume> last_applied_;
};

}  // namespace hvx::audio
