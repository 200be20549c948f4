// The Vortel headsets' audio side; see vortel_audio_side.h.
#include "agent/audio/vortel_audio_side.h"

#include "agent/audio/audio_component.h"
#include "agent/audio/equalizer_component.h"

namespace hvx::devices {
namespace {

// Hands the headset family two factory lambdas, each returning a wrapper that owns an hvx::audio
// component behind the family's own interface. The audio wrapper makes no calls and simply keeps
// its component alive, while the equaliser wrapper forwards the default preset. Either factory
// yields null when a piece it needs cannot be had, so callers have to test the result.
class headset_audio final : public vortel_audio_component {
 public:
  explicit headset_audio(std::unique_ptr<hvx::audio::audio_component> component) : component_(std::move(component)) {}

 private:
  std::unique_ptr<hvx::audio::audio_component> component_;
};

class headset_equalizer final : public vortel_equalizer_component {
 public:
  explicit headset_equalizer(std::unique_ptr<hvx::audio::equalizer_component> component)
      : component_(std::move(component)) {}
  void apply_default_preset() override { component_->apply_default_preset(); }

 private:
  std::unique_ptr<hvx::audio::equalizer_component> component_;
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
  side.make_equalizer_component = [](const equalizer_configuration& config, vortel_eq_presets* presets,
                                     hvx::router::protobuf_responder& responder)
      -> std::unique_ptr<vortel_equalizer_component> {
    // The agent's store is the audio side's own.
    auto* store = dynamic_cast<hvx::audio::eq_preset_store*>(presets);
    // Covers a null presets pointer as well as a store of another type, since dynamic_cast gives
    // null for both. It has to stay ahead of the *store dereference below.
    if (store == nullptr) return nullptr;
    hvx::audio::eq_mechanism_params params;
    params.render_id = config.output_id;
    params.eq_kind = config.eq_kind;
    params.get = config.read;
    params.set = config.write;
    auto mechanism = hvx::audio::create_eq_mechanism(params);
    if (!mechanism) return nullptr;
    // Ownership nests: the wrapper holds the component, which takes over the mechanism. Both were
    // given the same eq_kind and must agree on it.
    return std::make_unique<headset_equalizer>(std::make_unique<hvx::audio::equalizer_component>(
        config.box_id, config.key_name, config.eq_kind, *store, std::move(mechanism), responder));
  };
  return side;
}

}  // namespace hvx::devices
