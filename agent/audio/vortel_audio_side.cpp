// The Vortel headsets' audio side; see vortel_audio_side.h.
#include "agent/audio/vortel_audio_side.h"

#include "agent/audio/audio_component.h"

namespace hvx::devices {
namespace {

class headset_audio final : public vortel_audio_component {
 public:
  explicit headset_audio(std::unique_ptr<hvx::audio::audio_component> component) : component_(std::move(component)) {}

 private:
  std::unique_ptr<hvx::audio::audio_component> component_;
};

}  // namespace

vortel_audio_factory vortel_audio_side() {
  vortel_audio_factory side;
  side.make_audio_component = [](const std::string& box_id, const audio_pair& pair,
                                 hvx::router::protobuf_responder& responder) -> std::unique_ptr<vortel_audio_component> {
    auto component =
        hvx::audio::audio_component::create(box_id, {pair.input_id, pair.output_id, pair.extra_output_id}, responder);
    if (!component) return nullptr;
    return std::make_unique<headset_audio>(std::move(component));
  };
  return side;
}

}  // namespace hvx::devices
