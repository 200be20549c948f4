/*
 * Publishes up to three one-byte hearing settings of a headset as routes, one per feature pointer
 * that is not null. The constructor does the wiring: each block registers a getter and a setter
 * that call the feature directly, then subscribes so that a value reported by the headset goes out
 * through feature_uint8_changed as a broadcast on the same route. The feature objects are not
 * owned and must outlive the endpoint, because the destructor still calls them.
 */
#include "agent/devices/vortel/endpoints/vortelpp_hearing_protection.h"

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"

namespace hvx::devices {

namespace {
using hvx::protocol::Result;
namespace paths = vortel_endpoint_paths;
}  // namespace

vortelpp_hearing_protection::vortelpp_hearing_protection(vortelpp::Feature060CiAntiStartle* anti_startle,
                                                         vortelpp::Feature060DiNoiseExposure* noise_exposure,
                                                         vortelpp::Feature060EiAINoiseReduction* noise_reduction,
                                                         vortelpp_nameplate nameplate, std::string id,
                                                         hvx::router::protobuf_responder& device, action_fifo& worker)
    : vortel_endpoint_frame(std::move(id), device, worker),
      nameplate_(std::move(nameplate)),
      anti_startle_(anti_startle),
      noise_exposure_(noise_exposure),
      noise_reduction_(noise_reduction) {
  // A null feature skips its whole block, so it gets neither route nor subscription. The lambdas
  // copy the pointer f, which is local to the if.
  if (auto* f = anti_startle_) {
    const auto route = path(paths::anti_startle);
    // A rejected write is answered here with INVALID_ARG, while the other two settings answer
    // FAULTED.
    add_byte_setting({route, [f](std::uint8_t& v) { return f->getAntiStartle(v); },
                      [f](std::uint8_t v) { return f->setAntiStartle(v); }, Result::FAULTED,
                      "getting anti startle failed", "wrong format of anti startle request", Result::INVALID_ARG,
                      "setting anti startle failed"});
    // The handler keeps its own copy of route, since the local ends with this block, and it holds
    // this until the destructor unsubscribes.
    f->subscribe([this, route](std::uint8_t v) { feature_uint8_changed(route, v); });
  }
  if (auto* f = noise_exposure_) {
    const auto route = path(paths::noise_exposure);
    add_byte_setting({route, [f](std::uint8_t& v) { return f->getNoiseExposure(v); },
                      [f](std::uint8_t v) { return f->setNoiseExposure(v); }, Result::FAULTED,
                      "getting noise exposure failed", "wrong format of noise exposure request", Result::FAULTED,
                      "setting noise exposure failed"});
    f->subscribe([this, route](std::uint8_t v) { feature_uint8_changed(route, v); });
  }
  if (auto* f = noise_reduction_) {
    const auto route = path(paths::noise_reduction);
    // A headset without the on/off switch has only the level (functions 2 and 3).
    const bool switched = nameplate_.noise_reduction;
    // The getter and setter test the same captured flag, so a value written through this route is
    // read back from the same function of the feature.
    add_byte_setting(
        {route,
         [f, switched](std::uint8_t& v) { return switched ? f->getAINoiseReduction(v) : f->getAINoiseReductionLevel(v); },
         [f, switched](std::uint8_t v) { return switched ? f->setAINoiseReduction(v) : f->setAINoiseReductionLevel(v); },
         Result::FAULTED, "getting noise reduction failed", "wrong format of noise reduction request", Result::FAULTED,
         "setting noise reduction failed"});
    // A handler stays an empty std::function when the nameplate lacks its capability, and
    // subscribe then receives it empty. Both handlers broadcast on the one noise reduction route.
    std::function<void(std::uint8_t)> on_off;
    std::function<void(std::uint8_t)> level;
    if (nameplate_.noise_reduction) on_off = [this, route](std::uint8_t v) { feature_uint8_changed(route, v); };
    if (nameplate_.noise_reduction_level) level = [this, route](std::uint8_t v) { feature_uint8_changed(route, v); };
    f->subscribe(std::move(on_off), std::move(level));
  }
}

// The handlers capture this, so they are removed before the members go. The null tests mirror
// those of the constructor.
vortelpp_hearing_protection::~vortelpp_hearing_protection() {
  if (anti_startle_) anti_startle_->unsubscribe();
  if (noise_exposure_) noise_exposure_->unsubscribe();
  if (noise_reduction_) noise_reduction_->unsubscribe();
}

}  // namespace hvx::devices
